#!/usr/bin/env bash
# Builds the Debian package: installs what the build needs, builds a release (or brings an
# existing build tree up to date) and leaves exactly one pivora_VERSION_ARCH.deb in OUTDIR.
#   scripts/package.sh OUTDIR [BUILD_DIR]
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: scripts/package.sh OUTDIR [BUILD_DIR]" >&2
    exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
build=${2:-}
[ -z "$build" ] || build=$(cd "$build" && pwd)
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

if [ -z "$build" ]; then
    build=$PWD/build-package
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPIVORA_BUILD_TESTS=OFF -DPIVORA_BUILD_BENCH=OFF
fi
# A tree that is already built (CI's) has nothing left to do here; CPack strips what it packs.
cmake --build "$build" -j "$(nproc)"

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
(cd "$build" && cpack -G DEB -B "$staging" >"$staging/cpack.log") || {
    cat "$staging/cpack.log" >&2
    exit 1
}
rm -f "$out"/pivora_*.deb
shopt -s nullglob
debs=("$staging"/pivora_*.deb)
if [ ${#debs[@]} -ne 1 ]; then
    echo "package.sh: CPack made ${#debs[@]} packages, not one" >&2
    exit 1
fi
mv "${debs[0]}" "$out/"
echo "$out/$(basename "${debs[0]}")"
