#!/usr/bin/env bash
# Generates the benchmark folder: camera-like 6000x4000 JPEGs with Exif and a 160x120 stored
# thumbnail, made from the real photographs of Debian's mate-backgrounds package (scaled up,
# noise added so the entropy is a sensor's), Exif written with exiftool.
# Usage: scripts/make-bench-photos.sh [folder] [count]   (defaults: bench-photos, 40)
# Files that already exist are kept, so a second run is quick.
set -euo pipefail

out=${1:-bench-photos}
count=${2:-40}
sources_dir=/usr/share/backgrounds/mate/nature

need=()
[ -d "$sources_dir" ] || need+=(mate-backgrounds)
command -v convert >/dev/null || need+=(imagemagick)
command -v exiftool >/dev/null || need+=(libimage-exiftool-perl)
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${need[*]} (install them as root)" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

mapfile -t sources < <(find "$sources_dir" -maxdepth 1 -name '*.jpg' | sort)
if [ ${#sources[@]} -eq 0 ]; then
    echo "No photographs found in $sources_dir" >&2
    exit 1
fi

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for ((i = 0; i < count; i++)); do
    name=$(printf 'IMG_%04d.JPG' $((i + 1)))
    dest="$out/$name"
    [ -s "$dest" ] && continue
    src=${sources[i % ${#sources[@]}]}
    # Each pass over the sources mirrors the picture differently and uses a new noise seed, so no
    # two files are alike.
    case $(((i / ${#sources[@]}) % 4)) in
        0) mirror=() ;;
        1) mirror=(-flop) ;;
        2) mirror=(-flip) ;;
        *) mirror=(-flip -flop) ;;
    esac
    convert "$src" "${mirror[@]}" -resize '6000x4000^' -gravity center -extent 6000x4000 \
        -seed $((i + 1)) -attenuate 0.4 +noise Gaussian \
        -sampling-factor 2x2 -quality 92 -strip "$work/main.jpg"
    # Cameras put their 3:2 picture into a 160x120 frame with black bars.
    convert "$work/main.jpg" -resize 160x120 -background black -gravity center \
        -extent 160x120 -sampling-factor 2x1 -quality 85 -strip "$work/thumb.jpg"
    exiftool -q -overwrite_original \
        -Make=Pivora -Model="Bench Camera" -Orientation#=1 \
        -XResolution=300 -YResolution=300 -ResolutionUnit=inches \
        -DateTimeOriginal="2024:06:01 12:00:$(printf '%02d' $((i % 60)))" \
        -ExifImageWidth=6000 -ExifImageHeight=4000 \
        "-ThumbnailImage<=$work/thumb.jpg" "$work/main.jpg"
    mv "$work/main.jpg" "$dest"
    echo "$dest"
done
