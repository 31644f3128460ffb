#!/usr/bin/env bash
# Brings a Debian 12 machine to a working Velkyn build. This is the only place that lists system
# packages; it installs only what is missing and does nothing when everything is present.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-format
  # libraries of the core
  libfmt-dev libspdlog-dev nlohmann-json3-dev libsqlite3-dev libcurl4-openssl-dev libzip-dev libsimdjson-dev
  libssl-dev libpcre2-dev zlib1g-dev zipcmp zipmerge ziptool
  # window, images and fonts
  libimgui-dev libglfw3-dev libgl-dev libfreetype-dev libstb-dev libwebp-dev librsvg2-dev libutf8proc-dev
  fonts-dejavu-core fonts-dejavu-extra fonts-symbola fonts-font-awesome
  # add-on names in Chinese, Japanese and Korean
  fonts-wqy-microhei
  # opening links and folders with the desktop's default handler
  xdg-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev zip unzip sqlite3
  # fuzzing (libFuzzer): the first clang of Debian 12 that compiles the core
  clang-16 libclang-rt-16-dev
  # drawing without a screen (smoke test, screenshots)
  xvfb xauth xdotool imagemagick libgl1-mesa-dri
  # the window's folder and file dialogs (kdialog serves too; without either a text field stands in)
  zenity
  # the command line's parser; the Debian package and the checks of what it installs
  libcli11-dev dpkg-dev file lintian desktop-file-utils appstream groff-base
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
