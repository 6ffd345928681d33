#!/usr/bin/env bash
# Builds everything and runs all tests:
#  1. the full suite in a Release build: DSP, plug-in, render tool through the VST3
#     bundle, the LV2 bundle against the VST3 one, and Ardour hosting each bundle on a
#     mono and a stereo track; then a short soak of random host behaviour, and the
#     DSP tests cross-built for Windows (MinGW-w64) and run under Wine;
#  2. the DSP, plug-in and render-tool suites again under AddressSanitizer and
#     UndefinedBehaviorSanitizer (state and preset parsing, processor, handshakes,
#     the tool and the VST3 bundle it loads), in a clang build that also carries
#     libFuzzer's coverage, so the same build runs a one-minute smoke of each fuzz
#     target (state chunks, preset files, MIDI, MIDI files);
#  3. the plug-in tests that run real threads under ThreadSanitizer;
#  2 and 3 also open and close the editor while the audio thread runs, and 3 plays
#  a sung phrase through the open editor (EditorThreads).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
started=$(date +%s)

# Editor tests open real windows: a virtual display serves the whole run.
if [ -z "${DISPLAY:-}" ]; then
    display=97
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
    export DISPLAY=":$display"
    # -noreset keeps the window-manager atoms the editor tests create between test processes.
    Xvfb "$DISPLAY" -screen 0 1920x1200x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900
bash scripts/ci-soak.sh build/bin/merrow_soak
bash scripts/ci-windows.sh

# The sanitizer builds optimise lightly (-O1): the checks stay exact and the DSP
# runs fast enough for the whole suite. Line tables only (-g1): reports keep their
# file and line, and the builds stay quicker. They build without JUCE's debug mode, whose
# start-up banner on stderr would break the tool's one-line error messages.
sanitized=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-g1 -O1"
           -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-g1 -O1" -DMERROW_BENCHMARKS=OFF)

# clang, for libFuzzer. A build folder configured earlier with another compiler is
# started afresh.
if [ -f build-sanitize/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:FILEPATH=.*clang++' build-sanitize/CMakeCache.txt; then
    rm -rf build-sanitize
fi
CC=clang CXX=clang++ cmake -S . -B build-sanitize "${sanitized[@]}" -DMERROW_SANITIZE=ON -DMERROW_FUZZ=ON
cmake --build build-sanitize -j "$jobs" --target merrow_dsp_tests merrow_plugin_tests merrow_tool_tests merrow_editor_tests \
    fuzz_state fuzz_preset fuzz_midi fuzz_midifile
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions="$PWD/tests/support/ubsan.supp"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout 1800 -L 'dsp|plugin|tools'
# The editor opened and closed while audio runs, and closed over its save dialog.
editor_lifetime='MerrowEditor.OpenAndClose100TimesWhileAudioRuns:MerrowEditor.ClosingWithTheSaveDialogOpen'
build-sanitize/bin/merrow_editor_tests --gtest_filter="$editor_lifetime"
unset ASAN_OPTIONS UBSAN_OPTIONS
bash scripts/ci-fuzz.sh build-sanitize 60

cmake -S . -B build-tsan "${sanitized[@]}" -DMERROW_TSAN=ON
cmake --build build-tsan -j "$jobs" --target merrow_plugin_tests merrow_editor_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
build-tsan/bin/merrow_plugin_tests --gtest_filter='Threads.*:HostContract.PeakHold*:Assistant.Running*:Assistant.AFinish*:KeyDetection.*'
build-tsan/bin/merrow_editor_tests --gtest_filter="$editor_lifetime:EditorThreads.*"

echo "All tests passed in $(( $(date +%s) - started )) s"
