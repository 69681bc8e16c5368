#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" tests

# Tests and benchmarks switched on whatever an earlier configure of this tree chose (the start
# command configures it without them); finding no test is a failure, never a pass.
bash "$root/scripts/build.sh" "$root/build" -DTAVRIN_TESTS=ON -DTAVRIN_BENCH=ON
ctest --test-dir "$root/build" --output-on-failure --no-tests=error -j "$(nproc)" --timeout 600

# The engine and effects tests again under the address and undefined-behaviour sanitizers.
bash "$root/scripts/sanitize.sh" address "$root/build-sanitize"

# The byte loader under libFuzzer for a bounded minute, in its own clang build tree
# (only the fuzz target is built there); new inputs go to the tree, never to the seed corpus. An
# input that takes more than a few seconds is a fault like a crash: every file must load or be
# refused in about a good file's time. Leaks inside system libraries named in lsan.supp are not
# ours to mend.
TAVRIN_TARGETS=sample_bytes_fuzzer bash "$root/scripts/build.sh" "$root/build-fuzz" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAVRIN_FUZZ=ON -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=OFF
mkdir -p "$root/build-fuzz/corpus"
(cd "$root/build-fuzz" && LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp" ./fuzz/sample_bytes_fuzzer -max_total_time=60 -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
   corpus "$root/fuzz/corpus" > fuzz.log 2>&1) || { tail -60 "$root/build-fuzz/fuzz.log"; exit 1; }
grep -E "^Done [0-9]+ runs" "$root/build-fuzz/fuzz.log"

# Loads on the message thread while another thread renders, under the thread sanitizer.
bash "$root/scripts/sanitize.sh" thread "$root/build-tsan"

# The page in headless Chromium: playwright-core pinned by the lock file, node's test runner.
(cd "$root/tests/page" && npm ci --no-audit --no-fund --loglevel=error && node --test)
