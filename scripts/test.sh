#!/usr/bin/env bash
# Runs every test of a build made by scripts/build.sh (pass --sanitize for the sanitizer build).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
if [ "${1:-}" = "--sanitize" ]; then preset=asan; fi

ctest --preset "$preset" -j "$(nproc)"
