#!/usr/bin/env bash
# Screenshots for tests and reviews: runs Velkyn under Xvfb against the local stand-in catalogue and saves
# a PNG per page (default scenario: every navigation entry), optionally following a scenario file of
# xdotool steps. Usage: scripts/screenshots.sh [OUT_DIR] [demo options such as --onboard, --offline,
# --scenario FILE]; see scripts/demo.sh for the options and the scenario format.
set -euo pipefail
cd "$(dirname "$0")/.."
out="build/screenshots"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  out="$1"
  shift
fi
exec bash scripts/demo.sh --screenshots "$out" "$@"
