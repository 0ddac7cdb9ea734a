#!/usr/bin/env bash
# The longest frame around a game over whose save waits: for a lock another
# process keeps 3 s, and for a disk whose every fsync takes 1 s (the test
# program slows its own fsync).  Run after a test build (scripts/test.sh, or
# `cmake --build build/test --target game_tests`); prints one line a case.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=build/test/tests/game/game_tests
if [ ! -x "$tests" ]; then
  echo "no $tests: build the tests first" >&2
  exit 1
fi
SDL_VIDEO_X11_FORCE_EGL=1 xvfb-run -a -s "-screen 0 1280x720x24 -noreset" \
  "$tests" --gtest_filter='Game/GameSave.*' | grep -E 'longest frame|PASSED|FAILED'
