#!/usr/bin/env bash
# Makes the big-folder benchmark tree: a few hundred distinct 800x600 photographs (every fourth
# one portrait) cut from the real pictures of Debian's mate-backgrounds package, then copied into
# subfolders of 500 until the tree holds the count asked for. Copies, not links: the folder load
# reads a file reached twice by its inode only once.
# Usage: scripts/make-big-folder.sh [folder] [count] [distinct]
#        (defaults: /tmp/big-folder, 20000, 200). Files that already exist are kept.
set -euo pipefail

out=${1:-/tmp/big-folder}
count=${2:-20000}
distinct=${3:-200}
sources_dir=/usr/share/backgrounds/mate

need=()
[ -d "$sources_dir" ] || need+=(mate-backgrounds)
command -v convert >/dev/null || need+=(imagemagick)
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${need[*]} (install them as root)" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

mapfile -t sources < <(find "$sources_dir" -name '*.jpg' | sort)
if [ ${#sources[@]} -eq 0 ]; then
    echo "No photographs found in $sources_dir" >&2
    exit 1
fi

originals="${out%/}-originals" # beside the tree, so a load of it never sees them
mkdir -p "$originals"
gravities=(Center NorthWest NorthEast SouthWest SouthEast North South East West)
for ((i = 0; i < distinct; i++)); do
    dest=$(printf '%s/P%04d.jpg' "$originals" "$i")
    [ -s "$dest" ] && continue
    src=${sources[i % ${#sources[@]}]}
    pass=$((i / ${#sources[@]}))
    # Each pass over the sources cuts another part at another zoom and mirrors every other one.
    size=800x600
    ((i % 4 == 3)) && size=600x800
    zoom=$((100 + 15 * pass))
    mirror=()
    ((pass % 2)) && mirror=(-flop)
    # Decoded at a reduced scale already: the largest zoom needs no more than twice the output.
    convert -define jpeg:size=2000x2000 "$src" -resize "$((8 * zoom))x$((8 * zoom))^" \
        -gravity "${gravities[pass % 9]}" -extent "$size" "${mirror[@]}" -sampling-factor 2x2 -quality 88 -strip "$dest"
done

for ((i = 0; i < count; i++)); do
    printf -v folder '%s/%03d' "$out" $((i / 500))
    printf -v dest '%s/IMG_%05d.jpg' "$folder" "$i"
    [ -s "$dest" ] && continue
    ((i % 500 == 0)) && mkdir -p "$folder"
    printf -v src '%s/P%04d.jpg' "$originals" $((i % distinct))
    cp "$src" "$dest"
done
echo "$out: $count photographs, $distinct distinct"
