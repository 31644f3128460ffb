#!/usr/bin/env bash
# Builds the fuzzers (clang 16, libFuzzer, ASan and UBSan, in build/fuzz) and runs each for a fixed time,
# seeded with its folder under fuzz/ and, when ../shared is beside the repository, real data:
#   bbcode      the BBCode parser and block conversion
#   manifest, config, catalogue, backup, zip
#               the core's readers of outside input
# Usage: scripts/fuzz.sh [seconds per target] [target...]   (default 60 s, every target, one after the other)
# Exits non-zero when a fuzzer finds a crash, a leak or a slow input; the input is kept in
# build/fuzz/artifacts/TARGET/. Add it to that reader's tests once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(bbcode manifest config catalogue backup zip)
fi
bash scripts/setup.sh
realdata=../shared/realdata

for target in "${targets[@]}"; do
  case "$target" in
    bbcode | manifest | config | catalogue | backup | zip) ;;
    *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
  esac
done

# libstdc++ 12 offers std::expected only when the compiler announces C++20 concepts in full; clang 16
# implements what it needs (conditionally trivial special members) but still announces the older value.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
flags+=" -D__cpp_concepts=202002L -Wno-macro-redefined"
CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELKYN_BUILD_FUZZ=ON -DVELKYN_BUILD_TESTS=OFF -DVELKYN_BUILD_BENCH=OFF -DVELKYN_BUILD_GUI=OFF \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link,address,undefined" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
cmake --build build/fuzz --target "${targets[@]/%/_fuzz}"

# Read-only seeds of a target: its own folder and up to 40 small real files.
seed_folder() {
  local target="$1" dir="build/fuzz/seeds/$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  local own="fuzz/seeds-$target" real=""
  [ "$target" = bbcode ] && own=fuzz/seeds
  cp "$own"/* "$dir"/
  case "$target" in
    bbcode) real="$realdata/bbcode" ;;
    manifest) real="$realdata/addons" ;;
    catalogue) real="$realdata/api" ;;
  esac
  if [ -n "$real" ] && [ -d "$real" ]; then
    local n=0
    while IFS= read -r -d '' file; do
      cp "$file" "$dir/real-$n"
      n=$((n + 1))
      [ "$n" -ge 40 ] && break
    done < <(find "$real" -type f -size -32k -print0 | sort -z)
  fi
  echo "$dir"
}

status=0
for target in "${targets[@]}"; do
  echo "== $target: $seconds s"
  seeds=$(seed_folder "$target")
  corpus="build/fuzz/corpus/$target"
  artifacts="build/fuzz/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$artifacts/"
    -print_final_stats=1)
  case "$target" in
    bbcode) options+=(-max_len=16384 -dict=fuzz/bbcode.dict) ;;
    zip | backup) options+=(-max_len=65536) ;;
    *) options+=(-max_len=16384) ;;
  esac
  # The first folder collects new inputs; the seed folder is only read.
  ASAN_OPTIONS=detect_leaks=1 "build/fuzz/bin/${target}_fuzz" "${options[@]}" "$corpus" "$seeds" \
    >"build/fuzz/$target.log" 2>&1 || { status=1; tail -30 "build/fuzz/$target.log"; }
  grep -E "^stat::(number_of_executed_units|peak_rss_mb)|^Done|NEW_FUNC|cov:" "build/fuzz/$target.log" |
    tail -n 3 || true
done
exit "$status"
