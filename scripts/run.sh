#!/usr/bin/env bash
# Installs what the build needs, builds Pivora and starts it, optionally on a folder or a JPEG.
#   scripts/run.sh [FOLDER_OR_FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIVORA_BUILD_TESTS=OFF "${generator[@]}"
cmake --build build -j "$(nproc)" --target pivora
exec build/app/pivora "$@"
