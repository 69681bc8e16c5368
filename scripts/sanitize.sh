#!/usr/bin/env bash
# Builds the engine tests with the address and undefined-behaviour sanitizers in a second build
# tree and runs them. Usage: scripts/sanitize.sh [build-dir]
set -euo pipefail
# Light optimisation and line tables only: enough for readable reports, and the framework's
# large units compile far faster than with full debug information (it matters on 2 cores).
opt="-O1 -g1 -DNDEBUG"
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build-sanitize}"
flags="-fsanitize=address,undefined -fno-omit-frame-pointer"

TAVRIN_TARGETS="engine_tests" bash "$root/scripts/build.sh" "$dir" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$opt" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$opt" \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
  "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined"

# Undefined behaviour halts the run, except the framework's own reports named in ubsan.supp.
# The test binary counts allocations through its own operator new, which replaces the
# sanitizer's; leak checking stays on, mismatch checks see matching malloc and free. The
# loader's out-of-memory tests need a failed allocation to return rather than abort.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/ubsan.supp" \
  "$dir/tests/engine/engine_tests" --gtest_brief=1
