#!/usr/bin/env bash
# Installs what the project needs, builds it and runs all tests. Needs root for the install step.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh "$@"
bash scripts/test.sh "$@"
