#!/usr/bin/env bash
# Runs the tests of a build made by scripts/build.sh: every test, or with --sanitize every test of
# the sanitizer build, or with --tsan the concurrency and parallel-save tests of the
# ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
if [ "${1:-}" = "--sanitize" ]; then preset=asan; fi
if [ "${1:-}" = "--tsan" ]; then preset=tsan; fi

# The page tests drive Chromium through playwright-core from npm.
if [ ! -d src/render/pagetest/node_modules ]; then
  (cd src/render/pagetest && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
ctest --preset "$preset" -j "$(nproc)"
