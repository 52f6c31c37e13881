#!/usr/bin/env bash
# Times `aurelith-cli convert` against the nearest sox command for the same work, side by side: the median
# wall-clock time of several runs and the peak resident memory, on a long deterministic needle drop (the
# command line's demo, stretched to ten minutes of 44.1 kHz 16-bit stereo).
#
#   bench/compare.sh                 builds the release preset's aurelith-cli when needed, then measures
#   RUNS=9 bench/compare.sh          more runs per command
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

for tool in sox /usr/bin/time cmake ninja; do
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
input="$work/in/needle-drop.wav"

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
    awk -v label="$label" -v as="$a_s" -v ak="$a_kib" -v ss="$s_s" -v sk="$s_kib" 'BEGIN {
        ratio_t = (ss > 0) ? sprintf("%.2fx", as / ss) : "-"
        printf "%-34s %8.2f s %7.1f MiB   %8.2f s %7.1f MiB   %8s %8.1fx\n", label, as, ak / 1024, ss, sk / 1024, ratio_t, ak / sk
    }'
}

convert=("$cli" convert -1 NO -f wav -o "$work/out")

echo "Input: $((audio_seconds / 60)) min $((audio_seconds % 60)) s of 44.1 kHz 16-bit stereo (the demo needle drop)"
echo "Median wall-clock time of $runs runs; peak resident memory is the largest of the runs."
echo
printf '%-34s %22s   %22s   %8s %9s\n' "work" "aurelith-cli convert" "sox" "time" "memory"

measure "${convert[@]}" --set HiResType=1 "$input"
a_s=$median_s a_kib=$peak_kib
measure sox "$input" -b 24 "$work/out/out.wav" rate -v 88200
row "None, Hi-Res on (88.2 kHz 24-bit)" "$a_s" "$a_kib" "$median_s" "$peak_kib"

measure "${convert[@]}" --set HiResType=0 "$input"
a_s=$median_s a_kib=$peak_kib
measure sox "$input" "$work/out/out.wav"
row "None, Hi-Res off (16-bit copy)" "$a_s" "$a_kib" "$median_s" "$peak_kib"
echo
echo "sox: 'sox in.wav -b 24 out.wav rate -v 88200' and 'sox in.wav out.wav'; ratios are aurelith / sox."
