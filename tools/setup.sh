#!/usr/bin/env bash
# Installs the build's packages and builds the project (no tests run).
#
# What the app's run needs (zolvan_app, the stand-in zolvan_standin and what
# they link) builds first. The rest (the tests, the benchmarks, the fuzz
# targets) follows at once with ZOLVAN_BUILD=all, the default under CI and
# from .ci/run, whose tests come next; with ZOLVAN_BUILD=app, the default
# otherwise, tools/run_app.sh builds it after its run.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" = 0 ]; then
  apt-get update
  apt-get install -y --no-install-recommends \
    build-essential cmake ninja-build pkg-config \
    libgtest-dev libgmock-dev libbenchmark-dev \
    nlohmann-json3-dev libsimdjson-dev duktape-dev libgumbo-dev libplist-dev libplist-utils \
    nettle-dev libicu-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev \
    uuid-dev zlib1g-dev libpng-dev libjpeg62-turbo-dev libgif-dev libexif-dev \
    openssl gzip locales \
    libwebkitgtk-6.0-dev xvfb xauth libjs-jquery fonts-wqy-microhei
  # The WebKit engine (WebKitGTK 6.0, kept current by Debian's security
  # updates) with the virtual display it runs under, the jQuery that its
  # end-to-end test loads, and a Chinese font (WenQuanYi Micro Hei, 5 MB) that
  # draws the app's Chinese texts in its pages and snapshots.
  # A locale whose decimal mark is a comma, for the tests that check that
  # number formatting ignores the caller's locale.
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
  fi
fi
# ZOLVAN_CMAKE_ARGS: further configure options (CI passes its own, which
# come later and win). Warnings only print here, also in a build/ that CI
# configured before with warnings as errors.
# shellcheck disable=SC2086  # one option per word
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF ${ZOLVAN_CMAKE_ARGS:-}
# ZOLVAN_BUILD: "app" builds what tools/run_app.sh runs first and leaves
# the rest to run_app.sh; "all" (CI's, and the default when CI is set)
# builds everything now.
mode=${ZOLVAN_BUILD:-}
if [ -z "$mode" ]; then
  mode=app
  [ -z "${CI:-}" ] || mode=all
fi
case "$mode" in
  app | all) ;;
  *)
    echo "setup: ZOLVAN_BUILD takes app or all, not $mode" >&2
    exit 2
    ;;
esac
cmake --build build -j"$(nproc)" --target zolvan_app zolvan_standin
if [ "$mode" = all ]; then
  cmake --build build -j"$(nproc)"
  rm -f build/.zolvan-build-rest
else
  # tools/run_app.sh builds the rest after its run while this mark is there.
  touch build/.zolvan-build-rest
  echo "setup: built what tools/run_app.sh runs; the rest builds after it (or: cmake --build build)"
fi
