#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh [build-dir] [extra cmake args...]
# Targets to build can be named in TAVRIN_TARGETS (space separated); default is everything.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build}"
shift || true

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Share compiled objects between checkouts of this project that sit side by side.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}"
export CCACHE_NOHASHDIR=true
jobs="${TAVRIN_JOBS:-$(nproc)}"

cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
if [ -n "${TAVRIN_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "$jobs" --target $TAVRIN_TARGETS
else
  cmake --build "$dir" -j "$jobs"
fi
