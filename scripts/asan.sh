#!/usr/bin/env bash
# Builds the plug-in and its tests with clang, AddressSanitizer and UBSan (the fuzz configuration, with the
# tests) and runs the editor's tests in one process: opening and closing editors, queued scale changes,
# menus, dialogs and late menu actions. Not part of scripts/test.sh: a sanitized build of the framework
# takes about a quarter of an hour on two cores.
#
#   scripts/asan.sh [GTEST_FILTER]     default: the editor, its menu and the shipped manual
set -euo pipefail
cd "$(dirname "$0")/.."

CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DTZ_FUZZ=ON -DTZ_BUILD_TESTS=ON \
    -DTZ_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j2 --target plugin_tests

# libstdc++'s temporary buffer (std::stable_sort) is freed by the library's own sized operator delete, which
# the sanitizer does not intercept and reports as a new/free mismatch. Leaks are the framework's own leak
# detector's job, in debug builds.
HOME="$PWD/build-asan/home" ASAN_OPTIONS=detect_leaks=0:alloc_dealloc_mismatch=0 \
    build-asan/tests/plugin_tests --gtest_filter="${1:-Editor.*:ContextMenu.*:ShippedManual.*}"
