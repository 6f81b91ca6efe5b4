#!/usr/bin/env bash
# Sets everything up, builds the plug-in in release mode, installs the VST3 into ~/.vst3, the LV2 into ~/.lv2
# and the CLAP into ~/.clap, and renders the built-in demo through the installed VST3 bundle.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTZ_BUILD_TESTS=OFF -DTZ_BUILD_BENCH=OFF
cmake --build build-release -j2 --target TZStrip_VST3 TZStrip_LV2 TZStrip_CLAP tzstrip

# Installs a bundle into a folder, replacing an earlier copy.
install_bundle() {
    local bundle=$1 folder=$2
    mkdir -p "$folder"
    rm -rf "$folder/$(basename "$bundle")"
    cp -r "$bundle" "$folder/"
    echo "Installed: $folder/$(basename "$bundle")"
}
artefacts=build-release/TZStrip_artefacts/Release
install_bundle "$artefacts/VST3/OMVI Audio Ondrel Channel.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/OMVI Audio Ondrel Channel.lv2" "$HOME/.lv2"
install_bundle "$artefacts/CLAP/OMVI Audio Ondrel Channel.clap" "$HOME/.clap"
install_bundle "$artefacts/CLAP/OMVI Audio Ondrel Channel.html" "$HOME/.clap" # its manual

mkdir -p out
build-release/tools/tzstrip_artefacts/Release/tzstrip render "$HOME/.vst3/OMVI Audio Ondrel Channel.vst3" out/demo.wav --overwrite
echo "Demo rendered to: $(pwd)/out/demo.wav"
