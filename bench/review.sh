#!/usr/bin/env bash
# Times the review features on a long pair: ten minutes of the demo needle drop (44.1 kHz 16-bit stereo)
# and its conversion with no enhancement and Hi-Res on (88.2 kHz 24-bit). It prints the time to read and
# align the pair, to compute the spectrogram tiles of every lane at the PNG's width (CompareView::prepare,
# timed apart from the loading), and `aurelith-cli compare --png` end to end, the median of several runs
# with the peak resident memory of the largest.
#
#   bench/review.sh                  builds the release preset's aurelith-cli and aurelith_review_bench when
#                                    needed, then measures
#   RUNS=5 bench/review.sh           more runs of compare --png
#   AUDIO_SECONDS=60 bench/review.sh a shorter pair
#   BUILD=build/other bench/review.sh    another build folder (configured as Release when new)
#   NO_BUILD=1 bench/review.sh       the binaries the build folder holds, as they are
#
# Preferences and logs go to a temporary folder, so the user's settings are never read or changed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
audio_seconds=${AUDIO_SECONDS:-600}
build=${BUILD:-build/release}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
cli=$build/src/cli/aurelith-cli
bench=$build/bench/aurelith_review_bench

for tool in /usr/bin/time cmake ninja; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "review.sh: $tool is missing; scripts/install-deps.sh installs it" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$work/runtime"

# Quiet unless it fails, and then with everything it said.
quietly() {
    if ! "$@" >"$work/quiet.log" 2>&1; then
        cat "$work/quiet.log" >&2
        echo "review.sh: this failed: $*" >&2
        exit 1
    fi
}

if [ "${NO_BUILD:-0}" != 1 ]; then
    if [ ! -f "$build/build.ninja" ]; then
        if [ "$build" = "$root/build/release" ]; then
            quietly cmake -S "$root" --preset release
        else
            quietly cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
        fi
    fi
    quietly cmake --build "$build" --target aurelith-cli aurelith_review_bench
fi

quietly "$cli" demo --seconds "$audio_seconds" "$work/in"
source_wav="$work/in/needle-drop.wav"
quietly "$cli" convert -1 NO -f wav --set HiResType=1 -o "$work/result" "$source_wav"
result_wav=$(ls "$work"/result/*.wav)

echo "Pair: $((audio_seconds / 60)) min $((audio_seconds % 60)) s of the demo needle drop (44.1 kHz 16-bit stereo) and"
echo "its conversion with no enhancement and Hi-Res on (88.2 kHz 24-bit)."
echo
echo "Compare view, one run (aurelith_review_bench):"
"$bench" "$source_wav" "$result_wav" | sed 's/^/  /'

times=()
peak=0
for ((i = 0; i < runs; i++)); do
    rm -f "$work/compare.png"
    if ! /usr/bin/time -f "%e %M" -o "$work/time.txt" "$cli" compare "$source_wav" "$result_wav" \
        --png "$work/compare.png" </dev/null >/dev/null 2>"$work/stderr.txt"; then
        cat "$work/stderr.txt" >&2
        echo "review.sh: compare --png failed" >&2
        exit 1
    fi
    read -r elapsed kib <"$work/time.txt"
    times+=("$elapsed")
    ((kib > peak)) && peak=$kib
done
median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo
echo "aurelith-cli compare --png (1600x900), end to end, median of $runs runs:"
awk -v s="$median" -v kib="$peak" -v audio="$audio_seconds" 'BEGIN {
    printf "  %-44s %8.2f s %8.0fx realtime %9.1f MiB peak\n", "compare --png", s, (s > 0) ? audio / s : 0, kib / 1024
}'
