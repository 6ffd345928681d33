#!/usr/bin/env bash
# Builds everything and runs all tests: the full suite (DSP, plug-in, render tool
# through the VST3 bundle), then the DSP tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer in a JUCE-free build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMERROW_DSP_ONLY=ON -DMERROW_SANITIZE=ON \
    -DMERROW_BENCHMARKS=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout 900
