#!/usr/bin/env bash
# Builds the fuzzers and runs each for a fixed time, seeded with its folder under fuzz/ and, when ../shared
# is beside the repository, real data:
#   bbcode      libFuzzer (clang, ASan, UBSan) in build/fuzz
#   manifest, config, catalogue, backup, zip
#               AFL++ (afl-g++, ASan, UBSan) in build/afl
# Usage: scripts/fuzz.sh [seconds per target] [target...]   (default 60 s, every target, one after the other)
# Exits non-zero when a fuzzer finds a crash or hang; the inputs are kept in build/fuzz/artifacts/ and
# build/afl/out/TARGET/default/{crashes,hangs}/. Add them to that reader's tests once fixed.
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

afl_targets=()
for target in "${targets[@]}"; do
  case "$target" in
    bbcode) ;;
    manifest | config | catalogue | backup | zip) afl_targets+=("${target}_fuzz") ;;
    *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
  esac
done

if [[ " ${targets[*]} " == *" bbcode "* ]]; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELKYN_BUILD_FUZZ=ON -DVELKYN_BUILD_TESTS=OFF -DVELKYN_BUILD_BENCH=OFF -DVELKYN_BUILD_GUI=OFF >/dev/null
  cmake --build build/fuzz --target bbcode_fuzz
fi
if [ ${#afl_targets[@]} -gt 0 ]; then
  sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  AFL_QUIET=1 CC=afl-gcc CXX=afl-g++ cmake -S . -B build/afl -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELKYN_BUILD_AFL=ON -DVELKYN_BUILD_TESTS=OFF -DVELKYN_BUILD_BENCH=OFF -DVELKYN_BUILD_GUI=OFF \
    "-DCMAKE_CXX_FLAGS=$sanitizers" "-DCMAKE_C_FLAGS=$sanitizers" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
  AFL_QUIET=1 cmake --build build/afl --target "${afl_targets[@]}"
fi

# afl-fuzz starts from one folder of small files: the target's own seeds and up to 40 real files.
afl_inputs() {
  local target="$1" dir="build/afl/in/$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  cp fuzz/seeds-"$target"/* "$dir"/
  local real=""
  case "$target" in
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
  if [ "$target" = bbcode ]; then
    seeds=(fuzz/seeds)
    [ -d "$realdata/bbcode" ] && seeds+=("$realdata/bbcode")
    mkdir -p build/fuzz/corpus build/fuzz/artifacts
    # The first folder collects new inputs; the seed folders are only read.
    build/fuzz/bin/bbcode_fuzz -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=4096 \
      -dict=fuzz/bbcode.dict -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1 \
      build/fuzz/corpus "${seeds[@]}" || status=1
    continue
  fi
  inputs=$(afl_inputs "$target")
  out="build/afl/out/$target"
  rm -rf "$out"
  AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1 \
    AFL_SKIP_CRASHES=1 ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0 \
    afl-fuzz -V "$seconds" -m none -t 5000 -i "$inputs" -o "$out" -- "build/afl/bin/${target}_fuzz" \
    >"build/afl/$target.log" 2>&1 || { status=1; tail -20 "build/afl/$target.log"; }
  stats="$out/default/fuzzer_stats"
  if [ -f "$stats" ]; then
    grep -E "^(execs_done|corpus_count|saved_crashes|saved_hangs) " "$stats" | tr -s ' ' | paste -sd ' '
    if ! grep -Eq "^saved_crashes +: 0$" "$stats" || ! grep -Eq "^saved_hangs +: 0$" "$stats"; then
      echo "$target: crashes or hangs in $out/default/" >&2
      status=1
    fi
  else
    status=1
  fi
done
exit "$status"
