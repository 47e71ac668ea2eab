#!/bin/sh
# Builds the fuzz target with clang (libFuzzer, ASan and UBSan) and runs it for a bounded time.
#   fuzz/run.sh [SECONDS] [BUILD_DIR]      (defaults: 60, <source>/../build-fuzz)
# Exits non-zero when the build fails or the fuzzer finds a crash, a leak or a timeout.
set -eu
seconds=${1:-60}
src=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$src/../build-fuzz}

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZYN_FUZZ=ON -DZYN_SANITIZE=address -DZYN_BUILD_TESTS=OFF -DZYN_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" broker_fuzz

work=$(mktemp -d "${TMPDIR:-/tmp}/zynfuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/root"
# Seeds: a settings task, a type 14 task, an empty frame.
printf '\004\000\000\000\010\002\032\000' >"$work/corpus/settings"
printf '\002\000\000\000\010\016' >"$work/corpus/type14"
printf '\000\000\000\000' >"$work/corpus/empty"

ZYNMQT_ROOT="$work/root" "$build/fuzz/broker_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/" "$work/corpus" || {
  status=$?
  for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$crash" ] && cp "$crash" "$build/fuzz/" && echo "kept $build/fuzz/$(basename "$crash")"
  done
  exit "$status"
}
