#!/usr/bin/env bash
# Measures the real window under Xvfb against the local stand-in catalogue:
#   - time from process start to the first drawn frame, with a 6000-add-on catalogue copy and 300 installed
#     add-ons (update on launch off); target under 300 ms. The figure is the window's own log line, taken
#     from the kernel's start time of the process, over several runs.
#   - peak resident memory of a session (VmHWM); target under 150 MB.
#   - processor time used while the window stays open and idle for 10 s; target under 2 % of one core.
# Usage: bench/app/window_bench.sh [BUILD_DIR] (default build/release, built when missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/release}"
if [ ! -x "$build/bin/velkyn" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target velkyn velkyn-cli catalogue-standin
fi
build="$(cd "$build" && pwd)"
addons="${VELKYN_BENCH_ADDONS:-6000}"
installed="${VELKYN_BENCH_INSTALLED:-300}"
runs="${VELKYN_BENCH_RUNS:-5}"

work="$(mktemp -d /tmp/velkyn-bench.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$build/bin/catalogue-standin" --generate "$addons" --seed 11 --out "$work/dataset" >/dev/null
: >"$work/standin.out"
"$build/bin/catalogue-standin" --dataset "$work/dataset" >"$work/standin.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do
  base="$(sed -n 's/^listening on //p' "$work/standin.out")"
  [ -n "$base" ] && break
  sleep 0.05
done
api="$base/v3"
mkdir -p "$work/config/velkyn" "$work/AddOns"
cat >"$work/config/velkyn/config.json" <<JSON
{
  "file_list": "$api/game/ESO/filelist.json",
  "file_details": "$api/game/ESO/filedetails/",
  "list_files": "$api/game/ESO/listfiles.json",
  "category_list": "$api/game/ESO/categorylist.json",
  "addon_dir": "$work/AddOns",
  "version": "0.1.2",
  "onboard": false,
  "update_on_launch": false
}
JSON
export HOME="$work" XDG_CONFIG_HOME="$work/config"

echo "bench: copying the catalogue ($addons add-ons) and installing $installed of them"
"$build/bin/velkyn-cli" sync >"$work/sync.out" 2>&1 || { echo "bench: sync failed"; tail -5 "$work/sync.out"; exit 1; }
ids="$(grep -o '"UID" *: *"[0-9]*"' "$work/dataset/filelist.json" | grep -o '[0-9][0-9]*' | awk -v n="$installed" 'NR <= n' | tr '\n' ' ')"
# shellcheck disable=SC2086
"$build/bin/velkyn-cli" install $ids >"$work/install.out" 2>&1 || { echo "bench: install failed"; tail -5 "$work/install.out"; exit 1; }
echo "bench: $(ls "$work/AddOns" | wc -l) folders in AddOns"

display=""
for n in $(seq 140 180); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 960x600x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1

logs() { cat "$work"/config/velkyn/velkyn.log.* 2>/dev/null; }
first_frames=()
for run in $(seq 1 "$runs"); do
  before="$(logs | grep -c "First frame drawn" || true)"
  "$build/bin/velkyn" >"$work/velkyn.out" 2>"$work/velkyn.err" &
  pid=$!
  for _ in $(seq 1 400); do
    now="$(logs | grep -c "First frame drawn" || true)"
    [ "$now" -gt "$before" ] && break
    sleep 0.025
  done
  ms="$(logs | sed -n 's/.*First frame drawn after \([0-9]*\) ms.*/\1/p' | tail -n 1)"
  [ -n "$ms" ] || { echo "bench: no frame was drawn"; cat "$work/velkyn.err"; exit 1; }
  first_frames+=("$ms")
  if [ "$run" -lt "$runs" ]; then
    kill "$pid"; wait "$pid" 2>/dev/null || true
  fi
done
echo "bench: first frame (ms) per run: ${first_frames[*]}"
sorted="$(printf '%s\n' "${first_frames[@]}" | sort -n)"
echo "bench: first frame median: $(echo "$sorted" | sed -n "$(( (runs + 1) / 2 ))p") ms (target < 300)"

# The last run stays open: let its launch tasks finish, then measure 10 s of idling.
sleep 5
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz="$(getconf CLK_TCK)"
t0="$(ticks)"
sleep 10
t1="$(ticks)"
awk -v a="$t0" -v b="$t1" -v hz="$hz" 'BEGIN { printf "bench: idle processor use over 10 s: %.2f %% of one core (target < 2)\n", (b - a) * 100 / hz / 10 }'
echo "bench: peak resident memory: $(awk '/VmHWM/ {printf "%.1f MB", $2 / 1024}' "/proc/$pid/status") (target < 150)"
kill "$pid"; wait "$pid" 2>/dev/null || true
