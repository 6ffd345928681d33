#!/usr/bin/env bash
# Builds everything and runs all tests:
#  1. the full suite in a Release build: DSP, plug-in, render tool through the VST3
#     bundle, and Ardour hosting the bundle on a mono and a stereo track;
#  2. the DSP and plug-in suites again under AddressSanitizer and
#     UndefinedBehaviorSanitizer (state and preset parsing, processor, handshakes);
#  3. the plug-in tests that run real threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
started=$(date +%s)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900

# The sanitizer builds optimise lightly (-O1): the checks stay exact and the DSP
# runs fast enough for the whole suite.
sanitized=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
           -DMERROW_BENCHMARKS=OFF)

cmake -S . -B build-sanitize "${sanitized[@]}" -DMERROW_SANITIZE=ON
cmake --build build-sanitize -j "$jobs" --target merrow_dsp_tests merrow_plugin_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout 1800 -L 'dsp|plugin'

cmake -S . -B build-tsan "${sanitized[@]}" -DMERROW_TSAN=ON
cmake --build build-tsan -j "$jobs" --target merrow_plugin_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    build-tsan/bin/merrow_plugin_tests --gtest_filter='Threads.*:HostContract.PeakHold*:Assistant.Running*:Assistant.AFinish*:KeyDetection.*'

echo "All tests passed in $(( $(date +%s) - started )) s"
