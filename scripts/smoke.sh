#!/usr/bin/env bash
# Starts the built program on the offscreen platform and checks that it quits cleanly.
set -euo pipefail
build=${1:-build}
QT_QPA_PLATFORM=offscreen timeout 60 "$build/app/pivora" --version
