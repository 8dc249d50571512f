#!/usr/bin/env bash
# Builds the fuzzers with clang in build-fuzz and runs each for SECONDS: the JPEG metadata code,
# the turn's parsing and re-encoding, then what follows a turn (Exif and XMP dimensions and
# orientation, the multi-picture index and its pictures). Non-zero on a finding.
#   scripts/fuzz.sh [SECONDS]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
cc=clang
cxx=clang++
command -v "$cxx" >/dev/null || { cc=clang-14; cxx=clang++-14; }

CC=$cc CXX=$cxx cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPIVORA_FUZZ=ON -DPIVORA_BUILD_TESTS=OFF -DPIVORA_BUILD_BENCH=OFF
ninja -C "$build" -j2 fuzz_lwijpg fuzz_lwxform fuzz_lwxform_meta

# New inputs go into a working corpus per target; the committed seeds stay as they are.
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
for target in fuzz_lwijpg fuzz_lwxform fuzz_lwxform_meta; do
    corpus=$build/fuzz-corpus-$target
    mkdir -p "$corpus"
    "$build/lw_lib/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -rss_limit_mb=2048 -timeout=20 -dict=lw_lib/fuzz/jpeg.dict \
        -artifact_prefix="$artifacts/$target-" "$corpus" lw_lib/fuzz/seeds
done
