#!/usr/bin/env bash
# ThreadSanitizer run of the tests of platform and brivel: configures
# build-tsan/ (g++, -fsanitize=thread), builds those test programs and what
# they need, and runs them under CTest. CI does not run it (a third build
# would not fit its time); run it after a change to anything that two
# threads touch.
#
#   bash tools/tsan.sh [CTEST ARGS...]    e.g. bash tools/tsan.sh -R URLLoading
#   ZOLVAN_TSAN_JOBS   parallel jobs for the build and the tests (default: nproc)
#
# Exit status: 0 when every test passed; 1 when ThreadSanitizer reported
# something (the first report ends its test; the reports are printed); 2 when
# tests failed without a report, which under the sanitizer's slowdown (five
# to fifteen times) is mostly a test's time bound: they are listed, and the
# normal build is where they count.
#
# As in CI's sanitizer build, the WebKit engine is left out: its libraries
# and processes are not instrumented. tools/tsan.supp names the libraries
# whose reports are noise.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${ZOLVAN_TSAN_JOBS:-$(nproc)}

flags="-fsanitize=thread -fno-omit-frame-pointer"
CC=gcc CXX=g++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLVAN_BUILD_BENCH=OFF \
  -DZOLVAN_WEBKIT=OFF "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" >/dev/null || exit 3
targets=$(cmake --build build-tsan --target help | sed -n 's/^\([A-Za-z0-9_]*\): phony$/\1/p' |
  grep -E '^(platform|brivel)_[A-Za-z0-9_]+_tests$')
# shellcheck disable=SC2086  # one target per word
cmake --build build-tsan -j"$jobs" --target $targets || exit 3

# halt_on_error: the first report ends the program and fails its test.
# ThreadSanitizer needs the fixed memory layout that setarch -R gives on
# kernels whose address randomisation uses more bits than it knows.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tools/tsan.supp ${TSAN_OPTIONS:-}"
log=build-tsan/tsan-run.log
(cd build-tsan &&
  setarch "$(uname -m)" -R ctest --output-on-failure -j"$jobs" --timeout 900 -L 'platform|brivel' -LE fuzz "$@") |
  tee "$log"
status=${PIPESTATUS[0]}
if grep -q "WARNING: ThreadSanitizer" "$log"; then
  echo "tools/tsan.sh: ThreadSanitizer reported (see above, or $log)"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "tools/tsan.sh: no ThreadSanitizer report; the tests above failed under its slowdown ($log)"
  exit 2
fi
echo "tools/tsan.sh: no ThreadSanitizer report, every test passed"
