#!/usr/bin/env bash
# Configures and builds the project with Ninja on all cores.
#   scripts/build.sh             release-with-debug-info build in build/
#   scripts/build.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/build.sh --tsan      ThreadSanitizer build in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
if [ "${1:-}" = "--sanitize" ]; then preset=asan; fi
if [ "${1:-}" = "--tsan" ]; then preset=tsan; fi

cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
