#!/usr/bin/env bash
# Install what is missing, build a release build (assertions stay on) and run
# the game from the repository root, where it finds assets/.  Arguments go to
# the game, e.g.: scripts/play.sh --window 1024x768
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELK_TESTS=OFF -DVELK_BENCHMARKS=OFF >/dev/null
cmake --build build/release --target murv
exec build/release/src/murv "$@"
