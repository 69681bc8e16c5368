#!/usr/bin/env bash
# Installs the Debian packages this project needs, in two sets.
# Usage: scripts/setup.sh [run|tests]
#   run (the default)  what building the instrument and running it need
#   tests              that, and what the tests, benchmarks, sanitizer and fuzz builds need
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

RUN_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # the framework and the codecs its Debian package leaves to the system
  juce-modules-source libflac-dev libvorbis-dev libogg-dev libmpg123-dev libpng-dev libjpeg-dev zlib1g-dev
  libcurl4-openssl-dev
  # what the framework's Linux GUI and audio code include
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
  libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libgl-dev
  # the web view helper
  libwebkit2gtk-4.1-dev libgtk-3-dev
)

TEST_PACKAGES=(
  # test and benchmark libraries, MP3 fixtures; clang and its runtime for the fuzzer
  libgtest-dev libgmock-dev libbenchmark-dev libmp3lame-dev clang libclang-rt-14-dev valgrind
  # virtual display, X input, screenshots and text recognition of the end-to-end tests
  xvfb matchbox-window-manager openbox xdotool imagemagick x11-utils tesseract-ocr
  # the only fonts the page and end-to-end tests draw with (tests/fonts.conf)
  fonts-dejavu-core
  # the page tests' browser; a second VST3 host
  chromium
  ardour
)

case "${1:-run}" in
  run)   wanted=("${RUN_PACKAGES[@]}") ;;
  tests) wanted=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *)     echo "usage: $0 [run|tests]" >&2; exit 2 ;;
esac

# One query for the whole list; a package dpkg has never seen is simply not printed.
declare -A installed=()
while read -r name status; do
  [ "$status" = "ii" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${wanted[@]}" 2>/dev/null || true)

missing=()
for p in "${wanted[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

# The machine image brings Node.js with npm for the page tests; install Debian's where neither is there.
if [ "${1:-run}" = tests ] && ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
