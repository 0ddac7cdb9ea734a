#!/bin/sh
# Render every picture of ART_DIR (art/*.art) to PNG_DIR and put them side by
# side on OUT, over a mid-tone background so that transparent and graded edges
# show.  Usage: contact-sheet.sh ART_DIR PNG_DIR OUT.png
set -eu
art=$1 png=$2 out=$3
here=$(dirname "$0")
mkdir -p "$png"
for src in "$art"/*.art; do
  python3 "$here/art-expand.py" "$src" --png "$png"
done
cd "$png"
montage -label '%t\n%wx%h' -font DejaVu-Sans -pointsize 18 \
  adult.png baby.png tv.png virus.png tolvane.png \
  digits0.png digits1.png digits2.png digits3.png digits4.png \
  digits5.png digits6.png digits7.png digits8.png digits9.png \
  -geometry '320x320>+12+12' -tile 5x -background '#5a6a7a' "$out"
