#!/usr/bin/env bash
# Times `aurelith-cli convert` against the nearest sox or ffmpeg command for the same work, side by side:
# the median wall-clock time of several runs, the peak resident memory and the realtime factor (audio
# seconds per second of conversion), on long deterministic inputs made by the command line's demo: ten
# minutes of the 44.1 kHz 16-bit needle drop, of the 33 1/3 rpm wow record and of the 96 kHz CD-4 record.
# Work without a peer shows "-" in the peer's columns.
#
#   bench/compare.sh                 builds the release preset's aurelith-cli when needed, then measures
#   RUNS=9 bench/compare.sh          more runs per command
#   ONLY=riaa bench/compare.sh       only the rows whose label contains the text (any case)
#   BUILD=build/other bench/compare.sh   another build folder (configured as Release when new)
#
# Preferences and logs go to a temporary folder, so the user's settings are never read or changed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
audio_seconds=${AUDIO_SECONDS:-600}
build=${BUILD:-build/release}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
cli="$build/src/cli/aurelith-cli"

for tool in sox ffmpeg flac /usr/bin/time cmake ninja; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "compare.sh: $tool is missing; scripts/install-deps.sh installs it" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"

# Quiet unless it fails, and then with everything the build said.
quietly() {
    if ! "$@" >"$work/build.log" 2>&1; then
        cat "$work/build.log" >&2
        echo "compare.sh: this failed: $*" >&2
        exit 1
    fi
}

if [ ! -f "$build/build.ninja" ]; then
    if [ "$build" = "$root/build/release" ]; then
        quietly cmake -S "$root" --preset release
    else
        quietly cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
    fi
fi
quietly cmake --build "$build" --target aurelith-cli

"$cli" demo --seconds "$audio_seconds" "$work/in" >/dev/null
"$cli" demo --wow --seconds "$audio_seconds" "$work/in" >/dev/null
"$cli" demo --cd4 --seconds "$audio_seconds" "$work/in" >/dev/null
input="$work/in/needle-drop.wav"
wow_input="$work/in/wow-needle-drop.wav"
cd4_input="$work/in/cd4-record.wav"

# Runs one command $runs times into a fresh output folder each time; sets median_s and peak_kib.
measure() {
    local times=() peak=0 i elapsed kib
    for ((i = 0; i < runs; i++)); do
        rm -rf "$work/out" && mkdir -p "$work/out"
        if ! /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt"; then
            echo "compare.sh: this failed: $*" >&2
            cat "$work/stderr.txt" >&2
            exit 1
        fi
        read -r elapsed kib <"$work/time.txt"
        times+=("$elapsed")
        ((kib > peak)) && peak=$kib
    done
    median_s=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    peak_kib=$peak
}

row() {
    local label=$1 a_s=$2 a_kib=$3 s_s=$4 s_kib=$5
    awk -v label="$label" -v as="$a_s" -v ak="$a_kib" -v ss="$s_s" -v sk="$s_kib" -v audio="$audio_seconds" 'BEGIN {
        rt = (as > 0) ? sprintf("%.0fx", audio / as) : "-"
        if (ss == "-") {
            printf "%-44s %8.2f s %7.1f MiB %8s   %8s %11s   %8s %8s\n", label, as, ak / 1024, rt, "-", "-", "-", "-"
        } else {
            ratio_t = (ss > 0) ? sprintf("%.2fx", as / ss) : "-"
            printf "%-44s %8.2f s %7.1f MiB %8s   %6.2f s %7.1f MiB   %8s %7.1fx\n", label, as, ak / 1024, rt, ss, sk / 1024, ratio_t, ak / sk
        }
    }'
}

wanted() {
    [ -z "${ONLY:-}" ] || [[ "${1,,}" == *"${ONLY,,}"* ]]
}

# One row: the label, the conversion's arguments, then "--" and the peer command (or nothing).
compare() {
    local label=$1 args=() peer=() a_s a_kib
    shift
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        args+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    peer=("$@")
    wanted "$label" || return 0
    measure "$cli" convert -o "$work/out" "${args[@]}"
    a_s=$median_s a_kib=$peak_kib
    if [ ${#peer[@]} -gt 0 ]; then
        measure "${peer[@]}"
        row "$label" "$a_s" "$a_kib" "$median_s" "$peak_kib"
    else
        row "$label" "$a_s" "$a_kib" - -
    fi
}

# Everything off but the curve, for a like-for-like RIAA playback.
curve_only=(--set UseGainRanging=NO --set UseCartridgeBalance=NO --set UseDiscEchoRemoval=NO
    --set PhonographPopClick=1 --set UseLpDistortionCancel=NO --set UseKestrinOne=NO --set UseRumbleFilter=NO)
r128=(--set CalculateSrcR128=YES --set CalculateDstR128=YES)
no_hires=(--set HiResType=2)

echo "Inputs: $((audio_seconds / 60)) min $((audio_seconds % 60)) s each of the demo needle drop (44.1 kHz 16-bit"
echo "stereo), the wow record (44.1 kHz) and the CD-4 record (96 kHz 24-bit)."
echo "Median wall-clock time of $runs runs; peak resident memory is the largest of the runs; realtime is audio"
echo "seconds per second of conversion; ratios are aurelith / peer."
echo
printf '%-44s %31s   %22s   %8s %8s\n' "work" "aurelith-cli convert (realtime)" "peer" "time" "memory"

compare "None, Hi-Res on (88.2 kHz 24-bit)" -1 NO -f wav --set HiResType=1 "$input" \
    -- sox "$input" -b 24 "$work/out/out.wav" rate -v 88200
compare "None, Hi-Res off (16-bit copy)" -1 NO -f wav "${no_hires[@]}" "$input" \
    -- sox "$input" "$work/out/out.wav"
compare "None + R128 of source and result, Hi-Res off" -1 NO -f wav "${no_hires[@]}" "${r128[@]}" "$input" \
    -- ffmpeg -nostats -hide_banner -i "$input" -af ebur128=peak=true -f null -
# The enhancement families against a plain pair of sox high-passes: each should add less to a conversion
# (its time minus the "None, Hi-Res off" row) than the pair takes.
highpass_pair=(sox "$input" "$work/out/out.wav" highpass 19 highpass 19)
compare "MORAVELL, Hi-Res off" -1 MV -f wav "${no_hires[@]}" "$input" -- "${highpass_pair[@]}"
compare "Olvani 51 (six channels), Hi-Res off" -1 OV51 -f wav "${no_hires[@]}" "$input" -- "${highpass_pair[@]}"
compare "QS decoder, Hi-Res off" -1 QS -f wav "${no_hires[@]}" "$input" -- "${highpass_pair[@]}"
compare "Hum removal, Hi-Res off" -1 HUM -f wav "${no_hires[@]}" "$input" -- "${highpass_pair[@]}"
compare "Phonograph EQ A1 alone, Hi-Res off" -1 PA1 -f wav "${no_hires[@]}" "${curve_only[@]}" "$input" \
    -- sox "$input" "$work/out/out.wav" riaa
# Its peer is the flac tool encoding the chain's own 88.2 kHz 24-bit result at the same settings (level 5,
# verify): the encoding alone, without any of the work before it.
chain=(-1 PA1 --set HiResType=1 "${r128[@]}")
if wanted "A1 + default chain"; then
    "$cli" convert -o "$work/chain" "${chain[@]}" -f wav "$input" >/dev/null 2>&1
    chain_wav=$(ls "$work"/chain/*.wav)
fi
compare "A1 + default chain, Hi-Res, R128, FLAC" "${chain[@]}" -f flac "$input" \
    -- flac -s -5 -V -o "$work/out/out.flac" "${chain_wav:-}"
compare "A1 + wow correction, Hi-Res off" -1 PA1 -f wav "${no_hires[@]}" "${curve_only[@]}" \
    --set UseWowCorrection=YES --set TonearmSwayWow=1.5 --set StartDiameterWow=300 --set StopDiameterWow=300 \
    "$wow_input"
compare "JVC CD-4 decode (96 kHz), Hi-Res off" -1 CD4 -f wav "${no_hires[@]}" "$cd4_input"
echo
echo "Peers: sox rate -v 88200; a plain sox copy; ffmpeg's ebur128 filter with true peak (one measurement where"
echo "aurelith makes two); 'sox in.wav out.wav highpass 19 highpass 19'; sox riaa; flac -5 -V on the chain's"
echo "WAV result."
if wanted "R128 meters"; then
    echo
    echo "R128 meters"
    RUNS=$runs AUDIO_SECONDS=$audio_seconds BUILD=$build "$root/bench/loudness_compare.sh"
fi
