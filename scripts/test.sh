#!/usr/bin/env bash
# Install what is missing (with the headless test tools), build, and run every
# test through CTest under a virtual X server.
#
#   scripts/test.sh              the normal build (build/test)
#   scripts/test.sh --sanitize   clang with AddressSanitizer, UndefinedBehaviorSanitizer,
#                                leak detection and the index fuzzer (build/asan)
#   scripts/test.sh --thread     ThreadSanitizer over the framework's music tests and the
#                                best score's saves off the frame loop (build/tsan)
#
# The normal mode ends with the browser build and its tests in headless
# Chromium (scripts/web.sh --test; VELK_WEB_DEPS names the port archives
# where emscripten cannot download them).
#
# Every mode builds with warnings as errors, as CI does (VELK_WERROR=OFF in the
# environment lifts that, e.g. for a newer compiler with new warnings), and
# insists on the tests (VELK_TESTS=ON), so a missing GoogleTest stops the
# build instead of leaving the tests out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mode=${1:-normal}

scripts/setup.sh --test

jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
ctest_args=(--output-on-failure -j "$jobs")
werror=-DVELK_WERROR=${VELK_WERROR:-ON}
case "$mode" in
  normal)
    dir=build/test
    cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_TESTS=ON -DVELK_BENCHMARKS=ON "$werror" >/dev/null
    ;;
  --sanitize)
    dir=build/asan
    CC=clang CXX=clang++ cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELK_SANITIZE=address,undefined -DVELK_FUZZ=ON -DVELK_TESTS=ON -DVELK_BENCHMARKS=OFF "$werror" >/dev/null
    # intercept_tls_get_addr=0: clang 14's runtime notes each dynamic TLS block
    # a thread reaches through __tls_get_addr (libLLVM's, in Mesa's llvmpipe)
    # and, when a block starts 16 bytes into a page, reads the 16 bytes before
    # it as the header glibc 2.19 put there.  Since glibc 2.25 such blocks come
    # from malloc, so it reads our allocator's chunk header instead and takes a
    # stack id for the block's start and a huge number for its size; the leak
    # check at exit then scans from that small address and its tracer dies
    # ("Tracer caught signal 11: addr=0x880").  Where the block lands depends
    # on allocation order, hence a rare failure that follows no test.  The
    # bookkeeping adds no roots we need: the blocks are chunks of our heap,
    # allocated under __tls_get_addr, which the leak check never reports but
    # scans for pointers (its built-in suppression leak:*tls_get_addr*); and
    # fewer roots could only report more leaks, never hide one.
    # tests/support/dynamic-tls.cpp puts a block on that spot in every run.
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0
    export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
    preload=$root/$dir/libkeep_loaded.so
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  --thread)
    dir=build/tsan
    CC=clang CXX=clang++ cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELK_SANITIZE=thread -DVELK_TESTS=ON -DVELK_BENCHMARKS=OFF "$werror" >/dev/null
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    ctest_args+=(-R "[Mm]usic|OffTheFrame")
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
  # -noreset: an X server with no client left resets itself, and drops a
  # connection that arrives meanwhile.  The tests end programs and start the
  # next one at once (a game quits, the next case starts another), so without
  # it a program now and then finds no X server and SDL tries its other video
  # drivers instead.
  xvfb-run -a -s "-screen 0 1280x720x24 -noreset" ctest "${ctest_args[@]}"
fi

if [ "$mode" = normal ] && [ "$(uname)" = Linux ]; then
  cd "$root"
  # VELK_WEB_TESTS (a pattern of test names) picks some of them.
  # The browser's tests check a game recorded in the page with this build's
  # murv --verify: the same levels on every platform.
  VELK_MURV=$root/$dir/src/murv scripts/web.sh --test
  # The release artefact holds the tested folder whole, and only it.
  rm -f build/velk-*-web.zip
  scripts/web.sh --zip
  python3 - build/web build/velk-*-web.zip <<'PY'
import os, sys, zipfile
folder, packed = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(packed) as z:
    bad = z.testzip()
    names = sorted(z.namelist())
    same = all(z.read(n) == open(os.path.join(folder, n), 'rb').read() for n in names)
want = sorted(os.listdir(folder))
if bad or names != want or not same:
    sys.exit(f"{packed}: holds {names} (damaged: {bad}, same bytes: {same}), the folder {want}")
print(f"{packed}: the {len(names)} files of {folder}")
PY
fi
