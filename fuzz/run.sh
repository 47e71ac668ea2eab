#!/bin/sh
# Builds the fuzz target with clang (libFuzzer, ASan and UBSan) and runs it for a bounded time, starting from the
# corpus kept in fuzz/corpus/broker.
#   fuzz/run.sh [SECONDS] [BUILD_DIR]      (defaults: 60, <source>/../build-fuzz)
# With ZYN_FUZZ_KEEP=1 the inputs found by the run are merged into the kept corpus, minimised by edge coverage
# (-merge=1 -use_counters=0: the fewest inputs that reach every edge reached, so the corpus stays small).
# Exits non-zero when the build fails or the fuzzer finds a crash, a leak or a timeout.
set -eu
seconds=${1:-60}
src=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$src/../build-fuzz}
kept="$src/fuzz/corpus/broker"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZYN_FUZZ=ON -DZYN_SANITIZE=address -DZYN_BUILD_TESTS=OFF -DZYN_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" broker_fuzz

work=$(mktemp -d "${TMPDIR:-/tmp}/zynfuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/root"

# New inputs go to the run's own folder; the kept corpus is only read.
ZYNMQT_ROOT="$work/root" "$build/fuzz/broker_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/" "$work/corpus" "$kept" || {
  status=$?
  for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$crash" ] && cp "$crash" "$build/fuzz/" && echo "kept $build/fuzz/$(basename "$crash")"
  done
  exit "$status"
}

if [ "${ZYN_FUZZ_KEEP:-0}" = 1 ]; then
  mkdir -p "$work/merged" "$work/root2"
  ZYNMQT_ROOT="$work/root2" "$build/fuzz/broker_fuzz" -merge=1 -use_counters=0 -timeout=10 -rss_limit_mb=2048 \
    "$work/merged" "$kept" "$work/corpus"
  rm -f "$kept"/*
  cp "$work/merged"/* "$kept/"
  echo "kept corpus: $(ls "$kept" | wc -l) inputs, $(cat "$kept"/* | wc -c) bytes"
fi
