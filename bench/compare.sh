#!/usr/bin/env bash
# Times `aurelith-cli convert` against the nearest sox or ffmpeg command for the same work, side by side:
# the median wall-clock time of several runs, the peak resident memory and the realtime factor (audio
# seconds per second of conversion), on long deterministic inputs made by the command line's demo: ten
# minutes of the 44.1 kHz 16-bit needle drop, of the 33 1/3 rpm wow record and of the 96 kHz CD-4 record.
# Work without a peer shows "-" in the peer's columns. A last block sets the ratios that matter most
# beside the figure each should reach.
#
#   bench/compare.sh                 builds the release preset's aurelith-cli when needed, then measures
#   RUNS=9 bench/compare.sh          more runs per command
#   LONG=1 bench/compare.sh          also the long rows: peak memory and time against a file's duration
#                                    (several minutes, about 10 GB of disk and 17 GiB of free memory)
#   ONLY=riaa bench/compare.sh       only the rows whose label contains the text (any case)
#   BUILD=build/other bench/compare.sh   another build folder (configured as Release when new)
#   CLI=/tmp/aurelith-cli bench/compare.sh   that binary as it is, built by nothing: a kept copy of an
#                                    earlier build measures the baseline a change is judged against
#
# Preferences and logs go to a temporary folder, so the user's settings are never read or changed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
audio_seconds=${AUDIO_SECONDS:-600}
# The audio duration a row's realtime factor is taken from; the long rows set their own.
seconds=$audio_seconds
long_runs=${LONG_RUNS:-1}
long_seconds=${LONG_SECONDS:-7200}
build=${BUILD:-build/release}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
cli=${CLI:-$build/src/cli/aurelith-cli}

for tool in sox ffmpeg flac /usr/bin/time cmake ninja; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "compare.sh: $tool is missing; scripts/install-deps.sh installs it" >&2
        exit 1
    fi
done

work=$(mktemp -d)
# The long rows leave gigabytes here: an interrupted run removes them as well.
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"

# Quiet unless it fails, and then with everything the build said.
quietly() {
    if ! "$@" >"$work/build.log" 2>&1; then
        cat "$work/build.log" >&2
        echo "compare.sh: this failed: $*" >&2
        exit 1
    fi
}

if [ -z "${CLI:-}" ]; then
    if [ ! -f "$build/build.ninja" ]; then
        if [ "$build" = "$root/build/release" ]; then
            quietly cmake -S "$root" --preset release
        else
            quietly cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
        fi
    fi
    quietly cmake --build "$build" --target aurelith-cli
fi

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
    awk -v label="$label" -v as="$a_s" -v ak="$a_kib" -v ss="$s_s" -v sk="$s_kib" -v audio="$seconds" 'BEGIN {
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

# Each row's median times by its label, for the ratios at the end.
declare -A conv_s peer_s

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
    conv_s[$label]=$a_s
    if [ ${#peer[@]} -gt 0 ]; then
        measure "${peer[@]}"
        peer_s[$label]=$median_s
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
compare "None, Hi-Res on, Transparent" -1 NO -f wav --set HiResType=1 --set ResamplerQuality=2 "$input" \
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
# The needle-drop chain as a new user gets it, every preference at its default (Hi-Res on, R128 off). Its
# peer is the flac tool encoding the chain's own 88.2 kHz 24-bit result at the same settings (level 5,
# verify): the encoding alone, without any of the work before it.
chain=(-1 PA1)
if wanted "A1 + default chain"; then
    "$cli" convert -o "$work/chain" "${chain[@]}" -f wav "$input" >/dev/null 2>&1
    chain_wav=$(ls "$work"/chain/*.wav)
fi
compare "A1 + default chain and preferences, FLAC" "${chain[@]}" -f flac "$input" \
    -- flac -s -5 -V -o "$work/out/out.flac" "${chain_wav:-}"
compare "A1 + wow correction, Hi-Res off" -1 PA1 -f wav "${no_hires[@]}" "${curve_only[@]}" \
    --set UseWowCorrection=YES --set TonearmSwayWow=1.5 --set StartDiameterWow=300 --set StopDiameterWow=300 \
    "$wow_input"
compare "JVC CD-4 decode (96 kHz), Hi-Res off" -1 CD4 -f wav "${no_hires[@]}" "$cd4_input"
echo
echo "Peers: sox rate -v 88200; a plain sox copy; ffmpeg's ebur128 filter with true peak (one measurement where"
echo "aurelith makes two); 'sox in.wav out.wav highpass 19 highpass 19'; sox riaa; flac -5 -V on the chain's"
echo "WAV result."

# Memory and time against a file's duration. A conversion holds the whole file in memory today, so its
# peak grows with the duration; these rows show how much, and whether a minute of a long file takes as
# long as a minute of a short one. The material is pink noise with a tone in each channel, 96 kHz 24-bit
# stereo, made by sox with its fixed random seed: LONG_SECONDS (two hours) of it and AUDIO_SECONDS of the
# same. It is a WAV file: two hours of 6-byte frames at 96 kHz are 4 147 200 000 bytes of samples, under
# the 4 GiB a RIFF size field can state, so the product reads it whole and writes it back without
# truncation (FLAC input would fit as well, but its decoding would weigh on the time per minute). The CD-4
# rows decode the demo's CD-4 record at a quarter of that duration (30 minutes, one long side) against the
# short one. Every row keeps the default preferences (None or CD-4, Hi-Res on, which at 96 kHz keeps the
# rate). Each long row runs LONG_RUNS times (1 by default) after its short counterpart, and is skipped
# when the memory free just then is less than the short one's peak scaled to the long duration, plus a
# tenth.
span() {
    if (($1 % 3600 == 0)); then
        echo "$(($1 / 3600)) h"
    elif (($1 % 60 == 0)); then
        echo "$(($1 / 60)) min"
    else
        echo "$1 s"
    fi
}

# The label, the short file and its duration, the long file and its duration, then the conversion's
# arguments.
by_duration() {
    local label=$1 short_in=$2 short_s=$3 long_in=$4 long_s=$5 need_kib free_kib
    shift 5
    wanted "$label" || return 0
    seconds=$short_s compare "$label, $(span "$short_s")" "$@" "$short_in"
    need_kib=$((peak_kib * long_s * 11 / (short_s * 10)))
    free_kib=$(awk '$1 == "MemAvailable:" { print $2 }' /proc/meminfo)
    if ((need_kib > free_kib)); then
        printf '%-44s skipped: needs about %d MiB, %d MiB are free\n' "$label, $(span "$long_s")" \
            $((need_kib / 1024)) $((free_kib / 1024))
        return 0
    fi
    runs=$long_runs seconds=$long_s compare "$label, $(span "$long_s")" "$@" "$long_in"
}

if [ "${LONG:-0}" = 1 ]; then
    cd4_seconds=$((long_seconds / 4))
    frame_bytes=$((96000 * 2 * 3))
    # The inputs, the long tape copied to WAV and the long CD-4 record's six channels, with a tenth to spare.
    need_kib=$(((2 * long_seconds + audio_seconds + 4 * cd4_seconds) * frame_bytes * 11 / 10240))
    free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
    echo
    echo "Against duration, at default preferences: $(span "$audio_seconds") and $(span "$long_seconds") of 96 kHz 24-bit stereo pink noise"
    echo "and tones; $(span "$audio_seconds") and $(span "$cd4_seconds") of the CD-4 record. A long row's time is the median of $long_runs run(s)."
    if ((need_kib > free_kib)); then
        echo "Skipped: the inputs and outputs need about $((need_kib / 1048576)) GiB of disk in $work, $((free_kib / 1048576)) GiB are free."
    else
        tones=(pinknoise pinknoise vol -12dB synth sine mix 997 sine mix 440 vol -6dB)
        tape_short="$work/in/tape-short.wav"
        tape_long="$work/in/tape-long.wav"
        sox -R -n -r 96000 -b 24 -c 2 "$tape_short" synth "$audio_seconds" "${tones[@]}"
        sox -R -n -r 96000 -b 24 -c 2 "$tape_long" synth "$long_seconds" "${tones[@]}"
        mkdir -p "$work/in/long"
        "$cli" demo --cd4 --seconds "$cd4_seconds" "$work/in/long" >/dev/null
        cd4_long="$work/in/long/cd4-record.wav"
        by_duration "96 kHz 24-bit tape, defaults, WAV" "$tape_short" "$audio_seconds" \
            "$tape_long" "$long_seconds" -f wav
        by_duration "96 kHz 24-bit tape, defaults, FLAC" "$tape_short" "$audio_seconds" \
            "$tape_long" "$long_seconds" -f flac
        by_duration "JVC CD-4 decode (96 kHz), defaults" "$cd4_input" "$audio_seconds" \
            "$cd4_long" "$cd4_seconds" -1 CD4
        rm -f "$tape_short" "$tape_long" "$cd4_long"
    fi
fi

# The ratios the coming work is judged by, each beside the figure it should reach.
against_peer() {
    local text=$1 label=$2 goal=$3
    [ -n "${peer_s[$label]:-}" ] || return 0
    awk -v text="$text" -v as="${conv_s[$label]}" -v ss="${peer_s[$label]}" -v goal="$goal" 'BEGIN {
        r = (ss > 0) ? as / ss : 0
        printf "%-62s %6.2fx   target <= %.2fx   %s\n", text, r, goal, (ss > 0 && r <= goal) ? "met" : "not met"
    }'
}

# Time per minute of audio of the long row against its short counterpart: at most a tenth more.
per_minute() {
    local text=$1 label=$2 short_s=$3 long_s=$4
    local short long
    short="$label, $(span "$short_s")"
    long="$label, $(span "$long_s")"
    [ -n "${conv_s[$long]:-}" ] || return 0
    awk -v text="$text" -v a="${conv_s[$short]}" -v b="${conv_s[$long]}" -v sa="$short_s" -v sb="$long_s" 'BEGIN {
        pa = a * 60 / sa
        pb = b * 60 / sb
        r = (pa > 0) ? pb / pa : 0
        printf "%-62s %6.2fx   target <= 1.10x   %s (%.2f s against %.2f s)\n", text, r, (pa > 0 && r <= 1.1) ? "met" : "not met", pb, pa
    }'
}

echo
echo "Ratios: aurelith / peer, or the time per minute of audio of the long file / the short one"
against_peer "None, Hi-Res on / sox rate -v 88200" "None, Hi-Res on (88.2 kHz 24-bit)" 0.8
against_peer "None, Hi-Res on, Transparent / sox rate -v 88200" "None, Hi-Res on, Transparent" 1.0
against_peer "A1 alone, Hi-Res off / sox riaa" "Phonograph EQ A1 alone, Hi-Res off" 0.75
against_peer "A1 + default chain to FLAC / flac -5 -V of its result" "A1 + default chain and preferences, FLAC" 1.0
per_minute "Tape to WAV, time per minute of audio, $(span "$long_seconds") / $(span "$audio_seconds")" \
    "96 kHz 24-bit tape, defaults, WAV" "$audio_seconds" "$long_seconds"
per_minute "Tape to FLAC, time per minute of audio, $(span "$long_seconds") / $(span "$audio_seconds")" \
    "96 kHz 24-bit tape, defaults, FLAC" "$audio_seconds" "$long_seconds"
if wanted "R128 meters"; then
    echo
    echo "R128 meters"
    # The meters are binaries of their own, built in the build folder; a binary given as it is has none.
    if [ -n "${CLI:-}" ]; then
        echo "Not measured: they are built in a build folder, and CLI names a binary instead."
        exit 0
    fi
    RUNS=$runs AUDIO_SECONDS=$audio_seconds BUILD=$build "$root/bench/loudness_compare.sh"
fi
