#!/usr/bin/env bash
# Runs every test of a build made by scripts/build.sh (pass --sanitize for the sanitizer build).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
if [ "${1:-}" = "--sanitize" ]; then preset=asan; fi

# The page tests drive Chromium through playwright-core from npm.
if [ ! -d src/render/pagetest/node_modules ]; then
  (cd src/render/pagetest && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
ctest --preset "$preset" -j "$(nproc)"
