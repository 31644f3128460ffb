#!/usr/bin/env bash
# Builds the BBCode fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) in build/fuzz and runs it for a
# fixed time, seeded with fuzz/seeds and, when ../shared is beside the repository, the real texts.
# Usage: scripts/fuzz.sh [seconds]   (default 60)
# Exits non-zero when the fuzzer finds a crash; the input is kept in build/fuzz/artifacts/. Add it to
# the regression cases in tests/bbcode/hostile_test.cpp once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/setup.sh

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELKYN_BUILD_FUZZ=ON -DVELKYN_BUILD_TESTS=OFF -DVELKYN_BUILD_BENCH=OFF -DVELKYN_BUILD_GUI=OFF >/dev/null
cmake --build build/fuzz --target bbcode_fuzz

mkdir -p build/fuzz/corpus build/fuzz/artifacts
seeds=(fuzz/seeds)
if [ -d ../shared/realdata/bbcode ]; then
  seeds+=(../shared/realdata/bbcode)
fi
# The first folder collects new inputs; the seed folders are only read.
exec build/fuzz/bin/bbcode_fuzz -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=4096 \
  -dict=fuzz/bbcode.dict -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1 \
  build/fuzz/corpus "${seeds[@]}"
