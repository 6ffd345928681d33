#!/usr/bin/env bash
# The LV2 build checked with Debian's lilv tools and a small lilv host.
#
# usage: bash tests/lv2/run-lv2-test.sh --lv2 PATH --vst3 PATH --render-tool PATH --host PATH
#   --lv2 PATH           the ZQ-Merrow.lv2 bundle
#   --vst3 PATH          the ZQ-Merrow.vst3 bundle, the reference
#   --render-tool PATH   merrow-render (renders through the VST3 bundle)
#   --host PATH          lv2chain (bench/peers/lv2chain.cpp), which renders through the LV2
#                        bundle; lv2apply cannot, as it refuses plug-ins with atom ports and
#                        the plug-in takes MIDI and its parameters through one
#
# Passes when lv2ls finds the plug-in; lv2info shows two audio inputs, two audio outputs,
# the atom control input and the latency output; the bundle declares every parameter
# merrow-render lists; and the demo phrase rendered through the LV2 bundle with the
# default settings and with each factory program equals the VST3 render within float
# rounding (1e-6). Exit status 0 on success, otherwise 1 with "lv2-test FAIL: reason".

set -u -o pipefail

uri=https://zq-audio.example/plugins/zq-merrow
lv2= vst3= tool= host=
while [ $# -gt 0 ]; do
    case "$1" in
        --lv2) lv2=$2; shift 2 ;;
        --vst3) vst3=$2; shift 2 ;;
        --render-tool) tool=$2; shift 2 ;;
        --host) host=$2; shift 2 ;;
        *) echo "lv2-test FAIL: unknown option $1" >&2; exit 1 ;;
    esac
done

fail() { echo "lv2-test FAIL: $*" >&2; exit 1; }
[ -f "$lv2/manifest.ttl" ] || fail "no LV2 bundle at $lv2"
[ -d "$vst3" ] || fail "no VST3 bundle at $vst3"
[ -x "$tool" ] || fail "no render tool at $tool"
[ -x "$host" ] || fail "no LV2 host at $host"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Only this bundle: a copy installed elsewhere must not answer for it.
export LV2_PATH
LV2_PATH=$(cd "$(dirname "$lv2")" && pwd)

lv2ls | grep -qx "$uri" || fail "lv2ls does not list $uri"

lv2info "$uri" > "$scratch/info.txt" 2>&1 || fail "lv2info failed: $(head -3 "$scratch/info.txt")"
# One "Type" block per port, both type lines joined.
awk '/^\tPort [0-9]+:/ { if (t != "") print t; t = "" } /lv2core#|atom#/ && /Port/ { t = t " " $NF } END { if (t != "") print t }' \
    "$scratch/info.txt" > "$scratch/ports.txt"
count() { grep -c -- "$1" "$scratch/ports.txt" || true; }
audioIn=$(count 'AudioPort.*InputPort\|InputPort.*AudioPort')
audioOut=$(count 'AudioPort.*OutputPort\|OutputPort.*AudioPort')
atomIn=$(count 'AtomPort.*InputPort\|InputPort.*AtomPort')
[ "$audioIn" = 2 ] && [ "$audioOut" = 2 ] || fail "expected 2 audio inputs and 2 outputs, lv2info shows $audioIn and $audioOut"
[ "$atomIn" = 1 ] || fail "expected one atom input (MIDI and parameters), lv2info shows $atomIn"
grep -q 'Designation: http://lv2plug.in/ns/lv2core#latency' "$scratch/info.txt" || fail "lv2info shows no latency port"

"$tool" --list-params > "$scratch/params.txt" 2> /dev/null || fail "$tool --list-params failed"
ids=$(awk 'NR > 1 { print $1 }' "$scratch/params.txt")
declared=$(grep -c 'a lv2:Parameter' "$lv2/dsp.ttl" || true)
[ "$declared" = "$(echo "$ids" | wc -l)" ] || fail "the bundle declares $declared parameters, the plug-in has $(echo "$ids" | wc -l)"
for id in $ids; do
    grep -q "^plug:$id\$" "$lv2/dsp.ttl" || fail "the bundle does not declare the parameter $id"
done

"$tool" --demo-out "$scratch/demo.wav" --float > /dev/null 2>&1 || fail "could not write the demo phrase"
# Rendered raw (latency not trimmed), as a host plays it.
compare() { # label, LV2 preset label (empty: defaults), VST3 program index (empty: defaults)
    local name=$1 preset=$2 program=$3
    local lv2Out="$scratch/lv2.wav" vst3Out="$scratch/vst3.wav"
    "$host" -i "$scratch/demo.wav" -o "$lv2Out" -f -p "$uri" ${preset:+-P "$preset"} 2> "$scratch/host.log" \
        || fail "$name: the LV2 render failed: $(tail -1 "$scratch/host.log")"
    "$tool" "$scratch/demo.wav" -o "$vst3Out" --float --no-compensate --plugin "$vst3" ${program:+--preset "$program"} \
        > /dev/null 2> "$scratch/tool.log" || fail "$name: the VST3 render failed: $(tail -1 "$scratch/tool.log")"
    local peak diff
    peak=$(sox "$vst3Out" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
    diff=$(sox -m -v 1 "$lv2Out" -v -1 "$vst3Out" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
    [ -n "$diff" ] && [ -n "$peak" ] || fail "$name: sox could not compare the renders"
    awk -v p="$peak" 'BEGIN { exit !(p > 0.01) }' || fail "$name: the VST3 render is silent (peak $peak)"
    awk -v d="$diff" 'BEGIN { exit !(d <= 1e-6) }' || fail "$name: LV2 and VST3 renders differ by up to $diff (peak $peak)"
    echo "lv2-test: $name: LV2 equals VST3 (largest difference $diff, peak $peak)"
}

compare "defaults" "" ""
index=0
while IFS= read -r label; do
    compare "program $index ($label)" "$label" "$index"
    index=$((index + 1))
done < <("$tool" --list-presets 2> /dev/null | sed -n 's/^ *[0-9][0-9]*  //p')
[ "$index" -ge 14 ] || fail "expected 14 factory programs, found $index"
echo "lv2-test: passed"
