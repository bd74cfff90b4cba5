#!/usr/bin/env bash
# Prints zolvan_app's start-up figures: how long `--version` takes, and on
# each page engine the time from spawning the app to its first page loaded
# (the trace's "page loaded" line) with the peak memory until then (the
# highest resident size of each process, the app's and WebKit's own, added
# up). Each figure is measured RUNS times (default 5), each run with the
# load average (1 minute) it ran under, then the median. The app runs
# against the loopback stand-in, as tools/run_app.sh runs it, under a virtual
# display (Xvfb) when there is no DISPLAY.
#
#   bash tools/startup_figures.sh    (BUILD=<dir> for another build directory,
#                                     RUNS=<n>, ENGINES="duktape webkit")
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
runs=${RUNS:-5}
engines=${ENGINES:-duktape webkit}
app="$build/app/startup/zolvan_app"
standin="$build/tests/support/zolvan_standin"
if [ ! -x "$app" ] || [ ! -x "$standin" ]; then
  cmake --build "$build" --target zolvan_app zolvan_standin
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

if [ -z "${DISPLAY:-}" ]; then
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.out" 2>&1 &
  xvfb_pid=$!
  read -r -t 20 display <&3 || true
  exec 3<&-
  [ -n "${display:-}" ] || { cat "$work/xvfb.out" >&2; echo "startup_figures: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$display"
fi

"$standin" --http-port 0 --https-port 0 --ca-out "$work/ca.pem" >"$work/standin.out" 2>&1 &
standin_pid=$!
for _ in $(seq 1 100); do
  grep -q '^api.base ' "$work/standin.out" 2>/dev/null && break
  sleep 0.1
done
webapp_host=$(awk '/^webapp.host /{print $2}' "$work/standin.out")
api_base=$(awk '/^api.base /{print $2}' "$work/standin.out")
[ -n "$webapp_host" ] && [ -n "$api_base" ] || { echo "startup_figures: the stand-in did not start" >&2; exit 1; }

load() { cut -d' ' -f1 /proc/loadavg; }
now_us() { local t=${EPOCHREALTIME/./}; echo "$((10#$t))"; }
ms() { awk -v us="$1" 'BEGIN { printf "%.0f", us / 1000 }'; }
median() { tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A process and its descendants.
tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree "$child"; done
}
# The peak resident sizes (VmHWM) of a process tree, added up, in MB.
peak_mb() {
  local total=0 pid kb
  for pid in $(tree "$1"); do
    kb=$(awk '/^VmHWM:/{print $2}' /proc/"$pid"/status 2>/dev/null || true)
    total=$((total + ${kb:-0}))
  done
  echo $((total / 1024))
}

echo "zolvan_app start-up, $runs runs each, on $(nproc) cores (load average before each run in brackets)"

figures=""
for _ in $(seq 1 "$runs"); do
  l=$(load)
  t0=$(now_us)
  "$app" --version >/dev/null
  t1=$(now_us)
  figures+="$(ms $((t1 - t0))) "
  line+="$(ms $((t1 - t0))) ms [$l]  "
done
echo "--version:            ${line}median $(echo "$figures" | xargs | median) ms"

for engine in $engines; do
  times="" peaks="" line=""
  for run in $(seq 1 "$runs"); do
    home="$work/home-$engine-$run"
    mkdir -m 700 "$home"
    l=$(load)
    t0=$(now_us)
    coproc APP { exec "$app" --home "$home" --webapp-host "$webapp_host" --api-base "$api_base" \
      --ca-file "$work/ca.pem" --events - --trace --engine "$engine" 2>"$work/app.err"; }
    pid=$APP_PID
    loaded=""
    while read -r -t 60 trace <&"${APP[0]}"; do
      if [[ $trace == "page loaded "* ]]; then
        loaded=$(now_us)
        break
      fi
    done
    if [ -z "$loaded" ]; then
      cat "$work/app.err" >&2
      echo "startup_figures: no first page on $engine" >&2
      exit 1
    fi
    peak=$(peak_mb "$pid")
    echo '{"type":"quit"}' >&"${APP[1]}"
    cat <&"${APP[0]}" >/dev/null || true
    wait "$pid" || true
    times+="$(ms $((loaded - t0))) "
    peaks+="$peak "
    line+="$(ms $((loaded - t0))) ms ${peak} MB [$l]  "
  done
  printf '%-21s %smedian %s ms, %s MB\n' "$engine:" "$line" "$(echo "$times" | xargs | median)" \
    "$(echo "$peaks" | xargs | median)"
done
