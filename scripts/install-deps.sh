#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run. Safe to run again.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh must run as root" >&2
  exit 1
fi

pkgs=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git python3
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
  # rendering and images
  libcairo2-dev libfreetype-dev libpng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev libwebp-dev
  libqrencode-dev icc-profiles-free
  # register, network, printing
  libsqlite3-dev libcurl4-openssl-dev libssh-dev libcups2-dev
  # tools used by tests
  poppler-utils qpdf sqlite3 zbar-tools
  # the official invoice rules as a judge of written XRechnung (../shared/oracle/validate)
  default-jre-headless libsaxonhe-java libxml2-utils
  # test peer for printing: a cupsd of the test's own with the Generic PDF Printer description
  cups cups-filters
  # page tests: headless chromium driven by playwright-core from npm
  chromium nodejs
)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# npm comes with NodeSource's nodejs; with Debian's nodejs it is a package of its own.
if ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends npm
fi
# playwright-core as pinned in the page tests' lock file; it drives the chromium above and
# downloads no browser of its own.
(cd "$(dirname "$0")/../src/render/pagetest" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
