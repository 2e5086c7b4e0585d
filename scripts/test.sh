#!/usr/bin/env bash
# Builds Pavoline and runs every test through CTest.
# Usage: scripts/test.sh [PRESET] [extra ctest arguments]
#   PRESET is default (the normal build), asan (ASan + UBSan) or tsan (ThreadSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-default}
shift || true

scripts/install-deps.sh

jobs=$(nproc)
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs" "$@"
