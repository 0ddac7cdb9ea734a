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
# Three rows of cells, each row sized to its pictures, stacked: the sprites
# and the desktop icon; the wide pictures (the splash's title, the pause
# panel, the best score's mark and the new best's); the digits, five to a
# row.  The pause's shade, one black block, is left out.
bg='#5a6a7a'
row() {
  geometry=$1 columns=$2
  shift 2
  montage -label '%t\n%wx%h' -font DejaVu-Sans -pointsize 18 "$@" \
    -geometry "$geometry" -tile "$columns"x -background "$bg" miff:-
}
{
  row '320x320>+12+12' 5 adult.png baby.png tv.png virus.png icon.png
  row '480x120>+12+12' 4 tolvane.png paused.png best.png new.png
  row '320x320>+12+12' 5 digits0.png digits1.png digits2.png digits3.png digits4.png \
    digits5.png digits6.png digits7.png digits8.png digits9.png
} | convert miff:- -background "$bg" -gravity center -append +repage "$out"
