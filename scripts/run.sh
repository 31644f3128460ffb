#!/usr/bin/env bash
# Sets everything up, builds and starts Velkyn.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [ -x build/release/bin/velkyn ]; then
  exec build/release/bin/velkyn "$@"
fi
exec build/release/bin/velkyn-cli status "$@"
