#!/usr/bin/env bash
# Starts the built program on the offscreen platform: it must answer --version, start its window
# on a folder holding one photo, show that photo's thumbnail and the folder's event log line, and
# stay up until it is told to stop.
set -euo pipefail
build=${1:-build}
export QT_QPA_PLATFORM=offscreen
timeout 60 "$build/app/pivora" --version
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
# A real photo: a 64x48 gradient as a binary PPM, compressed by cjpeg.
{
    printf 'P6\n64 48\n255\n'
    for ((y = 0; y < 48; ++y)); do
        for ((x = 0; x < 64; ++x)); do
            printf "\\x$(printf %02x $((x * 4)))\\x$(printf %02x $((y * 5)))\\x80"
        done
    done
} >"$folder/a.ppm"
cjpeg -quality 90 "$folder/a.ppm" >"$folder/a.jpg"
rm "$folder/a.ppm"
log="$folder/trace.log"
# The document traces what the window shows at info level.
QT_LOGGING_RULES="pivora.document.info=true" XDG_CONFIG_HOME="$folder/config" \
    "$build/app/pivora" "$folder" 2>"$log" &
pid=$!
shown=0
for ((i = 0; i < 300; ++i)); do
    if grep -qF "image added: $folder/a.jpg" "$log" \
        && grep -qF "event log: Opening folder $folder" "$log"; then
        shown=1
        break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" || true
    cat "$log" >&2
    echo "pivora did not stay up" >&2
    exit 1
fi
kill -TERM "$pid"
wait "$pid" || true
if [[ $shown != 1 ]]; then
    cat "$log" >&2
    echo "pivora did not show the photo of $folder" >&2
    exit 1
fi
echo "pivora showed the photo and stopped"
