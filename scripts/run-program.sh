#!/usr/bin/env bash
# Installs what the project needs, builds it and starts the program with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh
exec ./build/cmd/belvaro/belvaro "$@"
