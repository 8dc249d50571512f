#!/usr/bin/env bash
# Installs what the benchmarks need, makes the photo folder, builds a release build and runs every
# benchmark. Usage: scripts/bench.sh [folder] [count]   (defaults: /tmp/bench-photos, 40)
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-/tmp/bench-photos}
count=${2:-40}
PIVORA_EXTRA_PACKAGES="mate-backgrounds imagemagick" bash scripts/install-deps.sh
bash scripts/make-bench-photos.sh "$folder" "$count"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B build-rel "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIVORA_BUILD_TESTS=OFF
cmake --build build-rel -j "$(nproc)" --target pivora bench_thumbs bench_turn bench_batch bench_uistall bench_grid bench_packed bench_queue bench_bounded
echo "== thumbnails per second (beside djpeg -scale 1/8)"
build-rel/bench/bench_thumbs "$folder"
echo "== milliseconds per lossless 90 turn (beside jpegtran), flush reported separately"
build-rel/bench/bench_turn "$folder"
echo "== seconds per file: batch mode beside exiftran -ai and jhead -autorot"
build-rel/bench/bench_batch "$folder" "$count"
echo "== longest user-interface stall while loading and turning"
build-rel/bench/bench_uistall "$folder" 12
echo "== microseconds per queued turn for 2,500, 10,000 and 100,000 decided turns"
build-rel/bench/bench_queue 3
echo "== time and peak memory of a hostile multi-picture file and of a photo with 1 GB after it"
build-rel/bench/bench_bounded mpf
build-rel/bench/bench_bounded trailer 1024
echo "== the thumbnail grid with 20,000 Medium items"
build-rel/bench/bench_grid grid 20000
echo "== packed thumbnails: bytes, times and PSNR per codec"
bash scripts/make-big-folder.sh /tmp/big-folder 20000 200
build-rel/bench/bench_packed /tmp/big-folder-originals 200
echo "== resident memory after loading 20,000 photos at Large, Medium and Small"
for size in 2 1 0; do build-rel/bench/bench_grid load /tmp/big-folder "$size"; done
echo "== longest user-interface stall while scrolling 20,000 Large thumbnails"
build-rel/bench/bench_uistall scroll /tmp/big-folder 2 1000
