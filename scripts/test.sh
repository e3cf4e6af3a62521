#!/usr/bin/env bash
# Runs the tests of a build made by scripts/build.sh: every test, or with --sanitize every test of
# the sanitizer build, or with --tsan every test labelled "threads" (those that start threads) of
# the ThreadSanitizer build. The sanitizer builds give their page tests BLV_TEST_SLOWDOWN, which
# widens the ceilings of their waits; no test is ever run again after a failure.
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
