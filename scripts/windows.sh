#!/usr/bin/env bash
# The Windows build, made on this Debian 12 machine: MinGW-w64 cross compiler, libraries built statically
# from Debian's own source packages, tests under Wine.
#
#   scripts/windows.sh deps      cross toolchain, Wine and NSIS from Debian; the libraries built once
#                                into a cache outside the work tree, keyed by their versions
#   scripts/windows.sh build     velkyn.exe, velkyn-cli.exe, catalogue-standin.exe and the tests
#   scripts/windows.sh test      the test suite under Wine (own prefix, Xvfb for the window's tests);
#                                arguments go to ctest (-R NAME, --output-on-failure...)
#   scripts/windows.sh smoke     the window started once under Wine and Xvfb (VELKYN_SMOKE_TEST)
#   scripts/windows.sh package   the per-user installer (NSIS) and a portable zip
#   scripts/windows.sh check-installer
#                                the installer run silently in the Wine prefix, then uninstalled
#
# VELKYN_WINDOWS_CACHE (default ~/.cache/velkyn-windows) holds the sources, the libraries and the Wine
# prefix. Nothing is fetched from anywhere but Debian's archive.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

triple=x86_64-w64-mingw32
cache=${VELKYN_WINDOWS_CACHE:-$HOME/.cache/velkyn-windows}
jobs=${VELKYN_JOBS:-2}

# The Debian source packages the Windows libraries are built from: the versions the Linux build links
# (Debian 12). A version the archive no longer has (a security update replaced it) falls back to the
# one it has, with a warning; the cache key follows the versions actually built.
sources=(
  fmtlib=9.1.0+ds1-2
  spdlog=1:1.10.0+ds-0.4
  nlohmann-json3=3.11.2-2
  sqlite3=3.40.1-2+deb12u2
  curl=7.88.1-10+deb12u15
  libzip=1.7.3-1
  simdjson=3.0.1-1
  googletest=1.12.1-0.2
  cpp-httplib=0.11.4+ds-1+deb12u1
  cli11=2.1.2+ds-1
  pcre2=10.42-1
  utf8proc=2.8.0-1
  glfw3=3.3.8-1
  freetype=2.12.1+dfsg-5+deb12u4
  imgui=1.86+ds-1
  libwebp=1.2.4-0.2+deb12u1
  libstb=0.0~git20220908.8b5f1f3+ds-1
)
# Raised when a recipe below changes, so the cache is built again.
recipe_revision=1

toolchain_packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  wine64 xvfb xauth nsis zip
  # the .ico of the executables, made from assets/icon.png
  imagemagick
  # building the sources: dpkg-source unpacks and patches them; SQLite's single-file source is made by
  # its own Tcl scripts
  dpkg-dev cmake ninja-build pkg-config tcl
)

log() { echo "windows.sh: $*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_toolchain() {
  local missing=() p
  for p in "${toolchain_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  local list=/etc/apt/sources.list.d/velkyn-windows-src.sources
  if [ ! -f "$list" ]; then
    log "adding Debian 12 source packages to apt ($list)"
    as_root tee "$list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    as_root apt-get update -qq
  elif [ "${#missing[@]}" -gt 0 ]; then
    as_root apt-get update -qq
  fi
  if [ "${#missing[@]}" -gt 0 ]; then
    log "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# The version of a source package to build: the pinned one when the archive has it, else the newest.
resolve_version() {
  local name=$1 pinned=$2 versions
  versions=$(apt-cache showsrc "$name" 2>/dev/null | awk '/^Version:/ {print $2}')
  if grep -qxF "$pinned" <<<"$versions"; then
    echo "$pinned"
    return
  fi
  local newest
  newest=$(sort -V <<<"$versions" | tail -n 1)
  if [ -z "$newest" ]; then
    log "the archive has no source package $name (is the deb-src entry there?)"
    exit 1
  fi
  log "warning: $name $pinned is no longer in the archive, building $newest"
  echo "$newest"
}

declare -A version
resolve_versions() {
  local entry
  for entry in "${sources[@]}"; do
    version[${entry%%=*}]=$(resolve_version "${entry%%=*}" "${entry#*=}")
  done
}

cache_key() {
  local entry
  {
    echo "recipes $recipe_revision"
    ${triple}-g++-posix --version | head -n 1
    for entry in "${sources[@]}"; do echo "${entry%%=*} ${version[${entry%%=*}]}"; done
  } | sha256sum | cut -c1-16
}

# Unpacks (and patches, as Debian builds it) one source package into $work/NAME, the folder left in $src.
unpack() {
  local name=$1 v=${version[$1]}
  local dsc
  mkdir -p "$cache/sources"
  # apt-get names the .dsc without the epoch.
  dsc="$cache/sources/${name}_${v#*:}.dsc"
  if [ ! -f "$dsc" ]; then
    (cd "$cache/sources" && apt-get source --download-only -qq "$name=$v" >&2)
  fi
  rm -rf "$work/$name"
  dpkg-source --no-check -q -x "$dsc" "$work/$name" >&2
  src="$work/$name"
}

# Configures, builds and installs the CMake project in $src into the prefix.
cmake_lib() {
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-mingw.cmake" -DVELKYN_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DCMAKE_POLICY_DEFAULT_CMP0077=NEW --no-warn-unused-cli "$@" >"$src/_configure.log"
  cmake --build "$src/_build" -j "$jobs" >"$src/_build.log"
  cmake --install "$src/_build" >/dev/null
}

build_fmtlib() {
  unpack fmtlib
  cmake_lib -DFMT_DOC=OFF -DFMT_TEST=OFF
}
build_spdlog() {
  unpack spdlog
  cmake_lib -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF \
    -DSPDLOG_BUILD_BENCH=OFF
}
build_nlohmann-json3() {
  unpack nlohmann-json3
  cmake_lib -DJSON_BuildTests=OFF
}
build_cli11() {
  unpack cli11
  cmake_lib -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF
}
build_googletest() {
  unpack googletest
  cmake_lib -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
}
build_simdjson() {
  unpack simdjson
  cmake_lib -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON
}
build_pcre2() {
  unpack pcre2
  cmake_lib -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_JIT=OFF
  # Users of the static library must say so (else its functions are looked for in a DLL); the .pc file
  # says it only in Cflags.private, which pkg-config does not read.
  sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DPCRE2_STATIC/' "$prefix/lib/pkgconfig/libpcre2-8.pc"
}
build_utf8proc() {
  unpack utf8proc
  cmake_lib -DUTF8PROC_INSTALL=ON -DUTF8PROC_ENABLE_TESTING=OFF
  write_pc libutf8proc "utf8proc" "${version[utf8proc]}" "-DUTF8PROC_STATIC" "-lutf8proc"
}
build_glfw3() {
  unpack glfw3
  cmake_lib -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
}
build_freetype() {
  unpack freetype
  # MinGW's zlib: FreeType's own copy would clash with it in one executable.
  cmake_lib -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
}
build_libwebp() {
  unpack libwebp
  cmake_lib -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
}
build_libzip() {
  unpack libzip
  cmake_lib -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  # The installed package file leaves finding zlib to its users (commented out there); a static libzip
  # needs it found.
  sed -i 's/^#include(CMakeFindDependencyMacro)$/include(CMakeFindDependencyMacro)/; s/^#find_dependency(ZLIB::ZLIB)$/find_dependency(ZLIB)/' \
    "$prefix/lib/cmake/libzip/libzip-config.cmake"
}
# HTTP(S) only, TLS through Windows' own Schannel and certificate store: no OpenSSL to ship or update.
build_curl() {
  unpack curl
  cmake_lib -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=ON -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNICODE=ON -DCURL_CA_BUNDLE=none \
    -DCURL_CA_PATH=none
}

# SQLite's single-file source is generated natively by its own build, then compiled for Windows with the
# options Debian's library has that the program relies on.
build_sqlite3() {
  unpack sqlite3
  mkdir -p "$src/_native"
  (cd "$src/_native" && ../configure -q >/dev/null && make -s sqlite3.c >/dev/null 2>&1)
  ${triple}-gcc-posix -O2 -c "$src/_native/sqlite3.c" -o "$src/_native/sqlite3.o" -DSQLITE_THREADSAFE=1 \
    -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE \
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_DBSTAT_VTAB
  ${triple}-ar rcs "$prefix/lib/libsqlite3.a" "$src/_native/sqlite3.o"
  cp "$src/_native/sqlite3.h" "$src/_native/sqlite3ext.h" "$prefix/include/"
  write_pc sqlite3 "SQLite" "${version[sqlite3]}" "" "-lsqlite3"
}

# Header-only here; Debian makes a shared library of it, which a static Windows build does without.
build_cpp-httplib() {
  unpack cpp-httplib
  cp "$src/httplib.h" "$prefix/include/"
  write_pc cpp-httplib "cpp-httplib" "${version[cpp-httplib]}" "-DCPPHTTPLIB_ZLIB_SUPPORT" "-lws2_32 -lcrypt32" zlib
}

# As Debian does: every header with its implementation compiled into one library, -lstb.
build_libstb() {
  local f impl
  unpack libstb
  mkdir -p "$prefix/include/stb" "$src/_build"
  cp "$src"/*.h "$prefix/include/stb/"
  impl="$src/_build/stb_image_impl.c"
  {
    echo '#define STB_IMAGE_IMPLEMENTATION'
    echo '#include "stb_image.h"'
    echo '#define STB_IMAGE_WRITE_IMPLEMENTATION'
    echo '#include "stb_image_write.h"'
    echo '#define STB_IMAGE_RESIZE_IMPLEMENTATION'
    echo '#include "stb_image_resize.h"'
    echo '#define STB_RECT_PACK_IMPLEMENTATION'
    echo '#include "stb_rect_pack.h"'
    echo '#define STB_TRUETYPE_IMPLEMENTATION'
    echo '#include "stb_truetype.h"'
  } >"$impl"
  ${triple}-gcc-posix -O2 -I"$src" -c "$impl" -o "$src/_build/stb.o"
  rm -f "$prefix/lib/libstb.a"
  ${triple}-ar rcs "$prefix/lib/libstb.a" "$src/_build/stb.o"
  write_pc stb "stb" "${version[libstb]}" "-I\${includedir}/stb" "-lstb"
}

# Dear ImGui as Debian packages it: the core, the GLFW, OpenGL 3 and FreeType backends in one library,
# headers under include/imgui.
build_imgui() {
  local f objs=()
  unpack imgui
  mkdir -p "$src/_build" "$prefix/include/imgui/backends"
  local flags=(-O2 -std=c++11 -I"$src" -I"$prefix/include/stb" -I"$prefix/include/freetype2" -I"$prefix/include"
    -DIMGUI_ENABLE_FREETYPE)
  for f in imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp \
    backends/imgui_impl_glfw.cpp backends/imgui_impl_opengl3.cpp misc/freetype/imgui_freetype.cpp \
    misc/cpp/imgui_stdlib.cpp; do
    ${triple}-g++-posix "${flags[@]}" -c "$src/$f" -o "$src/_build/$(basename "${f%.cpp}").o" &
    objs+=("$src/_build/$(basename "${f%.cpp}").o")
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  done
  wait
  rm -f "$prefix/lib/libimgui.a"
  ${triple}-ar rcs "$prefix/lib/libimgui.a" "${objs[@]}"
  cp "$src"/imgui.h "$src"/imgui_internal.h "$src"/imconfig.h "$src"/imstb_*.h \
    "$src/misc/freetype/imgui_freetype.h" "$src/misc/cpp/imgui_stdlib.h" "$prefix/include/imgui/"
  cp "$src"/backends/imgui_impl_glfw.h "$src"/backends/imgui_impl_opengl3.h \
    "$src"/backends/imgui_impl_opengl3_loader.h "$prefix/include/imgui/backends/"
  cat >"$prefix/lib/pkgconfig/imgui.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/imgui

Name: imgui
Description: Dear ImGui with its GLFW, OpenGL 3 and FreeType backends
Version: ${version[imgui]}
Requires: stb freetype2 glfw3
Libs: -L\${libdir} -limgui
Libs.private: -lopengl32
Cflags: -I\${includedir} -DIMGUI_ENABLE_FREETYPE
EOF
}

# write_pc FILE NAME VERSION CFLAGS LIBS [REQUIRES]
write_pc() {
  local file=$1 name=$2 v=$3 cflags=$4 libs=$5 requires=${6:-}
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/$file.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $name
Description: $name, built for Windows from Debian's source package
Version: $v
Requires: $requires
Libs: -L\${libdir} $libs
Cflags: -I\${includedir} $cflags
EOF
}

# In build order: a library after the ones its build finds.
build_order=(fmtlib spdlog nlohmann-json3 cli11 googletest simdjson pcre2 utf8proc sqlite3 cpp-httplib libzip curl
  libstb freetype glfw3 imgui libwebp)

deps() {
  install_toolchain
  resolve_versions
  local key
  key=$(cache_key)
  prefix="$cache/$key/prefix"
  work="$cache/$key/work"
  if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    return
  fi
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$work"
  # MinGW's zlib is already there; the .pc lets pkg-config users find it in the prefix. Named by its
  # path: CMake would take "-lz" for the import library libz.dll.a.
  write_pc zlib zlib 1.2.13 "" "/usr/$triple/lib/libz.a"
  local name started src
  for name in "${build_order[@]}"; do
    if [ -f "$prefix/.done-$name" ]; then
      continue
    fi
    started=$SECONDS
    log "building $name ${version[$name]}"
    "build_$name"
    touch "$prefix/.done-$name"
    log "$name took $((SECONDS - started)) s"
  done
  rm -rf "$work"
  touch "$prefix/.complete"
  echo "$prefix"
}

wine_binary() {
  local wine
  wine=$(dpkg -L wine64 | grep -E '/wine64$' | head -n 1)
  if [ -z "$wine" ] || [ ! -x "$wine" ]; then
    log "wine64 is not installed: run scripts/windows.sh deps"
    exit 1
  fi
  echo "$wine"
}

build() {
  local prefix
  prefix=$(deps | tail -n 1)
  export VELKYN_WINDOWS_PREFIX=$prefix
  cmake --preset windows >/dev/null
  cmake --build --preset windows
}

# Wine with a prefix of its own, made once: no Mono or Gecko (nothing here needs .NET or a browser
# engine), no debugger (a crash ends the program instead of waiting for one), no messages but errors.
setup_wine() {
  local wine
  wine=$(wine_binary)
  export WINEPREFIX=${VELKYN_WINEPREFIX:-$cache/wineprefix}
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  wineserver_binary=$(dirname "$wine")/wineserver64
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    log "making the Wine prefix $WINEPREFIX"
    "$wine" wineboot --init >/dev/null 2>&1
    "$wineserver_binary" -w
  fi
  # One server for the whole run: each test process then starts in a fraction of a second.
  "$wineserver_binary" -p 2>/dev/null || true # (already running: that one serves)
  # Wine's own services start with the first program and live on: started here, they hold no test's
  # output pipe open (ctest would wait for it to close).
  "$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true
  trap '"$wineserver_binary" -k 2>/dev/null || true' EXIT
}

run_tests() {
  local started=$SECONDS
  build
  log "the Windows build took $((SECONDS - started)) s"
  setup_wine
  # Some tests draw headless ImGui frames or start the window: they get a virtual display.
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset windows "$@"
}

# The window under Wine on a virtual display, as the Linux smoke test runs it: it must come up, draw,
# print its line and leave, with the configuration in the Roaming application-data folder of the prefix.
smoke() {
  local wine appdata out
  wine=$(wine_binary)
  appdata="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming"
  rm -rf "$appdata/velkyn"
  mkdir -p "$appdata/velkyn"
  # A port nothing listens on: the feeds are stored, so start-up asks no server anything.
  cat >"$appdata/velkyn/config.json" <<'JSON'
{
  "file_list": "http://127.0.0.1:9/v3/game/ESO/filelist.json",
  "file_details": "http://127.0.0.1:9/v3/game/ESO/filedetails/",
  "list_files": "http://127.0.0.1:9/v3/game/ESO/listfiles.json",
  "category_list": "http://127.0.0.1:9/v3/game/ESO/categorylist.json",
  "onboard": false,
  "update_on_launch": false
}
JSON
  out=$(VELKYN_SMOKE_TEST=1 timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" "$wine" build/windows/bin/velkyn.exe)
  if [ "$out" != "velkyn: smoke test ok" ]; then
    log "the window's smoke test printed: $out"
    return 1
  fi
  if ! grep -q "First frame drawn" "$appdata"/velkyn/velkyn.log.*; then
    log "the window drew no frame"
    return 1
  fi
  rm -rf "$appdata/velkyn"
  log "the window's smoke test passed"
}

# The Installed page with add-ons named in Chinese, Japanese and Korean, drawn under Wine from a
# catalogue the stand-in generates: build/windows/screenshots/installed.png, to look at.
screenshot() {
  local wine user appdata fonts work base id ids=() display=:93
  wine=$(wine_binary)
  user=$(id -un)
  appdata="$WINEPREFIX/drive_c/users/$user/AppData/Roaming"
  # Wine has none of Windows' CJK fonts: Debian's WenQuanYi Micro Hei stands in under Microsoft YaHei's
  # file name, the first one the window looks for.
  fonts="$WINEPREFIX/drive_c/windows/Fonts"
  if [ ! -f "$fonts/msyh.ttc" ] && [ -f /usr/share/fonts/truetype/wqy/wqy-microhei.ttc ]; then
    cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$fonts/msyh.ttc"
  fi
  work=$(mktemp -d)
  rm -rf "$appdata/velkyn"
  "$wine" build/windows/bin/catalogue-standin.exe --generate 400 --no-realdata >"$work/standin.out" 2>/dev/null &
  local standin=$!
  for _ in $(seq 100); do
    grep -q '^listening on ' "$work/standin.out" 2>/dev/null && break
    sleep 0.3
  done
  base=$(sed -n 's/^listening on \(http[^\r]*\).*/\1/p' "$work/standin.out" | head -n 1)
  [ -n "$base" ] || { log "the stand-in did not start"; kill "$standin"; return 1; }
  cli() { "$wine" build/windows/bin/velkyn-cli.exe --api-base "$base/v3" "$@"; }
  cli --quiet sync
  for name in 商人 クラフト 지도 퀘스트 地图; do
    id=$(cli --json search "$name" | sed -n 's/.*"UID": *"\{0,1\}\([0-9][0-9]*\).*/\1/p' | head -n 1)
    [ -n "$id" ] && ids+=("$id")
  done
  cli --quiet install "${ids[@]}" 1000 1001 1002 >/dev/null || true
  mkdir -p build/windows/screenshots
  Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
  local xvfb=$!
  sleep 1
  DISPLAY=$display "$wine" build/windows/bin/velkyn.exe >/dev/null 2>&1 &
  local window=$!
  sleep 25
  DISPLAY=$display import -window root build/windows/screenshots/installed.png
  kill "$window" "$standin" 2>/dev/null || true
  "$wineserver_binary" -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work" "$appdata/velkyn"
  echo build/windows/screenshots/installed.png
}

project_version() {
  sed -n 's/^project(velkyn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
}

# The per-user installer (NSIS) and a portable zip, from the stripped executables.
package() {
  build >/dev/null
  local version bin stage out
  version=$(project_version)
  bin=build/windows/bin
  out=build/windows/package
  stage=$out/Velkyn
  rm -rf "$out"
  mkdir -p "$stage"
  ${triple}-strip -o "$stage/velkyn.exe" "$bin/velkyn.exe"
  ${triple}-strip -o "$stage/velkyn-cli.exe" "$bin/velkyn-cli.exe"
  # makensis reads paths from the script's folder: give it whole ones.
  makensis -V2 -DVERSION="$version" -DBIN="$root/$stage" -DICON="$root/build/windows/windows/velkyn.ico" \
    -DOUT="$root/$out/velkyn-$version-setup.exe" packaging/windows/velkyn.nsi >&2
  (cd "$out" && zip -q -r "velkyn-$version-portable.zip" Velkyn)
  echo "$out/velkyn-$version-setup.exe"
  echo "$out/velkyn-$version-portable.zip"
}

# Installs silently into the prefix, runs both programs from there, uninstalls silently and checks that
# nothing of the program is left.
check_installer() {
  local wine setup folder
  wine=$(wine_binary)
  setup=$1
  folder="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Programs/Velkyn"
  "$wine" "$setup" /S
  [ -f "$folder/velkyn.exe" ] && [ -f "$folder/velkyn-cli.exe" ] || { log "the installer left no programs in $folder"; return 1; }
  "$wine" "$folder/velkyn-cli.exe" --version
  "$wine" "$folder/uninstall.exe" /S
  # The uninstaller copies itself away and goes on after this returns.
  for _ in $(seq 60); do
    [ -e "$folder" ] || break
    sleep 1
  done
  [ ! -e "$folder" ] || { log "the uninstaller left $folder"; return 1; }
  log "silent install and uninstall passed"
}

case "${1:-}" in
deps) deps ;;
build) build ;;
test)
  shift
  run_tests "$@"
  ;;
smoke)
  build >/dev/null
  setup_wine
  smoke
  ;;
screenshot)
  build >/dev/null
  setup_wine
  screenshot
  ;;
package) package ;;
check-installer)
  setup=$(package | sed -n 1p)
  setup_wine
  check_installer "$setup"
  ;;
*)
  echo "usage: scripts/windows.sh deps|build|test [ctest arguments]|smoke|package|check-installer" >&2
  exit 2
  ;;
esac
