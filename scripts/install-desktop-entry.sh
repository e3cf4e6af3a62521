#!/usr/bin/env bash
# Writes the built program's desktop entry and icon for the current user, so that the desktop lists
# Belvaro and offers it for documents:
#   scripts/install-desktop-entry.sh [program]     (default: build/cmd/belvaro/belvaro)
# The entry goes to $XDG_DATA_HOME/applications/belvaro.desktop (default ~/.local/share), the icon to
# the hicolor theme there. The comment is the program's description, in English and German.
set -euo pipefail
cd "$(dirname "$0")/.."

program=$(realpath -- "${1:-build/cmd/belvaro/belvaro}")
if [ ! -x "$program" ]; then
  echo "no program at $program" >&2
  exit 1
fi
comment_de='E-Rechnungen, Angebote und Lieferscheine lesbar machen, drucken und als PDF speichern'
comment_en=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1], encoding="utf-8"))[sys.argv[2]])' \
  src/i18n/locales/en.json "$comment_de")
# Exec quoting of desktop entries: the path in double quotes, with \ " ` $ escaped by a backslash
# (and that backslash doubled again, as every value's backslash is).
exec_path=$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\\\&/g')

data="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data/applications"
icons="$data/icons/hicolor/scalable/apps"
mkdir -p "$apps" "$icons"
install -m 0644 cmd/belvaro/frontend/icon.svg "$icons/belvaro.svg"
tmp=$(mktemp "$apps/.belvaro.desktop.XXXXXX")
cat > "$tmp" <<EOF
[Desktop Entry]
Type=Application
Version=1.5
Name=Belvaro
Comment=$comment_en
Comment[de]=$comment_de
Exec="$exec_path" %F
Icon=belvaro
Terminal=false
Categories=Office;Finance;
MimeType=application/xml;text/xml;application/pdf;application/zip;message/rfc822;application/vnd.ms-outlook;
EOF
chmod 0644 "$tmp"
mv -f "$tmp" "$apps/belvaro.desktop"
echo "$apps/belvaro.desktop"
