#!/usr/bin/env bash
# Starts the built program on the offscreen platform: it must answer --version, start its window
# on a folder of photos and stay up until it is told to stop.
set -euo pipefail
build=${1:-build}
export QT_QPA_PLATFORM=offscreen
timeout 60 "$build/app/pivora" --version
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
convert -size 64x48 gradient:red-blue "$folder/a.jpg" 2>/dev/null || printf 'not a photo' >"$folder/a.jpg"
XDG_CONFIG_HOME="$folder/config" "$build/app/pivora" "$folder" &
pid=$!
sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" || true
    echo "pivora did not stay up" >&2
    exit 1
fi
kill -TERM "$pid"
wait "$pid" || true
echo "pivora started and stopped"
