#!/usr/bin/env bash
# Builds the Debian package of Velkyn and checks it: its control data and lintian (errors fail).
# Prints the package's path on the last line. Usage: scripts/package.sh [preset]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
bash scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target velkyn_installed_files
rm -rf "build/$preset/package"
(cd "build/$preset" && cpack -G DEB >/dev/null)
deb=$(realpath "build/$preset"/package/velkyn_*.deb)

control() { dpkg-deb -f "$deb" "$1"; }
control Depends | grep -q 'libc6' || { echo "package: no shared-library dependencies" >&2; exit 1; }
[ "$(control Recommends)" = "zenity | kdialog, xdg-utils" ] || { echo "package: wrong Recommends" >&2; exit 1; }
dpkg-deb -c "$deb" | grep -q '/usr/bin/catalogue-standin$' && { echo "package: holds the stand-in" >&2; exit 1; }
lintian --fail-on error "$deb" >&2
echo "$deb"
