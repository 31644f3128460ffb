#!/usr/bin/env bash
# Try Velkyn with no game and no internet: a local stand-in catalogue with a generated set of add-ons, a
# throw-away data folder pointed at it, and a sample AddOns folder; then the window. Without a display the
# window runs under Xvfb and screenshots are saved instead (as scripts/screenshots.sh does).
#
# Usage: scripts/demo.sh [--addons N] [--onboard] [--offline] [--synced] [--standin-stopped] [--first-start]
#                       [--no-dialogs] [--screenshots DIR] [--scenario FILE] [--keep]
#   --addons N         size of the generated catalogue (default 2000)
#   --onboard          start as on a first run: the onboarding page is shown and no AddOns folder is set
#   --offline          point the configuration at an address where nothing answers: the catalogue update
#                      fails and is listed on the Errors page
#   --synced           copy the catalogue into the data folder (velkyn-cli sync) before the window starts,
#                      as an earlier run would have
#   --standin-stopped  stop the stand-in before the window starts (the scenario step "standin" starts it
#                      again on the same address)
#   --first-start      no feed addresses in the configuration: start-up discovers them from the stand-in
#   --no-dialogs       run the window with a PATH holding no zenity or kdialog
#   --bad-config       a configuration file that is not JSON: the start fails and says why
#   --steam-library    put the sample AddOns folder where Proton keeps it in a second Steam library,
#                      listed in the native Steam's libraryfolders.vdf
#   --screenshots DIR  run under Xvfb and save a PNG per step of the scenario into DIR
#   --scenario FILE    the steps for --screenshots, one per line: "shot NAME", "click X Y", "move X Y",
#                      "scroll X Y [CLICKS]" (wheel steps down there, five unless given; negative: up),
#                      "scroll CLICKS" (down, where the pointer is), "key KEYS", "type TEXT", "wait SECONDS",
#                      "dblclick X Y" (no pause between the clicks), "quickclick X Y" (no pause after it),
#                      "standin", "check-config TEXT" (the configuration file must contain TEXT),
#                      "rclick X Y" (the right button), "size W H" (the window's inner size in screen
#                      pixels, for the narrowest and wider windows), "game start" / "game stop" (a program running
#                      under the game's name, eso64.exe, or its end); @WORK@ in a step stands for the
#                      throw-away folder; the default visits every navigation entry
#   --keep             keep the throw-away folder (its path is printed)
#   --latency MS       the stand-in waits this long before each answer (slow work stays on screen)
#   --dpi N            with --screenshots: the virtual screen says it has N dots per inch (96 is a content
#                      scale of 1, 192 of 2) and is that much larger
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

addons=2000
onboard=false
offline=false
synced=false
standin_stopped=false
first_start=false
no_dialogs=false
bad_config=false
steam_library=false
shots=""
scenario=""
keep=false
latency=0
dpi=96
while [ $# -gt 0 ]; do
  case "$1" in
    --addons) addons="$2"; shift 2 ;;
    --onboard) onboard=true; shift ;;
    --offline) offline=true; shift ;;
    --synced) synced=true; shift ;;
    --standin-stopped) standin_stopped=true; shift ;;
    --first-start) first_start=true; shift ;;
    --no-dialogs) no_dialogs=true; shift ;;
    --bad-config) bad_config=true; shift ;;
    --steam-library) steam_library=true; shift ;;
    --screenshots) shots="$2"; shift 2 ;;
    --scenario) scenario="$2"; shift 2 ;;
    --keep) keep=true; shift ;;
    --latency) latency="$2"; shift 2 ;;
    --dpi) dpi="$2"; shift 2 ;;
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
  cmake --build --preset release --target velkyn velkyn-cli catalogue-standin
fi
velkyn="$build/bin/velkyn"
cli="$build/bin/velkyn-cli"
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
standin_pid=$!
pids+=($standin_pid)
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
addons="$work/AddOns"
if [ "$steam_library" = true ]; then
  library="$work/Games/SteamLibrary"
  addons="$library/steamapps/compatdata/306130/pfx/drive_c/users/steamuser/Documents/Elder Scrolls Online/live/AddOns"
  mkdir -p "$work/.local/share/Steam/steamapps"
  cat >"$work/.local/share/Steam/steamapps/libraryfolders.vdf" <<VDF
"libraryfolders"
{
	"0" { "path" "$work/.local/share/Steam" "apps" { "228980" "1" } }
	"1" { "path" "$library" "apps" { "306130" "95834722304" } }
}
VDF
fi
mkdir -p "$addons"
realdata="${VELKYN_REALDATA:-$repo/../shared/realdata}"
if [ -d "$realdata/addons" ]; then
  cp -r "$realdata/addons/." "$addons/"
fi

# Folders the Health page has something to say about, one for each thing the game does differently from
# what a player expects (the real manifests add more when they are there).
manifest() { mkdir -p "$(dirname "$addons/$1")"; printf '%b' "$2" >"$addons/$1"; }
declared='## APIVersion: 101046\n'
manifest LibZone/LibZone.txt "## Title: LibZone\n${declared}## AddOnVersion: 91\n## IsLibrary: true\n"
manifest HealthDemoMaps/HealthDemoMaps.txt "## Title: Demo Maps\n${declared}## DependsOn: LibZone>=200 LibMainMenu-2.0\n"
manifest HealthDemoMaps/Libs/LibZone/LibZone.txt "## Title: LibZone\n${declared}## AddOnVersion: 95\n"
manifest HealthDemoMaps/Libs/LibDemoShared/LibDemoShared.txt "## Title: Shared\n${declared}"
manifest HealthDemoChat/HealthDemoChat.txt "## Title: Demo Chat\n## APIVersion: 101041\n## DependsOn: HealthDemoMaps\n"
manifest HealthDemoChat/Libs/LibDemoShared/LibDemoShared.txt "## Title: Shared\n${declared}"
manifest HealthDemoChat/Libs/deep/er/LibDemoDeep/LibDemoDeep.txt "## Title: Deep\n${declared}"
manifest HealthDemoBags-1.2/HealthDemoBags/HealthDemoBags.txt "## Title: Demo Bags\n${declared}"
manifest HealthDemoBags-1.2/HealthDemoBags/Libs/LibDemoBagLib/LibDemoBagLib.txt "## Title: Bag lib\n${declared}"
manifest HealthDemoCase/healthdemocase.txt "## Title: Demo Case\n${declared}"
manifest HealthDemoRenamed/HealthDemoNamed.txt "## Title: Demo Named\n${declared}"
manifest LibDemoSpelling/LibDemoSpelling.txt "## Title: Spelling\n${declared}## AddOnVersion: 2\n"
manifest libdemospelling/libdemospelling.txt "## Title: spelling\n${declared}## AddOnVersion: 1\n"
manifest HealthDemoMarked/HealthDemoMarked.txt "\xef\xbb\xbf## AddOnVersion: 4\n${declared}"
manifest HealthDemoLong/HealthDemoLong.txt "## Title: Demo Long\n${declared}## OptionalDependsOn: $(printf 'LibDemoOptional%02d ' $(seq 1 20))\n"
manifest HealthDemoCafe/HealthDemoCafe.txt "## Title: Caf\xe9 Demo\n${declared}"

# The data folder: feeds stored (no discovery) unless a first start is asked for, the AddOns folder set
# and onboarding done unless asked.
mkdir -p "$work/config/velkyn"
feeds=""
if [ "$first_start" = false ]; then
  feeds="\"file_list\": \"$api/game/ESO/filelist.json\",
  \"file_details\": \"$api/game/ESO/filedetails/\",
  \"list_files\": \"$api/game/ESO/listfiles.json\",
  \"category_list\": \"$api/game/ESO/categorylist.json\","
fi
addon_dir="$addons"
if [ "$onboard" = true ]; then
  addon_dir=""
fi
cat >"$work/config/velkyn/config.json" <<JSON
{
  $feeds
  "addon_dir": "$addon_dir",
  "onboard": $onboard,
  "update_on_launch": true
}
JSON
if [ "$bad_config" = true ]; then
  printf '{ "addon_dir": "%s",\n  "onboard": fals' "$addon_dir" >"$work/config/velkyn/config.json"
fi
export HOME="$work" XDG_CONFIG_HOME="$work/config" VELKYN_API_BASE="$api"
if [ "$synced" = true ]; then
  "$cli" sync >"$work/sync.out" 2>&1 || { echo "demo: the catalogue copy failed" >&2; cat "$work/sync.out" >&2; exit 1; }
fi
if [ "$standin_stopped" = true ]; then
  kill "$standin_pid" 2>/dev/null || true
  wait "$standin_pid" 2>/dev/null || true
fi
start_standin() {
  local port="${base##*:}"
  "$standin" --dataset "$work/dataset" --port "$port" >>"$work/standin.out" 2>>"$work/standin.err" &
  pids+=($!)
  sleep 0.5
}
velkyn_env=()
if [ "$no_dialogs" = true ]; then
  mkdir -p "$work/no-dialogs"
  velkyn_env=(env PATH="$work/no-dialogs")
fi

if [ -z "$shots" ]; then
  "${velkyn_env[@]}" "$velkyn"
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
Xvfb "$display" -screen 0 "$((960 * dpi / 96))x$((600 * dpi / 96))x24" -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.05
done
export DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1
if [ "$dpi" != 96 ]; then
  # Where desktops keep the screen's density, and where the window system library reads it.
  xprop -root -format RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$dpi"
fi
"${velkyn_env[@]}" "$velkyn" >"$work/velkyn.out" 2>"$work/velkyn.err" &
velkyn_pid=$!
pids+=($velkyn_pid)

log() { cat "$work"/config/velkyn/velkyn.log.* 2>/dev/null || true; }
for _ in $(seq 1 200); do
  log | grep -q "First frame drawn" && break
  [ -s "$work/velkyn.err" ] && break # a start-up failure shows its own window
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
failed=0
while read -r verb a b; do
  a="${a//@WORK@/$work}"
  b="${b//@WORK@/$work}"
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
    move) xdotool mousemove "$a" "$b" || true; sleep 0.5 ;;
    type) xdotool type --delay 20 -- "$a${b:+ $b}" || true; sleep 0.5 ;;
    scroll)
      if [ -z "$b" ]; then
        xdotool click --repeat "$a" --delay 50 5 || true
      else
        read -r sx sy clicks <<<"$a $b"
        clicks=${clicks:-5}
        button=5
        if [ "$clicks" -lt 0 ]; then button=4; clicks=$((-clicks)); fi
        xdotool mousemove "$sx" "$sy" click --repeat "$clicks" --delay 30 "$button" || true
      fi
      sleep 0.5 ;;
    rclick) xdotool mousemove "$a" "$b" click 3 || true; sleep 0.5 ;;
    size) xdotool search --name "^Velkyn$" windowsize %@ "$a" "$b" || true; sleep 1 ;;
    standin) start_standin ;;
    game)
      if [ "$a" = start ]; then
        cp /bin/sleep "$work/eso64.exe"
        "$work/eso64.exe" 600 &
        game_pid=$!
        pids+=($game_pid)
      else
        kill "$game_pid" 2>/dev/null || true
        wait "$game_pid" 2>/dev/null || true
      fi ;;
    check-config)
      if grep -q -- "$a${b:+ $b}" "$work/config/velkyn/config.json"; then
        echo "demo: the configuration holds $a${b:+ $b}"
      else
        echo "demo: the configuration lacks $a${b:+ $b}" >&2
        failed=1
      fi ;;
    wait) sleep "$a" ;;
    ""|\#*) ;;
    *) echo "demo: unknown scenario step $verb" >&2 ;;
  esac
done <<<"$steps"

echo "demo: log of this run:"
log | tail -n 20
if [ -s "$work/velkyn.err" ]; then
  echo "demo: standard error of the window:"
  cat "$work/velkyn.err"
fi
exit "$failed"
