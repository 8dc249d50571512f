#!/usr/bin/env bash
# The whole program as a person uses it, on a real X server (Xvfb, no window manager) driven with
# xdotool: start on a folder of six photos, turn two by hand, Auto Rotate, confirm, wait for the
# task list to empty, quit through File/Exit; then check every file on disk and the settings.
#   scripts/e2e-x11.sh BUILD_DIR
# Keeps its screenshots in BUILD_DIR/e2e/. Exit status 77 when Xvfb or xdotool is missing.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
program="$build/app/pivora"
for tool in Xvfb xdotool import cjpeg djpeg jpegtran exiftool; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed" >&2
        exit 77
    fi
done
out="$build/e2e"
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
xvfb_pid=
pivora_pid=
cleanup() {
    [ -n "$pivora_pid" ] && kill "$pivora_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$out/pivora.log" ] && tail -20 "$out/pivora.log" >&2
    exit 1
}

# Six photos in load order: a Orientation 6, b 8, c 1, d no Exif, e 1, f no Exif. Their sizes turn
# perfectly (whole MCUs). e and f, turned by hand just before "Auto Rotate", are large enough that
# their turns are still queued or running when it decides (it counts them as pending).
photos="$work/photos"
mkdir -p "$photos" "$work/orig"
convert -size 6000x4000 xc:gray +noise Random ppm:- 2>/dev/null | cjpeg -quality 90 \
    >"$work/large.jpg" || fail "cannot make a large photo"
i=0
for spec in a:6 b:8 c:1 d:- e:1 f:-; do
    name=${spec%%:*}
    orientation=${spec#*:}
    i=$((i + 1))
    if [ "$name" = e ] || [ "$name" = f ]; then
        cp "$work/large.jpg" "$photos/$name.jpg"
    else
        convert -size 64x48 "plasma:fractal" -seed "$i" ppm:- 2>/dev/null |
            cjpeg -quality 90 >"$photos/$name.jpg" || fail "cannot make $name.jpg"
    fi
    if [ "$orientation" != - ]; then
        exiftool -q -n -overwrite_original "-Orientation=$orientation" "$photos/$name.jpg" ||
            fail "cannot tag $name.jpg"
    fi
    cp -p "$photos/$name.jpg" "$work/orig/$name.jpg"
done

# A display of our own, without a window manager; Xvfb picks a free display number and tells it.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"
xdotool getmouselocation >/dev/null 2>&1 || fail "Xvfb does not answer on $DISPLAY"

export XDG_CONFIG_HOME="$work/config"
export QT_QPA_PLATFORM=xcb
export QT_LOGGING_RULES="pivora.app.debug=true;pivora.mainwnd.debug=true;pivora.geometry.debug=true"
"$program" "$photos" >"$out/pivora.log" 2>&1 &
pivora_pid=$!

# Waits until the log holds a line matching $1 (extended regex), for at most $2 seconds.
wait_for_log() {
    for _ in $(seq $(($2 * 10))); do
        grep -Eq "$1" "$out/pivora.log" && return 0
        kill -0 "$pivora_pid" 2>/dev/null || fail "pivora ended early"
        sleep 0.1
    done
    fail "no log line matching '$1'"
}
geometry() { grep -E "pivora.geometry: $1 " "$out/pivora.log" | tail -1 | awk '{print $(NF - 3), $(NF - 2), $(NF - 1), $NF}'; }
centre() {
    read -r x y w h <<<"$(geometry "$1")"
    echo "$((x + w / 2)) $((y + h / 2))"
}

wait_for_log "pivora.geometry: cell 5 " 30
window=$(grep -E "pivora.geometry: window " "$out/pivora.log" | tail -1 | awk '{print $3}')
xdotool windowfocus --sync "$window"
title=$(xdotool getwindowname "$window")
[ "$title" = "photos - Pivora" ] || fail "title is '$title'"

# Right-click e (index 4), left-click f (index 5).
read -r x y <<<"$(centre "cell 4")"
xdotool mousemove --sync "$x" "$y" click 3
read -r x y <<<"$(centre "cell 5")"
xdotool mousemove --sync "$x" "$y" click 1
# "Auto Rotate": its summary is printed as it is shown.
read -r x y <<<"$(centre autoRotate)"
xdotool mousemove --sync "$x" "$y" click 1
wait_for_log "pivora.app: message: " 20
summary=$(grep "pivora.app: message: " "$out/pivora.log" | tail -1 | tr '\t' ' ')
expected="6 images considered 2 rotated based on camera orientation information 1 had orientation information indicating correct orientation 2 were skipped due to pending operation 1 were skipped due to lack of orientation information"
case "$summary" in
*"$expected"*) ;;
*) fail "summary: $summary" ;;
esac
sleep 0.5
import -window root "$out/summary.png" || true
# Confirm the summary box (titled "Pivora"); without a window manager it is focused by hand.
box=$(xdotool search --onlyvisible --name '^Pivora$' | tail -1)
[ -n "$box" ] || fail "no summary box on the screen"
xdotool windowfocus --sync "$box"
xdotool key --clearmodifiers Return

# The task list empties: the title counts the pending items down to 0.
for _ in $(seq 600); do
    title=$(xdotool getwindowname "$window" 2>/dev/null || true)
    [ "$title" = "0 items pending - Pivora" ] && break
    sleep 0.1
done
[ "$title" = "0 items pending - Pivora" ] || fail "title stays '$title'"
sleep 0.3
import -window root "$out/screenshot.png" || fail "no screenshot"

# File/Exit from the keyboard.
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers alt+f
sleep 0.3
xdotool key --clearmodifiers x
for _ in $(seq 100); do kill -0 "$pivora_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pivora_pid" 2>/dev/null; then fail "File/Exit did not end the program"; fi
wait "$pivora_pid" || fail "pivora exited with status $?"
pivora_pid=

# Every file on disk.
pixels() { djpeg -ppm "$1"; }
check_turned() { # name, jpegtran rotation
    jpegtran -perfect -rotate "$2" "$work/orig/$1.jpg" | djpeg -ppm >"$work/want.ppm" ||
        fail "jpegtran cannot turn $1"
    pixels "$photos/$1.jpg" >"$work/got.ppm"
    cmp -s "$work/want.ppm" "$work/got.ppm" || fail "$1.jpg is not turned by $2"
}
check_turned a 90
check_turned b 270
check_turned e 90
check_turned f 270
for name in a b e; do
    value=$(exiftool -s3 -n -Orientation "$photos/$name.jpg")
    [ "$value" = 1 ] || fail "$name.jpg has Orientation '$value'"
done
[ -z "$(exiftool -s3 -n -Orientation "$photos/f.jpg")" ] || fail "f.jpg got an Orientation tag"
for name in c d; do
    cmp -s "$work/orig/$name.jpg" "$photos/$name.jpg" || fail "$name.jpg changed"
done
settings="$XDG_CONFIG_HOME/Lumenwright/Pivora.conf"
[ -f "$settings" ] || fail "no settings file"
count=0
for key in HorzSpacing VertSpacing LeftMargin TopMargin RightMargin BottomMargin LeftPadding \
    TopPadding RightPadding BottomPadding MatteColor ShowFileName IncludeSubDirs Inplace ThumbSize \
    Filter RootPath DestPath; do
    grep -q "^$key=" "$settings" && count=$((count + 1))
done
[ "$count" = 18 ] || fail "the settings file holds $count of the eighteen values"
grep -q "^RootPath=$photos\$" "$settings" || fail "RootPath is not the folder"
echo "e2e passed; screenshots in $out"
