#!/usr/bin/env bash
# Builds test binaries with a sanitizer in a build tree of its own and runs it.
# Usage: scripts/sanitize.sh address|thread [build-dir]
#   address  the engine and effects tests under the address and undefined-behaviour sanitizers
#            (default tree build-sanitize)
#   thread   the load-while-playing test under ThreadSanitizer: loads on the message thread while
#            another thread renders (default tree build-tsan)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-}"

case "$mode" in
  address)
    sanitizers="address,undefined"
    targets="engine_tests effects_tests"
    binaries="tests/engine/engine_tests tests/effects/effects_tests"
    dir="${2:-$root/build-sanitize}"
    # Undefined behaviour halts the run, except the framework's own reports named in ubsan.supp.
    # The test binary counts allocations through its own operator new, which replaces the
    # sanitizer's; leak checking stays on, mismatch checks see matching malloc and free. The
    # loader's out-of-memory tests need a failed allocation to return rather than abort.
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/ubsan.supp"
    # Leaks inside system libraries, named in lsan.supp, are left out of the leak check.
    export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp"
    ;;
  thread)
    sanitizers="thread"
    targets="load_race_tests"
    binaries="tests/e2e/load_race_tests"
    dir="${2:-$root/build-tsan}"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/e2e/tsan.supp"
    ;;
  *)
    echo "usage: $0 address|thread [build-dir]" >&2
    exit 2
    ;;
esac

# Light optimisation and line tables only: enough for readable reports, and the framework's
# large units compile far faster than with full debug information (it matters on 2 cores).
opt="-O1 -g1 -DNDEBUG"
flags="-fsanitize=$sanitizers -fno-omit-frame-pointer"

TAVRIN_TARGETS="$targets" bash "$root/scripts/build.sh" "$dir" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_TESTS=ON -DTAVRIN_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$opt" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$opt" \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=$sanitizers" \
  "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=$sanitizers"

# Headless, as CTest runs them: a display that does not exist. With no DISPLAY the framework falls
# back to :0, which may be another program's display, and ends the test when that display goes.
for binary in $binaries; do
  DISPLAY=:4093 "$dir/$binary" --gtest_brief=1
done
