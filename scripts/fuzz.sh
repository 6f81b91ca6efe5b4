#!/usr/bin/env bash
# Builds the fuzz targets of the settings readers (host chunk, preset file) with clang, AddressSanitizer
# and UBSan, and runs each for a number of inputs grown from its seed corpus. Any crash, sanitizer report or
# broken invariant stops the run with a non-zero status and the offending input.
#
#   scripts/fuzz.sh                    the fixed run CI makes: 50 000 inputs per target, seed 1
#   scripts/fuzz.sh long [RUNS] [SEED] a long run (2 000 000 inputs per target by default, seed from the clock,
#                                      both targets side by side); afterwards the inputs that add coverage are
#                                      merged into tests/fuzz/corpus for the repository
set -euo pipefail
cd "$(dirname "$0")/.."

mode=fixed
runs=50000
seed=1
if [ "${1:-}" = long ]; then
    mode=long
    runs="${2:-2000000}"
    seed="${3:-$(date +%s)}"
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DTZ_FUZZ=ON -DTZ_BUILD_TESTS=OFF \
    -DTZ_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j2 --target fuzz_state fuzz_preset

home="$PWD/build-fuzz/home"
mkdir -p "$home"

# The long mode allows an input a minute: on a busy machine a stall of the sanitizer's allocator alone has
# taken over ten seconds, and a real hang is caught either way.
timeout=10
[ "$mode" = long ] && timeout=60

fuzz() {
    local target=$1
    local corpus="build-fuzz/corpus-$target"
    rm -rf "$corpus" && mkdir -p "$corpus"
    echo "fuzz_$target: $runs inputs, seed $seed"
    HOME="$home" "build-fuzz/fuzz_$target" -runs="$runs" -seed="$seed" -max_len=16384 -timeout="$timeout" \
        -print_final_stats=1 -artifact_prefix="build-fuzz/crash-$target-" "$corpus" "tests/fuzz/corpus/$target"
}

if [ "$mode" = fixed ]; then
    for target in state preset; do
        fuzz "$target"
    done
    exit 0
fi

fuzz state >build-fuzz/long-state.log 2>&1 &
state=$!
fuzz preset >build-fuzz/long-preset.log 2>&1 &
preset=$!
status=0
wait "$state" || status=1
wait "$preset" || status=1
tail -n 12 build-fuzz/long-state.log build-fuzz/long-preset.log
[ "$status" -eq 0 ] || exit "$status"
for target in state preset; do
    HOME="$home" "build-fuzz/fuzz_$target" -merge=1 "tests/fuzz/corpus/$target" "build-fuzz/corpus-$target" \
        2>&1 | tail -n 1
done
