#!/usr/bin/env bash
# Checks the installed manual page, desktop entry and AppStream metadata under an install prefix:
# man prints no warning, desktop-file-validate and appstreamcli accept them.
#   scripts/docs-check.sh PREFIX
set -euo pipefail
prefix=${1:?usage: scripts/docs-check.sh PREFIX}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
page=$prefix/share/man/man1/pivora.1.gz
[ -f "$page" ] || fail "$page is missing"
# gzip -9n: no file name and no time stamp in the header.
header=$(od -An -tx1 -N8 "$page" | tr -d ' \n')
[ "$header" = 1f8b080000000000 ] || fail "$page is not compressed with gzip -n: $header"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns about pivora(1): $warnings"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q -- '--json' ||
    fail "pivora(1) does not describe --json"
desktop-file-validate "$prefix/share/applications/pivora.desktop" ||
    fail "desktop-file-validate rejects pivora.desktop"
metainfo=$prefix/share/metainfo/org.lumenwright.pivora.metainfo.xml
appstreamcli validate --no-net "$metainfo" >/dev/null || {
    appstreamcli validate --no-net "$metainfo" >&2 || true
    fail "appstreamcli rejects $metainfo"
}
grep -q '<launchable type="desktop-id">pivora.desktop</launchable>' "$metainfo" ||
    fail "the metainfo does not launch pivora.desktop"
version=$("$prefix/bin/pivora" --version | awk '{print $2}')
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "Pivora $version" ||
    fail "pivora(1) is not the page of version $version"
echo "docs check passed"
