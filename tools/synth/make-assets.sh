#!/bin/sh
# Remake every sound under assets/ from the scores beside this script:
# the two tunes as Ogg Vorbis (quality 4, 44100 Hz stereo), the four effects
# as 16-bit PCM WAV (44100 Hz mono).  Needs python3 and oggenc (vorbis-tools);
# prints each file's length and peak with sox when sox is there.
# Usage: tools/synth/make-assets.sh [ASSETS_DIR]   (default: the repository's assets/)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
assets=${1:-$here/../../assets}
mkdir -p "$assets"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for tune in tolvane game; do
  python3 "$here/synth.py" "$here/scores/$tune.score" "$tmp/$tune.wav"
  # A fixed stream serial number keeps the output the same from run to run.
  oggenc --quiet -q 4 --serial 1 -o "$assets/$tune.ogg" "$tmp/$tune.wav"
done
for effect in baby-infected baby-held baby-rescued adult-infected; do
  python3 "$here/synth.py" "$here/scores/$effect.score" "$assets/$effect.wav"
done

if command -v sox >/dev/null; then
  for f in tolvane.ogg game.ogg baby-infected.wav baby-held.wav baby-rescued.wav adult-infected.wav; do
    printf '%-20s %8s s  peak %6s dBFS  rms %6s dBFS\n' "$f" \
      "$(sox "$assets/$f" -n stats 2>&1 | awk '/^Length s/ {print $3}')" \
      "$(sox "$assets/$f" -n stats 2>&1 | awk '/^Pk lev dB/ {print $4}')" \
      "$(sox "$assets/$f" -n stats 2>&1 | awk '/^RMS lev dB/ {print $4}')"
  done
fi
