#!/usr/bin/env bash
# Sets everything up, builds the VST3 plug-in, the standalone app and merrow-render,
# then renders the built-in demo phrase through the VST3 bundle.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target ZQMerrow_VST3 ZQMerrow_LV2 ZQMerrow_Standalone merrow-render

mkdir -p build/renders
build/bin/merrow-render --demo-out build/renders/demo-dry.wav -o build/renders/demo.wav --json
echo "Plug-in: build/ZQMerrow_artefacts/Release/VST3/ZQ-Merrow.vst3"
echo "Rendered: build/renders/demo.wav (dry demo: build/renders/demo-dry.wav)"
