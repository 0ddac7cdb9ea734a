#!/usr/bin/env bash
# Install whatever the build (and, with --test, the tests) need and is missing.
# Debian/Ubuntu through apt-get, macOS through Homebrew.
set -euo pipefail

want_tests=0
[ "${1:-}" = "--test" ] && want_tests=1

if [ "$(uname)" = "Darwin" ]; then
  pkgs=(cmake ninja sdl2 sdl2_mixer pkg-config)
  [ $want_tests = 1 ] && pkgs+=(googletest google-benchmark)
  for p in "${pkgs[@]}"; do brew list "$p" >/dev/null 2>&1 || brew install "$p"; done
  command -v glad >/dev/null || python3 -m pip install --user glad2
  exit 0
fi

pkgs=(build-essential cmake ninja-build pkg-config libsdl2-dev libsdl2-mixer-dev libgl-dev libgl1-mesa-dri python3-glad zlib1g-dev)
if [ $want_tests = 1 ]; then
  pkgs+=(libgtest-dev libgmock-dev libbenchmark-dev libboost-dev xvfb xauth xdotool x11-apps imagemagick
         vorbis-tools sox libvorbis-dev clang libclang-rt-dev
         desktop-file-utils appstream dpkg-dev man-db file
         # The browser build and its tests (scripts/web.sh --test): installed
         # here, before any test runs, since their install has side effects
         # outside the project (chromium pulls in systemd, whose set-up makes
         # /root/.ssh), which CI's check of $HOME would take for the tests'.
         # Besides Chromium, the same cases run in Firefox ESR (which needs a
         # sound server to run an audio context: pulseaudio, started by the
         # tests with a null sink) and in WebKit (WebKitWebDriver driving
         # MiniBrowser).
         emscripten chromium zip firefox-esr webkit2gtk-driver pulseaudio)
  # npm comes inside some builds of Node itself, and Debian's conflicts with those.
  command -v npm >/dev/null || pkgs+=(npm)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" != 0 ] && sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
