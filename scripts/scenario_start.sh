#!/usr/bin/env bash
# First runs and offline starts end in a working installed list, under Xvfb against the local stand-in:
#   a. a first run without zenity or kdialog: the folder is typed, "Done!" shows the installed list;
#      and a first run with the game under Proton in a second Steam library: its AddOns folder is offered
#      and used with one click;
#   b. a second start with the stand-in stopped: the installed list comes from the catalogue copy and the
#      failed update is on the Errors page;
#   c. a first start with the stand-in stopped: the start-up window shows the message, and "Retry" once
#      the stand-in runs reaches the normal window;
#   d. Settings: Dark at once, the region chosen and stored in the configuration file.
# A PNG is saved per step into OUT_DIR/<scenario>; each outcome is checked in the run's output. Exit status
# 0 when all hold.
#
# Usage: scripts/scenario_start.sh [OUT_DIR]   (default build/scenario-start)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/scenario-start}"
mkdir -p "$out"
if [ -z "${VELKYN_DEMO_BUILD:-}" ]; then
  bash scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target velkyn velkyn-cli catalogue-standin
  export VELKYN_DEMO_BUILD="$PWD/build/release"
fi

failed=0
# run NAME "DEMO OPTIONS" TEXT...: runs the scenario file NAME and expects every TEXT in its output.
run() {
  local name="$1" options="$2"
  shift 2
  local output
  # shellcheck disable=SC2086 # the options are words
  if ! output="$(bash scripts/demo.sh --addons 300 $options --screenshots "$out/$name" \
      --scenario "scripts/scenarios/$name.txt" 2>&1)"; then
    echo "scenario $name: failed"
    echo "$output"
    failed=1
    return
  fi
  for expected in "$@"; do
    if ! grep -qF -- "$expected" <<<"$output"; then
      echo "scenario $name: missing \"$expected\""
      echo "$output"
      failed=1
      return
    fi
  done
  echo "scenario $name: ok"
}

run onboard-typed "--onboard --no-dialogs" "Done getting addons!"
run onboard-steam "--onboard --steam-library" "Done getting addons!"
run offline-start "--synced --standin-stopped" "Checking for addon updates: Error 'Unknown' getting url" \
  "Done getting addons!"
run fatal-retry "--first-start --standin-stopped" "standard error of the window" \
  "Error 'Unknown' getting url" "First frame drawn"
run settings "" "the configuration holds \"ttc_region\": \"EU\""
exit "$failed"
