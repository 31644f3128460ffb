#!/usr/bin/env bash
# Try Velkyn with no game and no internet: a local stand-in catalogue with a generated set of add-ons, a
# throw-away data folder pointed at it, and a sample AddOns folder; then the window. Without a display the
# window runs under Xvfb and screenshots are saved instead (as scripts/screenshots.sh does).
#
# Usage: scripts/demo.sh [--addons N] [--onboard] [--offline] [--screenshots DIR] [--scenario FILE] [--keep]
#   --addons N         size of the generated catalogue (default 2000)
#   --onboard          start as on a first run: the onboarding page is shown
#   --offline          point the configuration at an address where nothing answers: the catalogue update
#                      fails and is listed on the Errors page
#   --screenshots DIR  run under Xvfb and save a PNG per step of the scenario into DIR
#   --scenario FILE    the steps for --screenshots, one per line: "shot NAME", "click X Y", "key KEYS",
#                      "wait SECONDS", "dblclick X Y" (no pause between the clicks), "quickclick X Y" (no
#                      pause after it); the default visits every navigation entry
#   --keep             keep the throw-away folder (its path is printed)
#   --latency MS       the stand-in waits this long before each answer (slow work stays on screen)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

addons=2000
onboard=false
offline=false
shots=""
scenario=""
keep=false
latency=0
while [ $# -gt 0 ]; do
  case "$1" in
    --addons) addons="$2"; shift 2 ;;
    --onboard) onboard=true; shift ;;
    --offline) offline=true; shift ;;
    --screenshots) shots="$2"; shift 2 ;;
    --scenario) scenario="$2"; shift 2 ;;
    --keep) keep=true; shift ;;
    --latency) latency="$2"; shift 2 ;;
    *) echo "demo: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$shots" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  shots="$repo/build/demo-screenshots"
  echo "demo: no display; running under Xvfb and saving screenshots to $shots"
fi

build="${VELKYN_DEMO_BUILD:-$repo/build/release}"
if [ -z "${VELKYN_DEMO_BUILD:-}" ]; then
  bash scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target velkyn catalogue-standin
fi
velkyn="$build/bin/velkyn"
standin="$build/bin/catalogue-standin"

work="$(mktemp -d /tmp/velkyn-demo.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ "$keep" = true ]; then
    echo "demo: kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# The catalogue: generated once per run, served on a free port of 127.0.0.1.
"$standin" --generate "$addons" --seed 7 --out "$work/dataset" >/dev/null
: >"$work/standin.out"
"$standin" --dataset "$work/dataset" --latency "$latency" >"$work/standin.out" 2>"$work/standin.err" &
pids+=($!)
base=""
for _ in $(seq 1 200); do
  base="$(sed -n 's/^listening on //p' "$work/standin.out")"
  [ -n "$base" ] && break
  sleep 0.05
done
if [ -z "$base" ]; then
  echo "demo: the stand-in did not start" >&2
  cat "$work/standin.err" >&2
  exit 1
fi
api="$base/v3"
if [ "$offline" = true ]; then
  api="http://127.0.0.1:9/v3"
fi

# A sample AddOns folder from the real manifests, when this machine has them.
mkdir -p "$work/AddOns"
realdata="${VELKYN_REALDATA:-$repo/../shared/realdata}"
if [ -d "$realdata/addons" ]; then
  cp -r "$realdata/addons/." "$work/AddOns/"
fi

# The data folder: feeds stored (no discovery), the AddOns folder set, onboarding done unless asked.
mkdir -p "$work/config/velkyn"
cat >"$work/config/velkyn/config.json" <<JSON
{
  "file_list": "$api/game/ESO/filelist.json",
  "file_details": "$api/game/ESO/filedetails/",
  "list_files": "$api/game/ESO/listfiles.json",
  "category_list": "$api/game/ESO/categorylist.json",
  "addon_dir": "$work/AddOns",
  "onboard": $onboard,
  "update_on_launch": true
}
JSON
export HOME="$work" XDG_CONFIG_HOME="$work/config"

if [ -z "$shots" ]; then
  "$velkyn"
  exit $?
fi

# Under Xvfb: a virtual screen a little larger than the window, the window, then the scenario.
mkdir -p "$shots"
display=""
for n in $(seq 90 130); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    display=":$n"
    break
  fi
done
[ -n "$display" ] || { echo "demo: no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 960x600x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.05
done
export DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1
"$velkyn" >"$work/velkyn.out" 2>"$work/velkyn.err" &
velkyn_pid=$!
pids+=($velkyn_pid)

log() { cat "$work"/config/velkyn/velkyn.log.* 2>/dev/null || true; }
for _ in $(seq 1 200); do
  log | grep -q "First frame drawn" && break
  sleep 0.05
done

# Navigation entries sit one heading line apart from the top left; the first is "✔ Installed".
default_scenario() {
  cat <<'STEPS'
shot loading
wait 4
shot start
click 40 20
shot entry-1
click 40 44
shot entry-2
click 40 68
shot entry-3
click 40 92
shot entry-4
click 40 116
shot entry-5
STEPS
}
steps="$( [ -n "$scenario" ] && cat "$scenario" || default_scenario )"
while read -r verb a b; do
  if ! kill -0 "$velkyn_pid" 2>/dev/null; then
    echo "demo: the window has closed"
    break
  fi
  case "$verb" in
    shot) import -window root "$shots/$a.png"; echo "demo: saved $shots/$a.png" ;;
    click) xdotool mousemove "$a" "$b" click 1 || true; sleep 0.5 ;;
    dblclick) xdotool mousemove "$a" "$b" click --repeat 2 --delay 0 1 || true; sleep 0.5 ;;
    quickclick) xdotool mousemove "$a" "$b" click --delay 0 1 || true ;;
    key) xdotool key "$a" || true; sleep 0.5 ;;
    wait) sleep "$a" ;;
    ""|\#*) ;;
    *) echo "demo: unknown scenario step $verb" >&2 ;;
  esac
done <<<"$steps"

echo "demo: log of this run:"
log | tail -n 20
