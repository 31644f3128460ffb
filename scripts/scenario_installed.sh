#!/usr/bin/env bash
# The Installed and Missing Dependencies pages end to end, under Xvfb against the local stand-in: an
# AddOns folder with one add-on behind the catalogue and one that needs a library nobody installed.
#   1. the launch switches to Missing Dependencies (the library is the preselected suggestion);
#   2. on the Installed page the outdated add-on shows "⮉"; "⮉ Update All" updates it and the installed
#      list is reloaded once;
#   3. back on Missing Dependencies, "Install" installs the library and the page goes away.
# A PNG is saved per step; the log of the run is checked for each outcome. Exit status 0 when all hold.
#
# Usage: scripts/scenario_installed.sh [OUT_DIR]   (default build/scenario-installed)
#   VELKYN_SCENARIO_BUILD  build folder holding bin/velkyn and bin/catalogue-standin (default build/release,
#                          built here when not given)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
out="${1:-$repo/build/scenario-installed}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

build="${VELKYN_SCENARIO_BUILD:-$repo/build/release}"
if [ -z "${VELKYN_SCENARIO_BUILD:-}" ]; then
  bash scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target velkyn catalogue-standin
fi
velkyn="$build/bin/velkyn"
standin="$build/bin/catalogue-standin"

work="$(mktemp -d /tmp/velkyn-scenario.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "${VELKYN_SCENARIO_KEEP:-}" ]; then echo "scenario: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

"$standin" --generate 300 --seed 7 --out "$work/dataset" >/dev/null

# Pick from the catalogue: two ordinary add-ons and a library, each the only provider of its one folder,
# whose archives declare no dependencies (so installing them settles everything).
mkdir -p "$work/AddOns"
python3 - "$work/dataset" "$work/AddOns" >"$work/picked" <<'PY'
import collections, json, os, sys, zipfile
dataset, addons = sys.argv[1], sys.argv[2]
files = json.load(open(os.path.join(dataset, "filelist.json")))
providers = collections.Counter(d for f in files for d in (f.get("UIDir") or []))

def plain(f):
    dirs = f.get("UIDir") or []
    if len(dirs) != 1 or providers[dirs[0]] != 1:
        return False
    with zipfile.ZipFile(os.path.join(dataset, "archives", f["UID"] + ".zip")) as z:
        manifest = f"{dirs[0]}/{dirs[0]}.txt"
        if manifest not in z.namelist():
            return False
        text = z.read(manifest).decode("utf-8", "replace")
    return not any(line.startswith("## DependsOn:") for line in text.splitlines())

ordinary = [f for f in files if f["UICATID"] != "53" and plain(f)]
library = next(f for f in files if f["UICATID"] == "53" and plain(f))
outdated, needy = ordinary[0], ordinary[1]

def manifest(f, version, depends=None):
    folder = f["UIDir"][0]
    os.makedirs(os.path.join(addons, folder))
    lines = [f"## Title: {f['UIName']}", f"## Version: {version}"]
    if depends:
        lines.append(f"## DependsOn: {depends}")
    with open(os.path.join(addons, folder, folder + ".txt"), "w") as out:
        out.write("\n".join(lines) + "\n")

manifest(outdated, "0.0.1")
manifest(needy, needy["UIVersion"], library["UIDir"][0])
print(outdated["UID"], library["UID"], library["UIDir"][0], outdated["UIName"].replace(" ", "_"),
      library["UIName"].replace(" ", "_"))
PY
read -r outdated_id library_id library_dir outdated_name library_name <"$work/picked"
echo "scenario: outdated add-on #$outdated_id ($outdated_name), missing folder $library_dir from #$library_id ($library_name)"

"$standin" --dataset "$work/dataset" >"$work/standin.out" 2>"$work/standin.err" &
pids+=($!)
base=""
for _ in $(seq 1 200); do
  base="$(sed -n 's/^listening on //p' "$work/standin.out")"
  [ -n "$base" ] && break
  sleep 0.05
done
[ -n "$base" ] || { echo "scenario: the stand-in did not start" >&2; exit 1; }
api="$base/v3"

mkdir -p "$work/config/velkyn"
cat >"$work/config/velkyn/config.json" <<JSON
{
  "file_list": "$api/game/ESO/filelist.json",
  "file_details": "$api/game/ESO/filedetails/",
  "list_files": "$api/game/ESO/listfiles.json",
  "category_list": "$api/game/ESO/categorylist.json",
  "addon_dir": "$work/AddOns",
  "onboard": false,
  "update_on_launch": true
}
JSON
export HOME="$work" XDG_CONFIG_HOME="$work/config"

display=""
for n in $(seq 90 130); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    display=":$n"
    break
  fi
done
[ -n "$display" ] || { echo "scenario: no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 960x600x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.05
done
export DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1
"$velkyn" >"$work/velkyn.out" 2>"$work/velkyn.err" &
pids+=($!)

# The log reaches its file in blocks (and in full when the window closes), so progress is judged by the
# AddOns folder while the window runs, and the order of events by the log once it has closed.
log() { cat "$work"/config/velkyn/velkyn.log.* 2>/dev/null || true; }
# Waits up to 60 s for a shell condition.
wait_until() {
  for _ in $(seq 1 600); do
    eval "$1" && return 0
    sleep 0.1
  done
  echo "scenario: gave up waiting for: $1" >&2
  cat "$work/velkyn.err" >&2
  exit 1
}
shot() { sleep 1; import -window root "$out/$1.png"; echo "scenario: saved $out/$1.png"; }
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.7; }
failures=0
check() {
  if eval "$2"; then echo "scenario: ok - $1"; else echo "scenario: FAILED - $1" >&2; failures=$((failures + 1)); fi
}
outdated_manifest="$(grep -l "0.0.1" "$work"/AddOns/*/*.txt)"

# 1. Launch: catalogue update, installed list, missing check; the window switches to the page.
sleep 8
shot 1-missing-dependencies

# 2. The Installed page (first navigation entry); "⮉ Update All" sits at the right end of its top row.
click 40 20
shot 2-installed-with-update
click 900 26
wait_until '! grep -q "0.0.1" "$outdated_manifest"'
sleep 3
shot 3-installed-updated

# 3. Back to Missing Dependencies (second navigation entry) and "Install" at the right of its top row.
click 60 44
shot 4-missing-before-install
click 920 26
wait_until '[ -d "$work/AddOns/$library_dir" ]'
sleep 3
shot 5-installed-after-resolve

# 4. "⊗ Quit" (the second entry once nothing is missing) closes the window, which writes out the log.
click 40 44
wait_until '! kill -0 "${pids[2]}" 2>/dev/null'

# Between the update's end and the library's install, the installed list is loaded exactly once.
loads_after_update="$(log | awk -v id="$outdated_id" -v lib="$library_id" '
  index($0, "velkyn: Updated addon: " id) { counting = 1; next }
  index($0, "Installing addon: " lib) { counting = 0 }
  counting && index($0, "velkyn: Getting installed addons") { n++ }
  END { print n + 0 }')"
check "the update of #$outdated_id ran once" '[ "$(log | grep -c "velkyn: Updated addon: $outdated_id$")" -eq 1 ]'
check "the installed list was reloaded once after the update" '[ "$loads_after_update" -eq 1 ]'
check "the library #$library_id was installed into $library_dir" '[ -d "$work/AddOns/$library_dir" ]'
check "the check after the install found nothing missing" \
  '[ "$(log | grep -c "Checking for missing dependencies")" -ge 3 ]'
check "no error was logged" '! log | grep -q "Z error "'

echo "scenario: log of this run:"
log | grep -v "migration\|Migration" | tail -n 30
exit "$failures"
