#!/usr/bin/env bash
# ThreadSanitizer run of the tests of platform and brivel: configures
# build-tsan/ (g++, -fsanitize=thread), builds those test programs and what
# they need, and runs them under CTest; the first report fails its test.
# CI does not run it (a third build would not fit its time); run it after a
# change to anything that two threads touch.
#
#   bash tools/tsan.sh [CTEST ARGS...]    e.g. bash tools/tsan.sh -R URLLoading
#   ZOLVAN_TSAN_JOBS   parallel jobs for the build and the tests (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ZOLVAN_TSAN_JOBS:-$(nproc)}

flags="-fsanitize=thread -fno-omit-frame-pointer"
CC=gcc CXX=g++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLVAN_BUILD_BENCH=OFF \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" >/dev/null
targets=$(cmake --build build-tsan --target help | sed -n 's/^\([A-Za-z0-9_]*\): phony$/\1/p' |
  grep -E '^(platform|brivel)_[A-Za-z0-9_]+_tests$')
# shellcheck disable=SC2086  # one target per word
cmake --build build-tsan -j"$jobs" --target $targets

# halt_on_error: the first report ends the program and fails its test.
# ThreadSanitizer needs the fixed memory layout that setarch -R gives on
# kernels whose address randomisation uses more bits than it knows.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
cd build-tsan
setarch "$(uname -m)" -R ctest --output-on-failure -j"$jobs" --timeout 900 -L 'platform|brivel' -LE fuzz "$@"
