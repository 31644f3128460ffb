#!/usr/bin/env bash
# Installs the build tree into a throw-away DESTDIR as a package would, and checks what a desktop
# finds there: the programs, the desktop entry and its icons, the AppStream metadata, the manual pages
# and the completion, each read by the tool that reads it on a real system. A validator whose Debian
# package is absent is skipped, saying so.
# Usage: install_test.sh BUILD_DIR APP_ID
set -euo pipefail
build=$1
app_id=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
usr="$root/usr"

for path in bin/velkyn bin/velkyn-cli \
  "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml" \
  share/man/man1/velkyn.1.gz share/man/man1/velkyn-cli.1.gz \
  share/bash-completion/completions/velkyn-cli; do
  [ -f "$usr/$path" ] || fail "$path is not installed"
done
for size in 16 22 24 32 48 64 128; do
  icon="$usr/share/icons/hicolor/${size}x${size}/apps/velkyn.png"
  if [ ! -f "$icon" ]; then
    fail "no ${size}x${size} icon"
  elif [ "$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ')" != " 0 0 0 $size 0 0 0 $size" ]; then
    fail "the ${size}x${size} icon has another size"
  fi
done
[ ! -e "$usr/bin/catalogue-standin" ] || fail "the development stand-in is installed"
[ -x "$usr/bin/velkyn-cli" ] && "$usr/bin/velkyn-cli" --version | grep -q "^velkyn-cli [0-9]" ||
  fail "the installed velkyn-cli --version"

# The window's --help and --version answer without a display, a data folder or a log.
alone=(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$root/home" XDG_CONFIG_HOME="$root/config")
"${alone[@]}" "$usr/bin/velkyn" --version | grep -qx "velkyn [0-9.]*" || fail "velkyn --version"
"${alone[@]}" "$usr/bin/velkyn" --help | grep -q "^usage: velkyn" || fail "velkyn --help"
status=0
"${alone[@]}" "$usr/bin/velkyn" --no-such-option 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "velkyn --no-such-option exits $status, not 2"
[ ! -e "$root/config" ] && [ ! -e "$root/home" ] || fail "velkyn --help or --version made a data folder"

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
  icon=$(sed -n 's/^Icon=//p' "$usr/share/applications/$app_id.desktop")
  [ -f "$usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "the entry's icon $icon is not installed"
else
  echo "skipped: desktop-file-validate is absent (Debian package desktop-file-utils)"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --explain "$usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "appstreamcli validate"
else
  echo "skipped: appstreamcli is absent (Debian package appstream)"
fi
if command -v groff >/dev/null; then
  for page in velkyn velkyn-cli; do
    warnings=$(zcat "$usr/share/man/man1/$page.1.gz" | groff -man -ww -z 2>&1) || fail "groff on $page.1"
    [ -z "$warnings" ] || fail "$page.1: $warnings"
  done
else
  echo "skipped: groff is absent (Debian package groff-base)"
fi

# Every command the program lists is in its manual page and its completion.
completion="$usr/share/bash-completion/completions/velkyn-cli"
bash -n "$completion" || fail "the completion is not valid bash"
commands=$(sed -n 's/^ *local commands="\(.*\)"$/\1/p' "$completion")
[ -n "$commands" ] || fail "the completion lists no commands"
for command in $commands; do
  zcat "$usr/share/man/man1/velkyn-cli.1.gz" | grep -q "^\.B $(sed 's/-/\\\\-/g' <<<"$command")\b" ||
    fail "$command is missing from velkyn-cli.1"
  "$usr/bin/velkyn-cli" --help | grep -q "^  $command\b" || fail "$command is not in velkyn-cli --help"
done

exit $((failures > 0))
