#!/usr/bin/env bash
# The desktop entry written for a program whose path holds a blank and a dollar sign: the English
# and German comment, the quoted Exec line and the icon, in the XDG data folder given.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/mein Ordner"
program="$tmp/mein Ordner/bel\$varo"
printf '#!/bin/sh\n' > "$program"
chmod +x "$program"

out=$(XDG_DATA_HOME="$tmp/data" "$here/install-desktop-entry.sh" "$program")
entry="$tmp/data/applications/belvaro.desktop"
[ "$out" = "$entry" ] || { echo "reported $out"; exit 1; }
expect() {
  grep -qxF -- "$1" "$entry" || { echo "missing line: $1"; cat "$entry"; exit 1; }
}
expect '[Desktop Entry]'
expect 'Name=Belvaro'
expect 'Comment=Make e-invoices, quotations and delivery notes readable, print them and save them as PDF'
expect 'Comment[de]=E-Rechnungen, Angebote und Lieferscheine lesbar machen, drucken und als PDF speichern'
expect "Exec=\"$tmp/mein Ordner/bel\\\\\$varo\" %F"
[ -f "$tmp/data/icons/hicolor/scalable/apps/belvaro.svg" ] || { echo "no icon"; exit 1; }
# A second run replaces the entry and leaves no temporary file.
XDG_DATA_HOME="$tmp/data" "$here/install-desktop-entry.sh" "$program" > /dev/null
[ "$(ls -A "$tmp/data/applications")" = "belvaro.desktop" ] || { ls -A "$tmp/data/applications"; exit 1; }
# No program: an error and nothing written.
if XDG_DATA_HOME="$tmp/none" "$here/install-desktop-entry.sh" "$tmp/fehlt" 2>/dev/null; then echo "no error"; exit 1; fi
[ ! -e "$tmp/none" ] || { echo "wrote without a program"; exit 1; }
echo ok
