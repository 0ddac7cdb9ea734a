#!/usr/bin/env bash
# Install what is missing (with the headless test tools), build, and run every
# test through CTest under a virtual X server.
#
#   scripts/test.sh              the normal build (build/test)
#   scripts/test.sh --sanitize   clang with AddressSanitizer, UndefinedBehaviorSanitizer,
#                                leak detection and the index fuzzer (build/asan)
#   scripts/test.sh --thread     ThreadSanitizer over the framework's music tests (build/tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mode=${1:-normal}

scripts/setup.sh --test

jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
ctest_args=(--output-on-failure -j "$jobs")
case "$mode" in
  normal)
    dir=build/test
    cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    ;;
  --sanitize)
    dir=build/asan
    CC=clang CXX=clang++ cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELK_SANITIZE=address,undefined -DVELK_FUZZ=ON -DVELK_BENCHMARKS=OFF >/dev/null
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
    preload=$root/$dir/libkeep_loaded.so
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  --thread)
    dir=build/tsan
    CC=clang CXX=clang++ cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELK_SANITIZE=thread -DVELK_BENCHMARKS=OFF >/dev/null
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    ctest_args+=(-R "[Mm]usic")
    ;;
  *)
    echo "usage: scripts/test.sh [--sanitize|--thread]" >&2
    exit 2
    ;;
esac

cmake --build $dir -j "$jobs"
if [ -n "${preload:-}" ]; then
  export LD_PRELOAD=$preload
fi
cd $dir
if [ "$(uname)" = "Darwin" ]; then
  ctest "${ctest_args[@]}"
else
  xvfb-run -a -s "-screen 0 1280x720x24" ctest "${ctest_args[@]}"
fi
