#!/usr/bin/env bash
# Builds the JPEG metadata fuzzer with clang in build-fuzz and runs it; non-zero on a finding.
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
ninja -C "$build" fuzz_lwijpg

# New inputs go into the working corpus; the committed seeds stay as they are.
corpus=$build/fuzz-corpus
artifacts=$build/fuzz-artifacts
mkdir -p "$corpus" "$artifacts"
"$build/lw_lib/fuzz/fuzz_lwijpg" -max_total_time="$seconds" -print_final_stats=1 \
    -dict=lw_lib/fuzz/jpeg.dict -artifact_prefix="$artifacts/" "$corpus" lw_lib/fuzz/seeds
