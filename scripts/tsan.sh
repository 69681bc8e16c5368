#!/usr/bin/env bash
# Builds the load-while-playing test with ThreadSanitizer in a build tree of its own and runs it:
# loads on the message thread while another thread renders. Usage: scripts/tsan.sh [build-dir]
set -euo pipefail
# Light optimisation and line tables only: enough for readable reports, and the framework's
# large units compile far faster than with full debug information (it matters on 2 cores).
opt="-O1 -g1 -DNDEBUG"
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build-tsan}"
flags="-fsanitize=thread -fno-omit-frame-pointer"

TAVRIN_TARGETS="load_race_tests" bash "$root/scripts/build.sh" "$dir" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$opt" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$opt" \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" \
  "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread"

TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/e2e/tsan.supp" \
  "$dir/tests/e2e/load_race_tests" --gtest_brief=1
