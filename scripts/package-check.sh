#!/usr/bin/env bash
# Checks a built Debian package as root on this machine: its dependencies and files, lintian, an
# install with apt, the installed program (a batch turn checked against jpegtran -perfect, the
# crash log kept out of /usr), its manual page, desktop entry and metainfo, and a purge that
# leaves nothing behind.
#   scripts/package-check.sh PIVORA_DEB
set -euo pipefail
deb=$(realpath "${1:?usage: scripts/package-check.sh PIVORA_DEB}")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
cleanup() {
    dpkg-query -W pivora >/dev/null 2>&1 && apt-get purge -y -qq pivora >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[ "$(id -u)" = 0 ] || fail "needs root: it installs the package"

echo "-- control fields"
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$(basename "$deb")" = "pivora_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Section)" = graphics ] || fail "section $(dpkg-deb -f "$deb" Section)"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(echo "$depends" | tr ',' '\n' | sed 's/(.*)//; s/ //g' | sort | tr '\n' ' ')
expected_depends="libc6 libgcc-s1 libjpeg62-turbo libqt6core6 libqt6gui6 libqt6widgets6 \
libstdc++6 libturbojpeg0 qt6-qpa-plugins "
[ "$names" = "$expected_depends" ] || fail "Depends names '$names', expected '$expected_depends'"

echo "-- files"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort >"$work/files"
sort >"$work/expected" <<'LIST'
/usr/bin/pivora
/usr/lib/pivora/liblwusr.so
/usr/share/applications/pivora.desktop
/usr/share/doc/pivora/changelog.Debian.gz
/usr/share/doc/pivora/copyright
/usr/share/icons/hicolor/128x128/apps/pivora.png
/usr/share/icons/hicolor/16x16/apps/pivora.png
/usr/share/icons/hicolor/256x256/apps/pivora.png
/usr/share/icons/hicolor/32x32/apps/pivora.png
/usr/share/icons/hicolor/48x48/apps/pivora.png
/usr/share/icons/hicolor/64x64/apps/pivora.png
/usr/share/icons/hicolor/scalable/apps/pivora.svg
/usr/share/lintian/overrides/pivora
/usr/share/man/man1/pivora.1.gz
/usr/share/metainfo/org.lumenwright.pivora.metainfo.xml
/usr/share/pivora/help/pivora-batch.html
/usr/share/pivora/help/pivora-files.html
/usr/share/pivora/help/pivora-grid.html
/usr/share/pivora/help/pivora-index.html
/usr/share/pivora/help/pivora-tasks.html
/usr/share/pivora/help/pivora.chm
LIST
diff -u "$work/expected" "$work/files" || fail "the package's files differ from the list"
dpkg-deb -x "$deb" "$work/root"
changelog_version=$(zcat "$work/root/usr/share/doc/pivora/changelog.Debian.gz" |
    dpkg-parsechangelog -l - -S Version)
[ "$changelog_version" = "$version" ] ||
    fail "changelog.Debian.gz is at $changelog_version, the package at $version"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$work/root/usr/share/doc/pivora/copyright" || fail "copyright is not machine-readable"

echo "-- lintian"
status=0
lintian --fail-on error --info "$deb" >"$work/lintian" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian" || echo "lintian: no errors, no warnings"
[ $status = 0 ] || fail "lintian reports errors"

echo "-- install"
dpkg-query -W pivora >/dev/null 2>&1 && apt-get purge -y -qq pivora >/dev/null
# What existed before the install may stay after the purge; nothing else may.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' |
    while read -r path; do [ -e "$path" ] && echo "$path"; done >"$work/before" || true
apt_install() { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1; }
apt_install || { apt-get update -qq && apt_install; } || {
    cat "$work/apt.log" >&2
    fail "apt cannot install the package"
}
dpkg -L pivora >"$work/listed"

echo "-- the installed program"
[ "$(command -v pivora)" = /usr/bin/pivora ] || fail "pivora is not /usr/bin/pivora"
[ "$(pivora --version)" = "pivora ${version%-*}" ] || fail "pivora --version: $(pivora --version)"
[ "$(ldd /usr/bin/pivora | awk '/liblwusr.so/ {print $3}')" = /usr/bin/../lib/pivora/liblwusr.so ] ||
    fail "liblwusr.so is not found in /usr/lib/pivora"
# The window, offscreen, finds the installed help.
mkdir -p "$work/photos" "$work/state"
HOME="$work" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
    QT_LOGGING_RULES="pivora.app.debug=true;pivora.mainwnd.debug=true" \
    timeout 60 pivora "$work/photos" >"$work/window.log" 2>&1 &
pid=$!
for _ in $(seq 300); do
    grep -q "load finished" "$work/window.log" && break
    sleep 0.1
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
grep -q "load finished" "$work/window.log" || fail "the installed program did not show its window"
grep -q "pivora.app: help: /usr/share/pivora/help/pivora-index.html" "$work/window.log" ||
    fail "the help is not found in /usr/share/pivora/help: $(grep 'help:' "$work/window.log")"
# A photo whose Orientation asks for 90 degrees, turned by the batch mode and by jpegtran.
{
    printf 'P6\n64 48\n255\n'
    head -c $((64 * 48 * 3)) /dev/urandom
} | cjpeg -quality 90 >"$work/photos/p.jpg"
exiftool -q -n -overwrite_original -Orientation=6 "$work/photos/p.jpg"
jpegtran -perfect -rotate 90 "$work/photos/p.jpg" | djpeg -ppm >"$work/want.ppm"
(cd "$work" && HOME="$work" XDG_STATE_HOME="$work/state" \
    pivora --auto-rotate --json "$work/photos" >"$work/report") || fail "pivora --auto-rotate failed"
cat "$work/report"
grep -q '"action":"turned","angle":90,.*"kind":"lossless"' "$work/report" ||
    fail "the report does not say turned by 90"
grep -q '"exit":0' "$work/report" || fail "the report's exit status"
djpeg -ppm "$work/photos/p.jpg" | cmp -s - "$work/want.ppm" ||
    fail "the turned photo differs from jpegtran -perfect -rotate 90"
[ "$(exiftool -s3 -n -Orientation "$work/photos/p.jpg")" = 1 ] || fail "Orientation is not 1"
# A fault in the installed program, run as root (who may write /usr/bin): the crash log goes to
# the state folder, not beside the program.
exiftool -q -n -overwrite_original -Orientation=6 "$work/photos/p.jpg"
HOME="$work" XDG_STATE_HOME="$work/state" PIVORA_BATCH_HOLD_AFTER_SCAN="$work/go" \
    pivora --auto-rotate "$work/photos" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 600); do
    [ -e "$work/go.scanned" ] && break
    sleep 0.1
done
[ -e "$work/go.scanned" ] || fail "the batch did not scan the folder"
kill -SEGV "$pid"
wait "$pid" 2>/dev/null && fail "pivora survived SIGSEGV"
grep -q '^Build: Build_' "$work/state/Pivora/pivora.log" || fail "no crash log in the state folder"
[ ! -e /usr/bin/pivora.log ] || fail "the crash log was written beside the program"

echo "-- documentation"
bash "$here/docs-check.sh" /usr
[ "$(man -w pivora)" = /usr/share/man/man1/pivora.1.gz ] || fail "man does not find pivora(1)"

echo "-- purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq pivora >/dev/null
left=0
while read -r path; do
    [ "$path" = /. ] && continue
    if [ -e "$path" ] && ! grep -qxF "$path" "$work/before"; then
        echo "left after the purge: $path" >&2
        left=1
    fi
done <"$work/listed"
[ $left = 0 ] || fail "the purge left files behind"
echo "package check passed: $(basename "$deb")"
