#!/usr/bin/env bash
# What the open interface costs while idle: runs the idle benchmark of a tree built with
# -DTAVRIN_BENCH=ON (build/ unless TAVRIN_BUILD names another) on a private 1280x800 virtual display
# under openbox, which minimises windows and has workspaces. Extra arguments go to the benchmark,
# for example --benchmark_filter=shownIdle.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVRIN_BUILD:-$root/build}"
TAVRIN_DISPLAY_WM=openbox TAVRIN_DISPLAY_SCREEN="${TAVRIN_DISPLAY_SCREEN:-1280x800}" \
  exec bash "$root/scripts/with-display.sh" "$build/bench/idle_bench" "$@"
