#!/usr/bin/env bash
# The window's layers include one way: platform/ (no ImGui) below app/ (no window, no ImGui) and ui/
# (ImGui), with views/ and main on top. The build cannot see this alone: every target shares the source
# root as include path, and the page headers need no GUI toolkit. Usage: layers_test.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"

status=0
# forbid FOLDER PATTERN WHY: no file in FOLDER includes a header matching PATTERN.
forbid() {
  local found
  if found=$(grep -rnE "^#include [<\"]($2)" "$1"); then
    echo "$1 must not include $3:"
    echo "$found"
    status=1
  fi
}
forbid platform 'src/(app|ui|views)/|imgui|backends/' 'the window above it or ImGui'
forbid app 'src/(ui|views)/|imgui|backends/' 'the pages or ImGui (pages reach the App through their hooks)'
forbid ui 'src/(app|views)/' 'the App or the pages'
exit $status
