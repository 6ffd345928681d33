#!/usr/bin/env bash
# The Windows build, proved where it can be on Linux: cross-compiles the DSP library
# and its tests with MinGW-w64 (build-mingw) and runs them under Wine, headless.
# Fails on any build error or test failure. See docs/windows.md.
set -euo pipefail
cd "$(dirname "$0")/.."

# MinGW-w64 and Wine come with the project's packages (a no-op when all are there).
bash scripts/setup.sh

started=$(date +%s)
build=build-mingw

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DMERROW_DSP_ONLY=ON -DMERROW_BENCHMARKS=OFF
cmake --build "$build" -j "$(nproc)" --target merrow_dsp_tests

# The build's own Wine prefix, created once, without a display and without output.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX="$PWD/$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    DISPLAY= "$wine" wineboot -i >/dev/null 2>&1
fi
# Stop this prefix's Wine server when done, whatever the outcome.
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT

ctest --test-dir "$build" --output-on-failure -L dsp -j "$(nproc)" --timeout 900

echo "Windows (MinGW-w64 + Wine) DSP tests passed in $(( $(date +%s) - started )) s"
