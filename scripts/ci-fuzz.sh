#!/usr/bin/env bash
# Fuzz smoke: each libFuzzer target for a short while on a copy of its seed corpus.
# Usage: scripts/ci-fuzz.sh BUILD_DIR [SECONDS]
#   BUILD_DIR  a clang build configured with -DMERROW_SANITIZE=ON -DMERROW_FUZZ=ON
#              and the fuzz_* targets built (see docs/fuzzing.md)
#   SECONDS    fuzzing time per target (default 60)
# Runs two targets at a time. Fails when a target crashes, hangs for more than 10 s
# on one input, leaks or trips a sanitizer; the input that did it is printed and
# kept in the work folder. The repository is never written to.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [SECONDS]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
seconds=${2:-60}
targets=(fuzz_state fuzz_preset fuzz_midi fuzz_midifile)
# A fixed seed and number of runs (about a minute each here; SECONDS caps the time)
# keep the smoke close to the same inputs from run to run; the shared processor's
# state still makes runs differ a little. Longer, random runs are for finding bugs
# (docs/fuzzing.md).
declare -A runs=([fuzz_state]=4000 [fuzz_preset]=6000 [fuzz_midi]=60000 [fuzz_midifile]=200000)

for target in "${targets[@]}"; do
    if [ ! -x "$build/bin/$target" ]; then
        echo "ci-fuzz: $build/bin/$target is missing (configure with -DMERROW_FUZZ=ON and build it)" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/merrow-fuzz.XXXXXX")
echo "ci-fuzz: work folder $work"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions="$PWD/tests/support/ubsan.supp"

# Starts one target in the background; its pid goes to $run_pid.
start_target() {
    local target=$1
    local dir="$work/$target"
    mkdir -p "$dir/corpus" "$dir/artifacts"
    cp fuzz/corpus/"$target"/* "$dir/corpus/"
    local dict=()
    if [ -f "fuzz/$target.dict" ]; then
        dict=(-dict="$PWD/fuzz/$target.dict")
    fi
    (cd "$dir" && exec "$build/bin/$target" "$dir/corpus" "${dict[@]}" -seed=20261216 -runs="${runs[$target]}" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" >"$dir/log.txt" 2>&1) &
    run_pid=$!
}

# Waits for one target and reports it; returns non-zero on any finding.
finish_target() {
    local target=$1 pid=$2
    local dir="$work/$target"
    if wait "$pid"; then
        local runs progress
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log.txt" | grep -o '[0-9]*$' || true)
        progress=$(grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9]*' "$dir/log.txt" | tail -1 || true)
        echo "ci-fuzz: $target passed: ${runs:-?} runs, ${progress:-no coverage line}"
        return 0
    fi
    echo "ci-fuzz: $target FAILED; the end of its log:" >&2
    tail -n 60 "$dir/log.txt" >&2
    for artifact in "$dir"/artifacts/*; do
        [ -e "$artifact" ] || continue
        echo "ci-fuzz: input $artifact (base64):" >&2
        head -c 4096 "$artifact" | base64 >&2
    done
    return 1
}

status=0
for ((i = 0; i < ${#targets[@]}; i += 2)); do
    start_target "${targets[i]}"
    first=$run_pid
    second=
    if ((i + 1 < ${#targets[@]})); then
        start_target "${targets[i + 1]}"
        second=$run_pid
    fi
    finish_target "${targets[i]}" "$first" || status=1
    if [ -n "$second" ]; then
        finish_target "${targets[i + 1]}" "$second" || status=1
    fi
done

if [ "$status" -eq 0 ]; then
    rm -rf "$work"
fi
exit "$status"
