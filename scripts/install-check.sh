#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks that the installed program starts from
# there and finds its library, its help and its icon.
#   scripts/install-check.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/pivora lib/pivora/liblwusr.so share/pivora/help/pivora.chm \
    share/pivora/help/pivora-index.html share/applications/pivora.desktop \
    share/icons/hicolor/scalable/apps/pivora.svg share/icons/hicolor/48x48/apps/pivora.png \
    share/icons/hicolor/256x256/apps/pivora.png share/man/man1/pivora.1.gz \
    share/metainfo/org.lumenwright.pivora.metainfo.xml share/doc/pivora/copyright; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
runpath=$(readelf -d "$prefix/bin/pivora" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../lib/pivora' ] || fail "RUNPATH is '$runpath'"
# The installed program loads the installed library, not the build tree's.
library=$(ldd "$prefix/bin/pivora" | awk '/liblwusr.so/ {print $3}')
[ "$library" = "$prefix/bin/../lib/pivora/liblwusr.so" ] || fail "liblwusr.so found at '$library'"
"$prefix/bin/pivora" --version >/dev/null || fail "the installed program does not start"
grep -q '^Exec=pivora %f$' "$prefix/share/applications/pivora.desktop" || fail "desktop entry"
grep -q '^Icon=pivora$' "$prefix/share/applications/pivora.desktop" || fail "desktop entry icon"
bash "$(dirname "$0")/docs-check.sh" "$prefix" >/dev/null

# Started from another folder, with a help file of that name there, it finds the installed help.
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
touch "$work/pivora-index.html" "$work/pivora.chm"
(
    cd "$work"
    XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
        QT_LOGGING_RULES="pivora.app.debug=true;pivora.mainwnd.debug=true" \
        timeout 60 "$prefix/bin/pivora" "$work" >"$work/log" 2>&1 &
    pid=$!
    for _ in $(seq 300); do
        grep -q "load finished" "$work/log" && break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
)
grep -q "pivora.app: help: $prefix/share/pivora/help/pivora-index.html" "$work/log" ||
    fail "the help is not found in the install: $(grep 'help:' "$work/log")"
grep -q "load finished" "$work/log" || fail "the installed program did not show its window"
echo "install check passed"
