#!/usr/bin/env bash
# Starts the real window under a virtual X server with VELKYN_SMOKE_TEST set, in a throw-away home whose
# configuration already holds the feed URLs (so no network is needed). It must print its line once, exit
# 0 and leave the configuration as it found it. Usage: smoke_test.sh path/to/velkyn
set -euo pipefail
velkyn="$(realpath "$1")"

if ! command -v xvfb-run >/dev/null; then
  echo "skipped: xvfb-run is not installed (scripts/setup.sh installs it)"
  exit 77
fi

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config/velkyn"
# A port nothing listens on: the feeds are stored, so start-up asks no server anything.
cat >"$home/config/velkyn/config.json" <<'JSON'
{
  "file_list": "http://127.0.0.1:9/v3/game/ESO/filelist.json",
  "file_details": "http://127.0.0.1:9/v3/game/ESO/filedetails/",
  "list_files": "http://127.0.0.1:9/v3/game/ESO/listfiles.json",
  "category_list": "http://127.0.0.1:9/v3/game/ESO/categorylist.json",
  "onboard": false,
  "update_on_launch": false
}
JSON

run() {
  (cd "$home" && env -u DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" VELKYN_SMOKE_TEST=1 \
    LIBGL_ALWAYS_SOFTWARE=1 timeout 60 xvfb-run -a "$velkyn" >"$home/out" 2>"$home/err")
}

# The first run writes the file in its current form (as every start does); the second must leave it so.
run || { echo "first run failed: $?"; cat "$home/err"; exit 1; }
cp "$home/config/velkyn/config.json" "$home/before.json"
status=0
run || status=$?
if [ "$status" -ne 0 ]; then
  echo "velkyn exited with $status"
  cat "$home/err"
  exit 1
fi
if [ "$(cat "$home/out")" != "velkyn: smoke test ok" ] || [ "$(wc -l <"$home/out")" -ne 1 ]; then
  echo "unexpected standard output:"
  cat -A "$home/out"
  exit 1
fi
if ! cmp -s "$home/before.json" "$home/config/velkyn/config.json"; then
  echo "the configuration was rewritten differently:"
  diff "$home/before.json" "$home/config/velkyn/config.json" || true
  exit 1
fi
if ! grep -q "First frame drawn" "$home"/config/velkyn/velkyn.log.*; then
  echo "no frame was drawn"
  exit 1
fi
echo "velkyn smoke test passed"
