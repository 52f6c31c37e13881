#!/usr/bin/env bash
# Times the R128 loudness measurement of a conversion's source against two independent meters on the same
# ten minutes of music-like stereo (16-bit, at 44.1 and 96 kHz): libebur128 (a small scanner built beside
# ours, reading the samples through the same WAV reader) and ffmpeg's ebur128 filter with true peak. Prints
# the values each meter reports, then per meter the medians of several runs: wall-clock time, processor
# time and peak memory of the whole process, and for the two scanners the processor time of the
# measurement alone; ratios are against this system's meter.
#
#   bench/loudness_compare.sh                 builds the release preset's scanners when needed, then measures
#   RUNS=9 bench/loudness_compare.sh          more runs per meter
#   BUILD=build/other bench/loudness_compare.sh   another build folder (configured as Release when new)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
audio_seconds=${AUDIO_SECONDS:-600}
build=${BUILD:-build/release}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

for tool in ffmpeg /usr/bin/time cmake ninja pkg-config; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "loudness_compare.sh: $tool is missing; scripts/install-deps.sh installs it" >&2
        exit 1
    fi
done
if ! pkg-config --exists libebur128; then
    echo "loudness_compare.sh: libebur128 is missing; scripts/install-deps.sh installs it" >&2
    exit 1
fi

if [ ! -f "$build/build.ninja" ]; then
    if [ "$build" = "$root/build/release" ]; then
        (cd "$root" && cmake --preset release >/dev/null)
    else
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
fi
cmake --build "$build" --target aurelith_r128_scan aurelith_ebur128_scan >/dev/null
ours="$build/bench/aurelith_r128_scan"
peer="$build/bench/aurelith_ebur128_scan"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs one command $runs times; sets wall_s, cpu_s, measure_s (medians; measure_s "-" when the command does
# not print its own "cpu N s"), peak_kib and keeps the last output in $work/stdout.txt and stderr.txt.
measure() {
    local walls=() cpus=() measures=() peak=0 i elapsed user system kib
    for ((i = 0; i < runs; i++)); do
        if ! /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt"; then
            echo "loudness_compare.sh: this failed: $*" >&2
            cat "$work/stderr.txt" >&2
            exit 1
        fi
        read -r elapsed user system kib <"$work/time.txt"
        walls+=("$elapsed")
        cpus+=("$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')")
        measures+=("$(sed -n 's/.*cpu \([0-9.]*\) s.*/\1/p' "$work/stdout.txt")")
        ((kib > peak)) && peak=$kib
    done
    wall_s=$(median "${walls[@]}")
    cpu_s=$(median "${cpus[@]}")
    if [ -n "${measures[0]}" ]; then
        measure_s=$(median "${measures[@]}")
    else
        measure_s="-"
    fi
    peak_kib=$peak
}

ratio() {
    if [ "$1" = "-" ] || [ "$2" = "-" ]; then
        echo "-"
    else
        awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", a / b }'
    fi
}

echo "Loudness of ${audio_seconds} s of music-like 16-bit stereo; medians of $runs runs"
for rate in 44100 96000; do
    input="$work/music-$rate.wav"
    "$ours" --music "$rate" "$audio_seconds" "$input"

    measure "$ours" "$input"
    ours_values=$(cat "$work/stdout.txt")
    read -r ours_wall ours_cpu ours_measure ours_peak <<<"$wall_s $cpu_s $measure_s $peak_kib"

    measure "$peer" "$input"
    peer_values=$(cat "$work/stdout.txt")
    read -r peer_wall peer_cpu peer_measure peer_peak <<<"$wall_s $cpu_s $measure_s $peak_kib"

    measure ffmpeg -hide_banner -nostats -i "$input" -af ebur128=peak=true -f null -
    ffmpeg_values=$(awk '/^ *I:/ { i = $2 } /^ *LRA:/ { lra = $2 } /^ *Peak:/ { peak = $2 }
        END { printf "integrated %s LUFS  range %s LU  true peak %s dBTP", i, lra, peak }' "$work/stderr.txt")
    read -r ffmpeg_wall ffmpeg_cpu ffmpeg_measure ffmpeg_peak <<<"$wall_s $cpu_s $measure_s $peak_kib"

    echo
    echo "$rate Hz"
    printf '  %-11s %s\n' aurelith "$ours_values" libebur128 "$peer_values" ffmpeg "$ffmpeg_values"
    printf '  %-11s %8s %8s %10s %10s %10s %10s\n' meter "wall s" "cpu s" "measure s" "peak MiB" "wall/ours" "measure/ours"
    for meter in ours peer ffmpeg; do
        wall_var="${meter}_wall" cpu_var="${meter}_cpu" measure_var="${meter}_measure" peak_var="${meter}_peak"
        case "$meter" in ours) name=aurelith ;; peer) name=libebur128 ;; ffmpeg) name=ffmpeg ;; esac
        printf '  %-11s %8s %8s %10s %10s %10s %10s\n' "$name" "${!wall_var}" "${!cpu_var}" "${!measure_var}" \
            "$((${!peak_var} / 1024))" "$(ratio "${!wall_var}" "$ours_wall")" "$(ratio "${!measure_var}" "$ours_measure")"
    done
done
