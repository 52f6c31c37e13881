#!/usr/bin/env bash
# Starts the desktop application on a virtual X server with fresh settings, lets it run for a few seconds
# and fails when it exits early or writes anything to standard error (Qt prints its warnings there).
#
#   tests/gui/start_under_xvfb.sh APP [SCREENSHOT.png]   also saves a screenshot when asked (needs xwd)
set -euo pipefail

app=$1
screenshot=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$work/runtime"

xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    "$1" 2>"$2/stderr.txt" &
    pid=$!
    sleep 4
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid" && status=0 || status=$?
        echo "the application exited early with status $status" >"$2/early.txt"
        exit 0
    fi
    if [ -n "$3" ]; then
        xwd -root -silent >"$2/screen.xwd"
    fi
    kill "$pid"
    wait "$pid" || true
' start "$app" "$work" "$screenshot"

if [ -f "$work/early.txt" ]; then
    cat "$work/early.txt" "$work/stderr.txt" >&2
    exit 1
fi
if [ -s "$work/stderr.txt" ]; then
    echo "the application wrote to standard error:" >&2
    cat "$work/stderr.txt" >&2
    exit 1
fi
if [ -n "$screenshot" ]; then
    ffmpeg -loglevel error -y -i "$work/screen.xwd" "$screenshot"
fi
echo "the window started cleanly"
