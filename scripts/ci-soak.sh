#!/usr/bin/env bash
# The short soak run for CI: a few minutes of audio with a fixed seed through the
# built merrow_soak (this script builds nothing). Fails on any finding; the full
# run is described in docs/soak.md.
#   usage: bash scripts/ci-soak.sh <path to merrow_soak> [minutes of audio] [seed]
set -euo pipefail

soak="${1:?usage: ci-soak.sh <path to merrow_soak> [minutes of audio] [seed]}"
minutes="${2:-8}"
seed="${3:-20261215}"

if [[ ! -x "$soak" ]]; then
    echo "ci-soak: $soak is not an executable; build the merrow_soak target first" >&2
    exit 2
fi

start=$(date +%s)
# Progress lines once per audio minute; the summary and every finding at the end.
status=0
"$soak" --minutes-of-audio "$minutes" --seed "$seed" || status=$?
echo "ci-soak: ${minutes} audio minutes, seed ${seed}, $(( $(date +%s) - start )) s wall"
exit $status
