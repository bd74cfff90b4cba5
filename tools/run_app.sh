#!/usr/bin/env bash
# Runs the app against the bundled loopback stand-in of the platform: starts
# zolvan_standin on free ports, waits until it listens, runs zolvan_app with
# --trace and the demo events, then stops the stand-in. The app runs on its
# default page engine, WebKit, which needs a display: without DISPLAY the
# script starts a virtual one (Xvfb) for the run.
#
# The demo events are the files in tools/demo_events/, one JSON event per
# line (see the README's "--events"), run in the order of their names and
# followed by a "quit". Each file shows one part of the app working in the
# trace: 10-shell.jsonl the profile handed to the page and the page's
# "ZShell" calls answered, and so on.
#
#   bash tools/run_app.sh            (BUILD=<dir> for another build directory,
#                                     DEMO_EVENTS="<files>" for other events,
#                                     ENGINE=duktape for the headless engine,
#                                     SNAPSHOT=<file.png> to save what the
#                                     first page shows, ZOLVAN_WEBAPP_SCHEME=
#                                     https for the web app over TLS)
#
# DEMO_EVENTS and SNAPSHOT name files from the caller's directory; BUILD is
# in the repository. After a build by tools/setup.sh that made only what the
# run needs, the rest of the tree builds after the run.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
build=${BUILD:-build}
app="$build/app/startup/zolvan_app"
standin="$build/tests/support/zolvan_standin"
if [ ! -x "$app" ] || [ ! -x "$standin" ]; then
  cmake --build "$build" --target zolvan_app zolvan_standin
fi
snapshot=${SNAPSHOT:-}
if [ -n "$snapshot" ] && [ "${snapshot#/}" = "$snapshot" ]; then
  snapshot="$caller/$snapshot"
fi

work=$(mktemp -d)
standin_pid=""
xvfb_pid=""
cleanup() {
  for pid in $standin_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

engine=${ENGINE:-webkit}
if [ "$engine" = webkit ] && [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display number and writes it to the descriptor.
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.out" 2>&1 &
  xvfb_pid=$!
  read -r -t 20 display <&3 || true
  exec 3<&-
  if [ -z "${display:-}" ]; then
    cat "$work/xvfb.out" >&2
    echo "run_app: Xvfb did not start (install xvfb, or ENGINE=duktape)" >&2
    exit 1
  fi
  export DISPLAY=":$display"
fi

standin_args=(--http-port 0 --https-port 0 --ca-out "$work/ca.pem")
scheme=${ZOLVAN_WEBAPP_SCHEME:-http}
if [ "${scheme,,}" = https ]; then
  standin_args+=(--webapp-tls)
fi
"$standin" "${standin_args[@]}" >"$work/standin.out" 2>&1 &
standin_pid=$!
for _ in $(seq 1 100); do
  grep -q '^api.base ' "$work/standin.out" 2>/dev/null && break
  if ! kill -0 "$standin_pid" 2>/dev/null; then
    cat "$work/standin.out" >&2
    echo "run_app: the stand-in did not start" >&2
    exit 1
  fi
  sleep 0.1
done
webapp_host=$(awk '/^webapp.host /{print $2}' "$work/standin.out")
webapp_scheme=$(awk '/^webapp.scheme /{print $2}' "$work/standin.out")
api_base=$(awk '/^api.base /{print $2}' "$work/standin.out")
if [ -z "$webapp_host" ] || [ -z "$api_base" ]; then
  echo "run_app: the stand-in did not report its ports" >&2
  exit 1
fi
echo "stand-in: web app $webapp_scheme://$webapp_host/, API $api_base"

if [ -n "${DEMO_EVENTS:-}" ]; then
  # The caller's names, globs included, read where the caller stands.
  (cd "$caller" && for events in $DEMO_EVENTS; do cat "$events"; done) >"$work/events.jsonl"
else
  cat tools/demo_events/*.jsonl >"$work/events.jsonl"
fi
echo '{"type":"quit"}' >>"$work/events.jsonl"

mkdir -m 700 "$work/home"
status=0
"$app" --home "$work/home" --webapp-host "$webapp_host" --api-base "$api_base" --ca-file "$work/ca.pem" \
  --events "$work/events.jsonl" --trace --engine "$engine" ${snapshot:+--snapshot "$snapshot"} || status=$?
echo "stand-in received:"
grep '^request ' "$work/standin.out" | sed 's/^/  /' || true

# tools/setup.sh leaves this mark when it built only what the run needs.
if [ -e "$build/.zolvan-build-rest" ]; then
  cleanup
  trap - EXIT
  echo "run_app: building the rest (tests, benchmarks, fuzz targets)"
  if cmake --build "$build" -j"$(nproc)"; then
    rm -f "$build/.zolvan-build-rest"
  else
    echo "run_app: the build of the rest failed" >&2
    [ "$status" -ne 0 ] || status=1
  fi
fi
exit $status
