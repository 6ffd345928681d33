#!/usr/bin/env bash
# compare-peers.sh: whole-process CPU of ZQ-Merrow against chains of Debian's
# LV2 plug-ins doing the same job, on 60 s of a 48 kHz sung melody.
#
# usage: bench/compare-peers.sh
#   MERROW_RENDER=PATH   the render tool (default: build/bin/merrow-render)
#   RUNS=N               runs per measurement, the minimum is kept (default 3)
#
# It installs what it needs with apt-get (sudo when not root; nothing when all
# is installed): x42-plugins calf-plugins lsp-plugins-lv2 dragonfly-reverb-lv2
# rubberband-lv2 lilv-utils, and to build the peer host g++ pkg-config
# liblilv-dev libsndfile1-dev lv2-dev, plus sox and time. Takes a minute or two.
#
# Input: the render tool's built-in sung phrase (A minor) at 48 kHz, mono,
# looped with sox to exactly 60 s. Both sides read this mono file: the render
# tool feeds it to the stereo plug-in as dual mono; the peer chain stays mono
# up to its first stereo plug-in. Both write 24-bit WAV.
#
# ZQ-Merrow side: build/bin/merrow-render through the VST3 bundle, block 512,
# every *On switch set explicitly (on for the chain's parts, off for the
# rest), tuned to A minor, --no-compensate so that both sides process exactly
# 60 s (no reverb tail is rendered on either side).
#
# Peer side: bench/peers/lv2chain.cpp, a small lilv host built into the temp
# directory, runs the whole chain in one process, block 512. lv2apply cannot
# be used: it refuses plug-ins with atom ports (fat1, Calf, LSP, Dragonfly,
# x42 dpl all have one).
#
# Chains (peer plug-in URIs; controls set in the arrays below):
# 1 tune    Tune alone
#           x42 Autotune (scales), mode Auto, A minor
#             http://gareus.org/oss/lv2/fat1#scales
# 2 core    Tune, de-esser, compressor (Opto), plate reverb, limiter
#           fat1#scales -> Calf Deesser -> LSP Compressor Stereo
#           -> Dragonfly Plate -> x42 dpl Stereo
#             http://calf.sourceforge.net/plugins/Deesser
#             http://lsp-plug.in/plugins/lv2/compressor_stereo
#             urn:dragonfly:plate
#             http://gareus.org/oss/lv2/dpl#stereo
# 3 all     Tune, four harmony voices, gate, auto level, de-esser, sculpt, EQ,
#           multiband compressor, saturation, doubler, chorus, delay, hall
#           reverb, limiter
#           fat1#scales -> Rubber Band Stereo Pitch Shifter (+3 st, half wet:
#           one harmony voice) -> Calf Gate -> Calf Deesser -> Calf Multiband
#           Compressor (all four bands active) -> Calf Equalizer 5 Band ->
#           Calf Saturator -> LSP Compressor Stereo (as the leveller) -> Calf
#           Multi Chorus (doubler and chorus) -> Calf Vintage Delay ->
#           Dragonfly Hall -> x42 dpl Stereo (12 plug-ins)
#             http://breakfastquay.com/rdf/lv2-rubberband#stereo
#             http://calf.sourceforge.net/plugins/Gate
#             http://calf.sourceforge.net/plugins/MultibandCompressor
#             http://calf.sourceforge.net/plugins/Equalizer5Band
#             http://calf.sourceforge.net/plugins/Saturator
#             http://calf.sourceforge.net/plugins/MultiChorus
#             http://calf.sourceforge.net/plugins/VintageDelay
#             https://github.com/michaelwillis/dragonfly-reverb (Hall)
#           The peer chain is the lighter job: one pitch-shifted voice instead
#           of four, no counterpart to Sculpt, one chorus for doubler and chorus.
#           Debian's rubberband-lv2 lists R3 variants its binary lacks, so the
#           R2 shifter is used.
#
# Output: per chain the minimum over RUNS of user+system CPU seconds of the
# whole process, ratio = peers / ZQ-Merrow (> 1: ZQ-Merrow is faster), and
# ZQ-Merrow's real-time factor (60 s / its CPU seconds). Nothing is
# subtracted; the start-up cost of each side, measured on 0.1 s of the same
# input, is printed below so the reader can judge. Every run is checked: exit
# status, output length of exactly 60 s, output not silent.
# On a shared machine the figures are noisy; the minimum of the runs helps.

# The chain arrays (zq_N, peer_N) are read through namerefs in main.
# shellcheck disable=SC2034
set -euo pipefail
shopt -s inherit_errexit

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
render=${MERROW_RENDER:-$repo/build/bin/merrow-render}
runs=${RUNS:-3}
seconds=60
rate=48000
block=512

packages=(x42-plugins calf-plugins lsp-plugins-lv2 dragonfly-reverb-lv2 rubberband-lv2 lilv-utils
          g++ pkg-config liblilv-dev libsndfile1-dev lv2-dev sox time)

die() {
    echo "compare-peers: $*" >&2
    exit 1
}

install_packages() {
    local missing=() p sudo=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    ((${#missing[@]} == 0)) && return 0
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    echo "installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Linear gain of a level in dB, for the plug-ins whose controls are linear.
db() { awk -v d="$1" 'BEGIN { printf "%.6g", 10 ^ (d / 20) }'; }

# Fills array NAME with --set arguments switching on the named parts and every
# other part off.
zq_switches() {
    local -n into=$1
    shift
    local all=(tuneOn harmOn gateOn levelOn deessOn sculptOn eqOn compOn satOn dblOn modOn dlyOn revOn limOn)
    local s
    into=()
    for s in "${all[@]}"; do
        if [[ " $* " == *" $s "* ]]; then into+=(--set "$s=on"); else into+=(--set "$s=off"); fi
    done
}

# Fails unless FILE holds exactly FRAMES frames and, unless allow_silence is
# set (0.1 s runs, shorter than some plug-ins' latency), is not silent.
allow_silence=""
check_output() {
    local file=$1 frames=$2 got peak
    [[ -s $file ]] || die "no output written: $file"
    got=$(soxi -s "$file")
    [[ $got == "$frames" ]] || die "$file has $got frames, expected $frames"
    [[ -z $allow_silence ]] || return 0
    peak=$(sox "$file" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')
    awk -v p="$peak" 'BEGIN { exit !(p > 0.0001) }' || die "$file is silent (peak $peak)"
}

# Prints the user+system CPU seconds of one run of the command, after checking
# that it succeeded and wrote OUT with FRAMES frames.
cpu_once() {
    local out=$1 frames=$2
    shift 2
    rm -f "$out"
    if ! /usr/bin/time -f "%U %S" -o "$work/time.txt" "$@" >"$work/run.log" 2>&1; then
        cat "$work/run.log" >&2
        die "failed: $*"
    fi
    check_output "$out" "$frames"
    tail -n 1 "$work/time.txt" | awk '{ printf "%.2f", $1 + $2 }'
}

# Minimum over $runs of cpu_once.
cpu_min() {
    local best="" t i
    for ((i = 0; i < runs; i++)); do
        t=$(cpu_once "$@")
        best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
    done
    echo "$best"
}

tune_zq=(--set tuneKey=A --set tuneScale=Minor)
fat1=(-p "http://gareus.org/oss/lv2/fat1#scales" -c mode 0 -c scale 22) # 0 = Auto, 22 = A Minor
calf=http://calf.sourceforge.net/plugins
deesser=(-p "$calf/Deesser" -c threshold "$(db -30)" -c f1_freq 6500)
lsp_comp=(-p http://lsp-plug.in/plugins/lv2/compressor_stereo -c al "$(db -20)" -c cr 3 -c at 8 -c rt 140
          -c mk "$(db 3)")
dpl=(-p "http://gareus.org/oss/lv2/dpl#stereo" -c threshold -1)

zq_switches zq_1 tuneOn
zq_1+=("${tune_zq[@]}")
peer_1=("${fat1[@]}")

zq_switches zq_2 tuneOn deessOn compOn revOn limOn
zq_2+=("${tune_zq[@]}" --set compMode=Opto --set revType=Plate)
peer_2=("${fat1[@]}" "${deesser[@]}" "${lsp_comp[@]}"
        -p urn:dragonfly:plate -c early_level 18 -c decay 1.8 -c predelay 25
        "${dpl[@]}")

zq_switches zq_3 tuneOn harmOn gateOn levelOn deessOn sculptOn eqOn compOn satOn dblOn modOn dlyOn revOn limOn
zq_3+=("${tune_zq[@]}" --set hv1On=on --set hv2On=on --set hv3On=on --set hv4On=on
       --set eq1Gain=-2 --set eq2Gain=-3 --set eq3Gain=1 --set eq4Gain=2 --set eq5Gain=3
       --set compMode=Multiband --set modMode=Chorus --set revType=Hall)
peer_3=("${fat1[@]}"
        -p "http://breakfastquay.com/rdf/lv2-rubberband#stereo" -c semitones 3 -c wetdry 0.5
        -p "$calf/Gate" -c threshold "$(db -55)" -c range "$(db -30)" -c attack 1 -c release 180
        "${deesser[@]}"
        -p "$calf/MultibandCompressor" -c bypass0 0 -c bypass1 0 -c bypass2 0 -c bypass3 0
           -c threshold0 "$(db -20)" -c threshold1 "$(db -20)" -c threshold2 "$(db -20)"
           -c threshold3 "$(db -20)" -c ratio0 3 -c ratio1 3 -c ratio2 3 -c ratio3 3
        -p "$calf/Equalizer5Band" -c ls_active 1 -c ls_freq 120 -c ls_level "$(db -2)"
           -c p1_active 1 -c p1_freq 300 -c p1_level "$(db -3)"
           -c p2_active 1 -c p2_freq 1500 -c p2_level "$(db 1)"
           -c p3_active 1 -c p3_freq 4000 -c p3_level "$(db 2)"
           -c hs_active 1 -c hs_freq 10000 -c hs_level "$(db 3)"
        -p "$calf/Saturator"
        "${lsp_comp[@]}"
        -p "$calf/MultiChorus"
        -p "$calf/VintageDelay" -c bpm 120
        -p https://github.com/michaelwillis/dragonfly-reverb -c late_level 18 -c decay 1.8 -c delay 25
        "${dpl[@]}")

chain_names=("1 tune" "2 core" "3 all")

main() {
    [[ -x $render ]] || die "render tool not found: $render (build the project or set MERROW_RENDER)"
    install_packages
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT

    local flags
    read -ra flags <<<"$(pkg-config --cflags --libs lilv-0 sndfile)"
    g++ -std=c++17 -O2 -Wall -Wextra -o "$work/lv2chain" "$repo/bench/peers/lv2chain.cpp" "${flags[@]}"

    "$render" --demo-out "$work/phrase.wav" --demo-rate "$rate" >/dev/null
    local copies
    copies=$(awk -v len="$(soxi -D "$work/phrase.wav")" -v s="$seconds" 'BEGIN { c = int(s / len); print (c * len < s) ? c + 1 : c }')
    sox "$work/phrase.wav" "$work/in.wav" repeat $((copies - 1)) trim 0 "$seconds"
    sox "$work/in.wav" "$work/short.wav" trim 1 0.1 # a sung tenth of a second
    local frames=$((seconds * rate)) short_frames=$((rate / 10))
    check_output "$work/in.wav" "$frames"

    echo "ZQ-Merrow vs LV2 peer chains: ${seconds} s of ${rate} Hz mono, block $block,"
    echo "whole-process user+sys CPU, minimum of $runs runs, $(nproc) cores"
    echo
    local i zq peers zq0 peers0 startup=()
    printf "%-8s %16s %12s %7s %18s\n" chain "ZQ-Merrow CPU s" "peers CPU s" ratio "ZQ-Merrow RT x"
    for i in 1 2 3; do
        local -n zq_args=zq_$i peer_args=peer_$i
        zq=$(cpu_min "$work/zq.wav" "$frames" \
            "$render" "$work/in.wav" -o "$work/zq.wav" --block "$block" --no-compensate "${zq_args[@]}")
        peers=$(cpu_min "$work/peer.wav" "$frames" \
            "$work/lv2chain" -i "$work/in.wav" -o "$work/peer.wav" -b "$block" "${peer_args[@]}")
        allow_silence=1
        zq0=$(cpu_min "$work/zq.wav" "$short_frames" \
            "$render" "$work/short.wav" -o "$work/zq.wav" --block "$block" --no-compensate "${zq_args[@]}")
        peers0=$(cpu_min "$work/peer.wav" "$short_frames" \
            "$work/lv2chain" -i "$work/short.wav" -o "$work/peer.wav" -b "$block" "${peer_args[@]}")
        allow_silence=""
        startup+=("$zq0 $peers0")
        awk -v name="${chain_names[i - 1]}" -v z="$zq" -v p="$peers" -v s="$seconds" 'BEGIN {
            ratio = z > 0 ? sprintf("%.2f", p / z) : "n/a"
            rt = z > 0 ? sprintf("%.0f", s / z) : "n/a"
            printf "%-8s %16.2f %12.2f %7s %18s\n", name, z, p, ratio, rt }'
        unset -n zq_args peer_args
    done
    echo
    echo "start-up, the same chains on 0.1 s of input (CPU s, included above):"
    printf "%-8s %16s %12s\n" chain ZQ-Merrow peers
    for i in 1 2 3; do
        read -r zq0 peers0 <<<"${startup[i - 1]}"
        printf "%-8s %16.2f %12.2f\n" "${chain_names[i - 1]}" "$zq0" "$peers0"
    done
}

main "$@"
