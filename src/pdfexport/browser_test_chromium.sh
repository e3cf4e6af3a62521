#!/bin/sh
# Test launcher of the real-browser export: Debian's chromium, with its sandbox switched off only
# when the tests run as root, where chromium refuses to start otherwise. The program itself never
# adds --no-sandbox.
if [ "$(id -u)" -eq 0 ]; then
  exec /usr/bin/chromium --no-sandbox "$@"
fi
exec /usr/bin/chromium "$@"
