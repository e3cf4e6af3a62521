#!/usr/bin/env bash
# Installs what the project needs, builds it and runs the program. Without arguments it shows
# testdata/cii/rich_invoice.xml in the window until the window is closed; arguments replace the
# file (for example "version"). Without DISPLAY and WAYLAND_DISPLAY the window runs on a virtual
# X server, its title is printed once the document shows, and it runs until stopped.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh
program=./build/cmd/belvaro/belvaro
if [ $# -eq 0 ]; then set -- testdata/cii/rich_invoice.xml; fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then exec "$program" "$@"; fi

echo "No DISPLAY or WAYLAND_DISPLAY: running on a virtual X server (xvfb-run -a); stop with Ctrl-C." >&2
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
log="${BLV_DATA:-${XDG_CONFIG_HOME:-$HOME/.config}/Belvaro}/belvaro.log"
exec xvfb-run -a bash -c '
  log=$1; shift
  "$@" & pid=$!
  shown=
  for _ in $(seq 120); do
    kill -0 "$pid" 2>/dev/null || break
    if title=$(xdotool search --onlyvisible --name " – Belvaro$" getwindowname 2>/dev/null); then
      echo "Window: $title"; shown=1; break
    fi
    sleep 0.5
  done
  if [ -z "$shown" ] && kill -0 "$pid" 2>/dev/null; then
    echo "No document in the window after 60 s; the last lines of $log:" >&2
    tail -n 20 "$log" >&2 || true
  fi
  wait "$pid"' run-program "$log" "$program" "$@"
