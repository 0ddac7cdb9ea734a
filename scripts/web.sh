#!/usr/bin/env bash
# The browser version: WebAssembly and WebGL 1, built from the same sources.
#
#   scripts/web.sh                 install what is missing, build into build/web/
#   scripts/web.sh --serve [PORT]  build, then serve build/web on http://127.0.0.1:PORT/ (8000)
#   scripts/web.sh --test          build, then run the browser tests (tests/web/) in headless Chromium,
#                                  then their first cases in Firefox ESR and WebKit (on a private Xvfb)
#   scripts/web.sh --bench         build, then measure download size, frame rate and start-up
#                                  (and the desktop game's frame rate beside it, once built)
#   scripts/web.sh --zip           build, then pack build/web into build/velk-<version>-web.zip
#
# Everything it writes stays under build/: emscripten's cache (a writable copy
# of Debian's frozen one, with the ports it needs), the npm cache and the
# test tools.  Nothing goes to $HOME.
#
# Offline: emscripten downloads the sources of its SDL2, SDL2_mixer, ogg and
# vorbis ports on first use.  Where it cannot, VELK_WEB_DEPS names a folder
# holding those archives (SDL-release-2.0.20.tar.gz, SDL2_mixer-release-2.0.2.tar.gz,
# ogg-1.3.5.tar.gz, vorbis-1.3.7.tar.gz); a relative path is taken from the
# repository root (CI passes ../shared/web-deps).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mode=${1:-build}

case "$mode" in
  build|--serve|--test|--bench|--zip) ;;
  *)
    echo "usage: scripts/web.sh [--serve [PORT]|--test|--bench|--zip]" >&2
    exit 2
    ;;
esac

# --- What the build and the tests need -------------------------------------
if [ "$(uname)" = "Linux" ] && command -v dpkg-query >/dev/null; then
  pkgs=(emscripten cmake ninja-build python3 zip)
  [ "$mode" = --test ] || [ "$mode" = --bench ] && pkgs+=(chromium)
  [ "$mode" = --test ] && pkgs+=(firefox-esr webkit2gtk-driver pulseaudio xvfb)
  missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # npm comes with some builds of Node itself; Debian's comes apart.
  if [ "$mode" = --test ] || [ "$mode" = --bench ]; then
    command -v npm >/dev/null || missing+=(npm)
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" != 0 ] && sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
fi

# --- emscripten's cache ------------------------------------------------------
# Debian freezes the cache it ships (ports then fail with "Attempt to lock
# the cache"): work on a writable copy, made once.  Its prebuilt libc and
# libc++ spare a 10-minute rebuild.
cache=$root/build/web-cache/emscripten
if [ ! -e "$cache/.velk-copied" ]; then
  rm -rf "$cache"
  mkdir -p "$(dirname "$cache")"
  cp -a /usr/share/emscripten/cache "$cache"
  rm -f "$cache/cache.lock"
  touch "$cache/.velk-copied"
fi
export EM_CACHE=$cache
export EM_FROZEN_CACHE=   # empty: "0" would count as true
# emscripten's JS optimiser needs acorn, which Debian keeps here.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# The ports from local archives: each unpacked under the folder name its port
# script uses, with the URL it would fetch written beside it, so emscripten
# takes it as downloaded.
seed_port() {  # port, archive, folder inside the archive, folder the port wants, url
  local port=$1 archive=$2 inner=$3 folder=$4 url=$5
  local dir=$cache/ports/$port
  [ "$(cat "$dir/.emscripten_url" 2>/dev/null)" = "$url" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir"
  tar xzf "$deps/$archive" -C "$dir"
  [ "$inner" = "$folder" ] || mv "$dir/$inner" "$dir/$folder"
  echo "$url" >"$dir/.emscripten_url"
}
if [ -n "${VELK_WEB_DEPS:-}" ]; then
  deps=$VELK_WEB_DEPS
  case "$deps" in /*) ;; *) deps=$root/$deps ;; esac
  [ -d "$deps" ] || { echo "VELK_WEB_DEPS: no folder $deps" >&2; exit 1; }
  gh=https://github.com
  seed_port sdl2 SDL-release-2.0.20.tar.gz SDL-release-2.0.20 SDL-release-2.0.20 \
    $gh/libsdl-org/SDL/archive/release-2.0.20.zip
  seed_port sdl2_mixer SDL2_mixer-release-2.0.2.tar.gz SDL2_mixer-release-2.0.2 SDL2_mixer-release-2.0.2 \
    $gh/emscripten-ports/SDL2_mixer/archive/release-2.0.2.zip
  seed_port ogg ogg-1.3.5.tar.gz ogg-1.3.5 Ogg-version_1 $gh/emscripten-ports/ogg/archive/version_1.zip
  seed_port vorbis vorbis-1.3.7.tar.gz vorbis-1.3.7 Vorbis-version_1 $gh/emscripten-ports/vorbis/archive/version_1.zip
fi
# The ogg port writes its own config_types.h, which lacks the 64-bit unsigned
# type that libogg 1.3.5 uses; give it one where that header is included.
os_types=$cache/ports/ogg/Ogg-version_1/include/ogg/os_types.h
if [ -f "$os_types" ] && ! grep -q velk_ogg_uint64 "$os_types"; then
  sed -i 's|^#  *include <ogg/config_types.h>|&\n#  ifndef velk_ogg_uint64\n#    define velk_ogg_uint64\n     typedef uint64_t ogg_uint64_t;\n#  endif|' "$os_types"
  grep -q velk_ogg_uint64 "$os_types" || { echo "could not patch $os_types" >&2; exit 1; }
fi

# --- The build ---------------------------------------------------------------
out=$root/build/web
emcmake cmake -S . -B build/web-obj -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELK_WEB_OUT="$out" \
  -DVELK_WERROR="${VELK_WERROR:-OFF}" >/dev/null
cmake --build build/web-obj
echo "built $out"

version=$(sed -n 's/^project(velk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# --- Test tools: puppeteer-core, never a browser of its own ------------------
test_tools() {
  local dir=$root/build/web-cache/node
  if [ ! -e "$dir/node_modules/puppeteer-core/package.json" ]; then
    mkdir -p "$dir"
    [ -e "$dir/package.json" ] || echo '{"private": true}' >"$dir/package.json"
    PUPPETEER_SKIP_DOWNLOAD=1 npm install --prefix "$dir" --cache "$root/build/web-cache/npm" \
      --no-audit --no-fund --loglevel=error puppeteer-core@24.43.1
  fi
  export NODE_PATH=$dir/node_modules:$NODE_PATH
  export VELK_CHROMIUM=${VELK_CHROMIUM:-/usr/lib/chromium/chromium}
}

case "$mode" in
  --serve)
    port=${2:-8000}
    echo "Velk on http://127.0.0.1:$port/ (Ctrl+C stops)"
    # Browsers compile WebAssembly while it downloads only when it comes as
    # application/wasm, and want the manifest as application/manifest+json.
    exec python3 - "$port" "$out" <<'EOF'
import functools, http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{'.wasm': 'application/wasm', '.webmanifest': 'application/manifest+json',
                             '.js': 'text/javascript', '.data': 'application/octet-stream'})
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])),
                                functools.partial(Handler, directory=sys.argv[2])).serve_forever()
EOF
    ;;
  --test)
    test_tools
    # Chromium (the whole suite, then phones), then Firefox ESR and WebKit.
    node tests/web/run.js "$out" && node tests/web/phone.js "$out" && exec node tests/web/engines.js "$out"
    ;;
  --bench)
    test_tools
    exec node tests/web/bench.js "$out"
    ;;
  --zip)
    zip_file=$root/build/velk-$version-web.zip
    rm -f "$zip_file"
    (cd "$out" && zip -q -r -X "$zip_file" .)
    echo "packed $zip_file"
    ;;
esac
