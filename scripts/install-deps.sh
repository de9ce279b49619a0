#!/usr/bin/env bash
# Brings every Debian package the build, the tests and the benchmarks use.
# Idempotent: when everything is present it only runs dpkg-query and
# locale -a.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  qtbase5-dev libqt5xml5 libqt5svg5-dev
  libgdal-dev libpng-dev libjpeg-dev libgeos-dev libshp-dev shapelib libtriangle-dev triangle-bin libexiv2-dev libproj-dev
  libeigen3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgeographiclib-dev libboost-graph-dev libboost-dev libmagickcore-6.q16-dev
  gdal-bin proj-bin geographiclib-tools imagemagick exiv2 libxml2-utils ghostscript
  fonts-dejavu-core locales
)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# A locale whose decimal separator is a comma, for the tests that files are
# written and read whatever the caller's locale.
ensure_test_locale() {
  if ! locale -a 2>/dev/null | grep -ix 'de_DE\.utf-\?8' >/dev/null; then
    $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  ensure_test_locale
  exit 0
fi

# Triangle lives in Debian's non-free component: enable it for the mirror the
# machine already uses (deb822 or one-line format), never for a new host.
enable_non_free() {
  local f=/etc/apt/sources.list.d/debian.sources
  if [ -f "$f" ] && ! grep -q 'non-free' "$f"; then
    # add non-free to the stanza(s) of the main archive, not the security one
    $SUDO awk '
      /^URIs:/ {uri=$0}
      /^Components:/ && uri !~ /security/ && $0 !~ /non-free/ {$0=$0" non-free"}
      /^$/ {uri=""}
      {print}' "$f" > /tmp/debian.sources.$$ && $SUDO cp /tmp/debian.sources.$$ "$f" && rm -f /tmp/debian.sources.$$
  fi
  if [ -f /etc/apt/sources.list ] && grep -qE '^deb .*debian' /etc/apt/sources.list \
     && ! grep -qE '^deb .* non-free( |$)' /etc/apt/sources.list; then
    $SUDO sed -i -E '/security/! s#^(deb [^ ]+ [^ ]+ .*main)(.*)$#\1\2 non-free#' /etc/apt/sources.list
  fi
}

enable_non_free
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_test_locale
