#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and run Pivora (run as root).
set -euo pipefail
packages=(
    cmake ninja-build g++ pkg-config clang libclang-rt-14-dev clang-format
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libturbojpeg0-dev libjpeg62-turbo-dev libjpeg-turbo-progs
    libimage-exiftool-perl exiftran jhead xvfb xauth
    fp-utils xdotool imagemagick
    lintian desktop-file-utils man-db dpkg-dev appstream
)
if [ -n "${PIVORA_EXTRA_PACKAGES:-}" ]; then
    read -r -a extra <<<"$PIVORA_EXTRA_PACKAGES"
    packages+=("${extra[@]}")
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
