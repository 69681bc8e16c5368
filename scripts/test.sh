#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"

bash "$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)" --timeout 600

# The page in headless Chromium: playwright-core pinned by the lock file, node's test runner.
(cd "$root/tests/page" && npm ci --no-audit --no-fund --loglevel=error && node --test)

# The engine under the address and undefined-behaviour sanitizers, and loads while playing under
# the thread sanitizer, each in a build tree of its own.
bash "$root/scripts/sanitize.sh"
bash "$root/scripts/tsan.sh"
