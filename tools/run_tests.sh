#!/usr/bin/env bash
# Builds and runs every check: libFuzzer targets for a bounded time, the concurrency
# tests under ThreadSanitizer, all tests under AddressSanitizer + UBSan, and last all
# tests in the optimised build. Build trees go to build/ (or $MUREL_BUILD_ROOT).
# Builds use $CMAKE_BUILD_PARALLEL_LEVEL jobs and ctest $CTEST_PARALLEL_LEVEL when they
# are set (on a shared machine), else one per core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${MUREL_BUILD_ROOT:-$root/build}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
test_jobs=${CTEST_PARALLEL_LEVEL:-$jobs}
fuzz_seconds=${MUREL_FUZZ_SECONDS:-60}

configure() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
}

step() { printf '\n==== %s\n' "$*"; }

# libFuzzer targets (clang); each runs for a bounded time from its seed corpus.
mapfile -t fuzzers < <(cd "$root/fuzz" 2>/dev/null && ls *_fuzz.cpp 2>/dev/null | sed 's/\.cpp$//')
if [ "${#fuzzers[@]}" -gt 0 ]; then
  step "fuzz build"
  CC=clang CXX=clang++ configure "$out/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMUREL_FUZZ=ON \
    -DMUREL_BUILD_TESTS=OFF -DMUREL_BUILD_BENCH=OFF
  cmake --build "$out/fuzz" -j"$jobs" --target "${fuzzers[@]}"
  for f in "${fuzzers[@]}"; do
    step "fuzz $f (${fuzz_seconds}s)"
    corpus="$out/fuzz/corpus/$f"
    mkdir -p "$corpus"
    seeds=()
    [ -d "$root/fuzz/seeds/$f" ] && seeds=("$root/fuzz/seeds/$f")
    "$out/fuzz/$f" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$corpus" "${seeds[@]}" 2>&1 | tail -n 12
  done
fi

# Concurrency tests (named *Concurrency*) under ThreadSanitizer.
step "ThreadSanitizer build"
configure "$out/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMUREL_TSAN=ON -DMUREL_BUILD_BENCH=OFF
mapfile -t tsan_targets < <(grep -rl --include='*_test.cpp' 'Concurrency' "$root/tests" 2>/dev/null |
  sed -E "s#^$root/tests/([^/]+)/.*#test_\1#" | sort -u)
if [ "${#tsan_targets[@]}" -gt 0 ]; then
  cmake --build "$out/tsan" -j"$jobs" --target "${tsan_targets[@]}"
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$out/tsan" -R Concurrency --output-on-failure -j"$test_jobs"
fi

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
configure "$out/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMUREL_SANITIZE=ON -DMUREL_BUILD_BENCH=OFF
cmake --build "$out/asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$out/asan" --output-on-failure -j"$test_jobs" --timeout 600

step "optimised build"
configure "$out/release" -DCMAKE_BUILD_TYPE=Release
cmake --build "$out/release" -j"$jobs"
ctest --test-dir "$out/release" --output-on-failure -j"$test_jobs" --timeout 600
