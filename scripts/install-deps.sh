#!/usr/bin/env bash
# Installs the Debian packages the build needs, skipping what is already there. Runs as root or through sudo.
set -euo pipefail

# lilv-utils: lv2ls and lv2info for the LV2 tests; dpkg-dev and file: dpkg-shlibdeps for the package;
# libxtst-dev: the X server's XTest extension, with which tzstrip ui makes its input events.
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev juce-modules-source clang libclang-rt-14-dev ccache sox xvfb
    lilv-utils dpkg-dev file libxtst-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
