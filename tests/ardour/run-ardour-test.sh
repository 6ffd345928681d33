#!/usr/bin/env bash
# ZQ-Merrow in a headless Ardour 7 session: record, export, save, reload.
#
# usage: bash tests/ardour/run-ardour-test.sh [options]
#   --bundle PATH        the ZQ-Merrow.vst3 bundle, or with --format lv2 the ZQ-Merrow.lv2 one
#                        (default build/ZQMerrow_artefacts/Release/VST3/ZQ-Merrow.vst3 or
#                        .../LV2/ZQ-Merrow.lv2)
#   --format vst3|lv2    the plug-in format Ardour loads (default vst3). Ardour holds the
#                        LV2's parameters as properties, not controls: with lv2 only the
#                        program is set (no --set), and the reference renders through the
#                        VST3 bundle next to the render tool
#   --render-tool PATH   merrow-render, for the reference level; it renders through the same
#                        bundle (default build/bin/merrow-render)
#   --track mono|stereo  the audio track's input (default mono)
#   --scratch DIR        work folder, emptied first (default: a new temporary folder,
#                        removed at the end unless --keep)
#   --program N          factory program index (default 6, Indie Intimate: a program without
#                        Tune keeps the input's stereo image, so a lost or one-sided input
#                        channel shows in the output)
#   --set ID=VALUE       a parameter in its own units, repeatable; linear-range parameters
#                        only (default: --set outGain=-6 --set compThreshold=-30)
#   --seconds S          recording length (default 4)
#   --tries N            attempts per Ardour run before giving up (default 4)
#   --device NAME        the Dummy backend's input signal (default "Pink Noise"; the balance
#                        check below expects equal levels on all inputs)
#   --keep               keep the scratch folder
#   Paths are relative to the repository root.
#   Needs Debian's ardour (7.x, for ardour7-lua and its VST3 scanner), sox and coreutils.
#
# Ardour runs with a private HOME and config folder inside the scratch folder, the
# "None (Dummy)" backend and, by default, its "Pink Noise" input (equal-level noise on
# every input).
# One run of ardour7-lua creates the session, inserts the plug-in on the track, loads
# the program, sets the parameters, records a take, exports it through the master bus
# to a float WAV and saves; a second run loads the saved session, reads the plug-in
# back and exports again. The test passes when
#   - both output channels carry signal, within 1 dB of each other;
#   - each channel, and their difference (the stereo image), is within 1 dB (image:
#     3 dB) of merrow-render's output for the recorded take with the same program and
#     parameters;
#   - the reloaded session has the same program and every parameter value, and its
#     export matches the first one within 1 dB.
# Ardour 7.3's headless session sometimes aborts in its own teardown (or while the
# export is written): an Ardour run counts only once it printed its end marker and
# its WAV reads back complete; other runs are retried up to --tries times.
# Exit status 0 on success; otherwise 1 with one line "ardour-test FAIL: reason".

set -u -o pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
script="$here/merrow-session.lua"

bundle=
format=vst3
tool=build/bin/merrow-render
track=mono
scratch=
program=6
sets=()
seconds=4
tries=4
keep=0
device="Pink Noise"
rate=48000
exportPreset=6a0c3c52-2d49-4a44-9a3e-6d3e9b2f5a10

fail() { echo "ardour-test FAIL: $*" >&2; exit 1; }
note() { echo "ardour-test: $*"; }

while [ $# -gt 0 ]; do
    case "$1" in
        --bundle) bundle=$2; shift 2 ;;
        --format) format=$2; shift 2 ;;
        --render-tool) tool=$2; shift 2 ;;
        --track) track=$2; shift 2 ;;
        --scratch) scratch=$2; shift 2 ;;
        --program) program=$2; shift 2 ;;
        --set) sets+=("$2"); shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --tries) tries=$2; shift 2 ;;
        --device) device=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,/^$/s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) fail "unknown option $1 (see --help)" ;;
    esac
done
case "$format" in
    vst3) [ -n "$bundle" ] || bundle=build/ZQMerrow_artefacts/Release/VST3/ZQ-Merrow.vst3
          [ ${#sets[@]} -gt 0 ] || sets=(outGain=-6 compThreshold=-30) ;;
    lv2) [ -n "$bundle" ] || bundle=build/ZQMerrow_artefacts/Release/LV2/ZQ-Merrow.lv2
         [ ${#sets[@]} -eq 0 ] || fail "--set needs --format vst3" ;;
    *) fail "--format must be vst3 or lv2" ;;
esac
case "$track" in mono|stereo) ;; *) fail "--track must be mono or stereo" ;; esac

absolute() { case "$1" in /*) echo "$1" ;; *) echo "$root/$1" ;; esac; }
bundle=$(absolute "$bundle")
tool=$(absolute "$tool")

for cmd in ardour7-lua sox awk stdbuf timeout; do
    command -v "$cmd" > /dev/null || fail "$cmd is not installed"
done
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || fail "$scanner is missing (Debian package ardour)"
[ -d "$bundle" ] || fail "no $format bundle at $bundle"
[ -x "$tool" ] || fail "no render tool at $tool"

if [ -z "$scratch" ]; then
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/merrow-ardour.XXXXXX") || fail "cannot create a scratch folder"
    [ $keep = 1 ] || trap 'rm -rf "$scratch"' EXIT
else
    rm -rf "$scratch" && mkdir -p "$scratch" || fail "cannot create $scratch"
    scratch=$(cd "$scratch" && pwd)
fi

# ---------------------------------------------------------------- private Ardour setup
export HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
export VST3_PATH LV2_PATH
if [ "$format" = lv2 ]; then
    # Only the bundle under test: no VST3 folder, and the LV2 folder holding it.
    VST3_PATH="$scratch/no-vst3"
    LV2_PATH=$(dirname "$bundle")
else
    VST3_PATH=$(dirname "$bundle")
    LV2_PATH="$scratch/no-lv2"
fi
unset ARDOUR_CONFIG_PATH ARDOUR_DATA_PATH
mkdir -p "$XDG_CONFIG_HOME/ardour7/export" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"

# The Dummy backend is hidden from the engine unless the configuration shows it.
cat > "$XDG_CONFIG_HOME/ardour7/config" << 'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
EOF
# Stereo 32-bit float WAV at the session rate, no dither, so silence stays exact.
cat > "$XDG_CONFIG_HOME/ardour7/export/merrow-test.preset" << EOF
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$exportPreset" name="ZQ-Merrow test float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1" value=""/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
EOF

scan_bundle() {
    [ "$format" = vst3 ] || return 0 # Ardour finds LV2 plug-ins through lilv at start-up
    LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f "$bundle" > "$scratch/scan.log" 2>&1 \
        || fail "ardour-vst3-scanner failed on $bundle (see $scratch/scan.log)"
    grep -q "Found Plugin: ZQ-Merrow" "$scratch/scan.log" \
        || fail "ardour-vst3-scanner did not find ZQ-Merrow in $bundle"
}
scan_bundle

# ---------------------------------------------------------------- program and parameters
programLabel=$("$tool" --list-presets 2> /dev/null \
    | awk -v n="$program" '$1 == n && NF > 1 { sub(/^ *[0-9]+ +/, ""); print; exit }')
[ -n "$programLabel" ] || fail "the render tool lists no factory program $program"

"$tool" --list-params > "$scratch/params.txt" 2> /dev/null || fail "$tool --list-params failed"
setArgs=()
toolSets=()
declare -A expectedNorm=()
for entry in "${sets[@]}"; do
    id=${entry%%=*}
    value=${entry#*=}
    # The table's columns start where the header's words do.
    line=$(awk -v id="$id" '
        NR == 1 { nameAt = index($0, "NAME"); rangeAt = index($0, "RANGE"); defaultAt = index($0, "DEFAULT"); next }
        $1 == id {
            name = substr($0, nameAt, rangeAt - nameAt); sub(/ +$/, "", name)
            range = substr($0, rangeAt, defaultAt - rangeAt); sub(/ +$/, "", range)
            print name "|" range; exit
        }' "$scratch/params.txt")
    [ -n "$line" ] || fail "the plug-in has no parameter $id"
    name=${line%%|*}
    range=${line#*|}
    norm=$(awk -v r="$range" -v v="$value" 'BEGIN {
        if (split(r, p, " ") < 3 || p[2] != ".." || v !~ /^-?[0-9]+([.][0-9]+)?$/) exit 1
        lo = p[1] + 0; hi = p[3] + 0
        if (v + 0 < lo || v + 0 > hi) exit 1
        printf "%.6f", (v - lo) / (hi - lo) }') \
        || fail "--set $entry: needs a number inside the linear range of $id ($range)"
    setArgs+=("set=$name|$norm")
    toolSets+=(--set "$id=$value")
    expectedNorm[$name]=$norm
done

# ---------------------------------------------------------------- Ardour runs
# wav_frames FILE: sample frames in a WAV whose header reads back, or nothing.
wav_frames() { sox --i -s "$1" 2> /dev/null; }

# run_ardour MODE EXPORTDIR ARGS...: run the session script until one attempt ends
# with its end marker and a complete export; its log ends up in $scratch/MODE.log.
run_ardour() {
    local mode=$1 exportDir=$2 attempt rc wav frames expected
    shift 2
    for ((attempt = 1; attempt <= tries; ++attempt)); do
        [ "$mode" = record ] && rm -rf "$scratch/session"
        rm -rf "$exportDir" && mkdir -p "$exportDir"
        # Line-buffered, so an abort in teardown cannot swallow the markers printed before
        # it; the subshell keeps bash's own "Aborted" notice out of the output.
        (timeout 150 stdbuf -oL -eL ardour7-lua "$script" "$mode" "$@" > "$scratch/$mode.log" 2>&1; exit $?) 2> /dev/null
        rc=$?
        cp "$scratch/$mode.log" "$scratch/$mode-attempt$attempt.log"
        # Now and then Ardour does not take the scanner's fresh cache at start-up (seen
        # right after the bundle was copied): scan again and retry.
        if grep -q '^MERW-FAIL Ardour does not know' "$scratch/$mode.log"; then
            note "$mode: attempt $attempt: Ardour did not know the plug-in; scanning again"
            sleep 1
            scan_bundle
            continue
        fi
        if grep -q '^MERW-FAIL' "$scratch/$mode.log"; then
            fail "$mode: $(grep -m1 '^MERW-FAIL' "$scratch/$mode.log" | cut -d' ' -f2-)"
        fi
        if grep -q '^Error: ' "$scratch/$mode.log"; then
            fail "$mode: Lua $(grep -m1 '^Error: ' "$scratch/$mode.log")"
        fi
        wav=$(find "$exportDir" -name '*.wav' | head -n 1)
        expected=$(awk '$1 == "MERW-EXPORTED" { print $3 }' "$scratch/$mode.log")
        frames=
        [ -n "$wav" ] && frames=$(wav_frames "$wav")
        if grep -q '^MERW-DONE' "$scratch/$mode.log" && [ -n "$expected" ] && [ "$frames" = "$expected" ]; then
            [ $rc = 0 ] || note "$mode: attempt $attempt finished its work, then Ardour exited with status $rc in teardown"
            cp "$wav" "$scratch/$mode-export.wav"
            attempts[$mode]=$attempt
            return 0
        fi
        note "$mode: attempt $attempt aborted (status $rc; last output: $(grep -v '^MERW-PARAM' "$scratch/$mode.log" | tail -n 1))"
    done
    fail "$mode: Ardour aborted in all $tries attempts (logs in $scratch)"
}

declare -A attempts=()
common=(device="$device" rate="$rate" preset="$exportPreset" session="$scratch/session" name=merrow)
started=$(date +%s)
run_ardour record "$scratch/export1" "${common[@]}" export="$scratch/export1" track="$track" \
    seconds="$seconds" program="$programLabel" format="$format" "${setArgs[@]}"
run_ardour reload "$scratch/export2" "${common[@]}" export="$scratch/export2"
elapsed=$(($(date +%s) - started))

# ---------------------------------------------------------------- judging
# rms_db FILE CHANNEL: RMS level in dBFS of one channel over the take, leaving out its
# first half second (the program's level rider and dynamics settle there) and any tail
# after it; -200 for digital silence.
rms_db() {
    sox -V1 "$1" -n remix "$2" trim "$((rate / 2))s" "=${takeFrames}s" stats 2>&1 \
        | awk '/^RMS lev dB/ { print ($4 == "-inf" ? -200 : $4) }'
}
differs() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(d > t || d < -t) }'; }

grep '^MERW-INPUT\|^MERW-STREAMS' "$scratch/record.log" | sed 's/^MERW-/ardour-test: /'

out="$scratch/record-export.wav"
[ "$(sox --i -c "$out" 2> /dev/null)" = 2 ] || fail "the export is not stereo"
takeFrames=$(wav_frames "$out")
left=$(rms_db "$out" 1)
right=$(rms_db "$out" 2)
[ -n "$left" ] && [ -n "$right" ] || fail "sox could not measure $out"
for side in left right; do
    if awk -v l="${!side}" 'BEGIN { exit !(l < -80) }'; then
        fail "$track track: the $side output is silent (${!side} dBFS RMS)"
    fi
done
differs "$left" "$right" 1 && fail "$track track: left and right differ by more than 1 dB (L $left, R $right dBFS RMS)"

# The recorded take (one mono file per input channel) is the dry input of both.
takes=()
while IFS= read -r f; do takes+=("$f"); done < <(find "$scratch/session/interchange" -name '*.wav' | sort)
case "$track:${#takes[@]}" in
    mono:1 | stereo:2) ;;
    *) fail "$track track: expected its recorded take files, found ${#takes[@]}" ;;
esac
# Only the part of the files that the region (and so the export) covers.
read -r regionStart regionLength < <(awk '$1 == "MERW-REGION" { print $2, $3 }' "$scratch/record.log")
[ "$regionLength" = "$takeFrames" ] || fail "the export has $takeFrames frames, the recorded region $regionLength"
dry="$scratch/dry.wav"
merge=()
[ ${#takes[@]} = 2 ] && merge=(-M)
sox -V1 "${merge[@]}" "${takes[@]}" "$dry" trim "${regionStart}s" "${regionLength}s" \
    || fail "sox could not cut the recorded take"
[ "$(wav_frames "$dry")" = "$regionLength" ] || fail "the recorded take is shorter than its region"
referencePlugin=()
[ "$format" = vst3 ] && referencePlugin=(--plugin "$bundle")
"$tool" "$dry" -o "$scratch/reference.wav" "${referencePlugin[@]}" --preset "$program" "${toolSets[@]}" \
    > "$scratch/render.log" 2>&1 \
    || fail "the render tool failed (see $scratch/render.log)"
refLeft=$(rms_db "$scratch/reference.wav" 1)
refRight=$(rms_db "$scratch/reference.wav" 2)
differs "$left" "$refLeft" 1 && fail "$track track: left output $left dBFS RMS, render tool $refLeft"
differs "$right" "$refRight" 1 && fail "$track track: right output $right dBFS RMS, render tool $refRight"
# The difference signal relative to the left channel, floored at -40 dB where the output
# is practically mono: a stereo input folded to one channel shows here.
image_db() {
    sox -V1 "$1" -n remix 1,2v-1 trim "$((rate / 2))s" "=${takeFrames}s" stats 2>&1 \
        | awk -v l="$2" '/^RMS lev dB/ { d = ($4 == "-inf" ? -200 : $4) - l; printf "%.2f", (d < -40 ? -40 : d) }'
}
image=$(image_db "$out" "$left")
refImage=$(image_db "$scratch/reference.wav" "$refLeft")
differs "$image" "$refImage" 3 \
    && fail "$track track: the stereo image differs from the render tool's (L-R at $image dB to the left channel, render tool $refImage dB)"

# The reload must bring back the program and every parameter.
state() { awk '$1 == "MERW-PROGRAM" { sub(/^MERW-PROGRAM ?/, ""); print "program " $0 } $1 == "MERW-PARAM" { print $2, $3 }' "$1"; }
state "$scratch/record.log" > "$scratch/record.state"
state "$scratch/reload.log" > "$scratch/reload.state"
[ "$(head -n 1 "$scratch/record.state")" = "program $programLabel" ] \
    || fail "after loading, Ardour reports $(head -n 1 "$scratch/record.state") instead of $programLabel"
for name in "${!expectedNorm[@]}"; do
    got=$(awk -v n="$name" '$1 == "MERW-PARAM" { l = $0; sub(/^MERW-PARAM [0-9]+ [^ ]+ /, "", l); if (l == n) print $3 }' "$scratch/record.log")
    differs "$got" "${expectedNorm[$name]}" 0.001 && fail "'$name' reads back $got after setting ${expectedNorm[$name]}"
done
params=$(grep -c '^MERW-PARAM' "$scratch/record.log")
[ "$params" -gt 0 ] || fail "the plug-in shows no parameters in Ardour"
mismatch=$(paste -d' ' <(tail -n +2 "$scratch/record.state") <(tail -n +2 "$scratch/reload.state") | awk '
    $1 != $3 || $2 - $4 > 1e-4 || $4 - $2 > 1e-4 { print "parameter " $1 ": " $2 " saved, " $4 " reloaded"; exit }')
[ -n "$mismatch" ] && fail "the reload did not restore $mismatch"
[ "$(head -n 1 "$scratch/reload.state")" = "program $programLabel" ] \
    || fail "after reload, Ardour reports $(head -n 1 "$scratch/reload.state") instead of $programLabel"
[ "$(wc -l < "$scratch/record.state")" = "$(wc -l < "$scratch/reload.state")" ] \
    || fail "the reloaded plug-in shows a different number of parameters"
reLeft=$(rms_db "$scratch/reload-export.wav" 1)
reRight=$(rms_db "$scratch/reload-export.wav" 2)
differs "$reLeft" "$left" 1 && fail "after reload the left output is $reLeft dBFS RMS, before $left"
differs "$reRight" "$right" 1 && fail "after reload the right output is $reRight dBFS RMS, before $right"

note "PASS $format on a $track track, program $program ($programLabel), ${sets[*]}: output L $left R $right dBFS RMS," \
    "L-R $image dB; render tool L $refLeft R $refRight, L-R $refImage dB; after reload L $reLeft R $reRight;" \
    "$params parameters restored;" \
    "attempts record ${attempts[record]} reload ${attempts[reload]}; Ardour runs ${elapsed} s"
exit 0
