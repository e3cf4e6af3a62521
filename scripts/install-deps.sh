#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run. Safe to run again.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh must run as root" >&2
  exit 1
fi

pkgs=(
  # toolchain
  build-essential g++ cmake lld ninja-build pkg-config git python3
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # test-only: HTML pages read back
  libxml2-dev
  # fuzzing (libFuzzer): clang 14 cannot compile libstdc++ 12's <expected>, clang 19 can
  clang-19 libclang-rt-19-dev
  # core libraries
  libfmt-dev libboost-dev libicu-dev libre2-dev nlohmann-json3-dev libssl-dev zlib1g-dev
  # HTML templates
  libkainjow-mustache-dev
  # documents and containers
  libqpdf-dev libpoppler-cpp-dev libzip-dev libgsf-1-dev
  # poppler's document and text device, which the page-text worker drives itself
  libpoppler-private-dev
  # rendering and images
  libcairo2-dev libfreetype-dev libpng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev libwebp-dev
  libqrencode-dev icc-profiles-free
  # characters the embedded fonts lack, found through fontconfig: an outline font with symbols
  # such as the pencil (U+270F) and the paperclip (U+1F4CE)
  libfontconfig-dev fonts-symbola
  # register, network, printing; the desktop's proxy settings through GIO
  libsqlite3-dev libcurl4-openssl-dev libssh-dev libcups2-dev libglib2.0-dev gsettings-desktop-schemas
  # tools used by tests; stress-ng keeps every core busy for the runs under load (scripts/under-load.sh)
  poppler-utils qpdf sqlite3 zbar-tools stress-ng
  # test-only: spreadsheets read back by LibreOffice Calc
  libreoffice-calc-nogui
  # the official invoice rules as a judge of written XRechnung (../shared/oracle/validate)
  default-jre-headless libsaxonhe-java libxml2-utils
  # PDF/A second opinion: PDFBox preflight; it needs activation and JAXB, which it does not pull in
  libpdfbox2-java libactivation-java libjaxb-api-java
  # test peer for mail: an SMTP server, certificates of the test's own CA
  python3-aiosmtpd openssl
  # test peer for printing: a cupsd of the test's own with the Generic PDF Printer description
  cups cups-filters
  # test peers for uploads, started by the tests on 127.0.0.1 (their system services stay off)
  nginx openssh-server python3-openssl python3-pyftpdlib tinyproxy vsftpd
  # the window (WebKit draws through Mesa), its loopback test host and the real-window tests
  libgtk-3-dev libwebkit2gtk-4.1-dev libcpp-httplib-dev libgl1-mesa-dri xdg-utils
  xvfb xauth xdotool dbus-daemon
  # a window manager on the real-window tests' own display, so windows can be maximised
  openbox
  # page tests: headless chromium driven by playwright-core from npm
  chromium nodejs
)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Server packages whose system service must neither start nor stay enabled: the tests start
# their own instances.
services=(nginx:nginx openssh-server:ssh tinyproxy:tinyproxy vsftpd:vsftpd)

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # A policy that refuses every service start while the packages install, unless one exists.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
    own_policy=1
  fi
  status=0
  apt-get install -y --no-install-recommends "${missing[@]}" || status=$?
  [ "$own_policy" -eq 1 ] && rm -f "$policy"
  [ "$status" -eq 0 ] || exit "$status"
  for entry in "${services[@]}"; do
    pkg=${entry%%:*} unit=${entry#*:}
    if printf '%s\n' "${missing[@]}" | grep -qx "$pkg" && command -v systemctl >/dev/null 2>&1; then
      systemctl disable "$unit" >/dev/null 2>&1 || true
    fi
  done
fi

# npm comes with NodeSource's nodejs; with Debian's nodejs it is a package of its own.
if ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends npm
fi
# playwright-core as pinned in the page tests' lock file; it drives the chromium above and
# downloads no browser of its own.
(cd "$(dirname "$0")/../src/render/pagetest" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
