#!/usr/bin/env python3
"""Render a square text picture (art/icon.art) as the desktop's icon files.

    art-icon.py art/icon.art --name ID --sizes 32 48 64 --out DIR

writes DIR/32x32/apps/ID.png, DIR/48x48/apps/ID.png, ... : the freedesktop
hicolor layout, so DIR can be installed as share/icons/hicolor.  Each size is
the grid scaled by nearest neighbour, the way art-expand.py fills a picture
(pixel x takes block x * columns // size), so the blocks stay crisp.  The
parser, palette and PNG writer are art-expand.py's: one reading of the format.
Python's standard library only.
"""

import argparse
import importlib.util
import os
import sys

# The build runs this on the source tree: leave no bytecode cache there.
sys.dont_write_bytecode = True
_here = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location('art_expand', os.path.join(_here, 'art-expand.py'))
art_expand = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(art_expand)


def main():
    ap = argparse.ArgumentParser(description='Render a square text picture as hicolor icon PNGs.')
    ap.add_argument('source', help='picture source with one square grid (art/icon.art)')
    ap.add_argument('--name', required=True, help='icon name, the file name without .png')
    ap.add_argument('--sizes', type=int, nargs='+', required=True, help='square sizes in pixels')
    ap.add_argument('--out', required=True, help='folder to write SIZExSIZE/apps/NAME.png into')
    ap.add_argument('--maskable', action='store_true',
                    help='draw the grid in the middle 9/16 of an opaque black square, inside the safe '
                         'circle that a launcher masking the icon to any shape keeps')
    args = ap.parse_args()

    pictures = art_expand.parse(args.source)
    if len(pictures) != 1:
        art_expand.fail(args.source, 'an icon source holds one picture, not %d' % len(pictures))
    pic = pictures[0]
    if len(pic.rows) != len(pic.rows[0]):
        art_expand.fail(pic.where, 'an icon grid is square, not %dx%d blocks' % (len(pic.rows[0]), len(pic.rows)))
    for size in args.sizes:
        # expand() scales the grid to the picture's size and refuses sizes
        # smaller than the grid.
        inner = size * 9 // 16 if args.maskable else size
        pic.width = pic.height = inner
        rgba = art_expand.expand(pic)
        if args.maskable:
            rgba = _on_black(rgba, inner, size)
        folder = os.path.join(args.out, '%dx%d' % (size, size), 'apps')
        os.makedirs(folder, exist_ok=True)
        art_expand.write_png(os.path.join(folder, args.name + '.png'), size, size, rgba)


def _on_black(rgba, inner, size):
    """The inner x inner picture centred on an opaque black size x size square.
    A masked icon must have no transparent pixel; the safe circle (80% of the
    size across) holds a centred square of 9/16 of it."""
    out = bytearray(b'\0\0\0\xff' * size * size)
    at = (size - inner) // 2
    for y in range(inner):
        for x in range(inner):
            r, g, b, a = rgba[(y * inner + x) * 4:(y * inner + x) * 4 + 4]
            o = ((at + y) * size + at + x) * 4
            # Straight alpha over black.
            out[o:o + 4] = bytes((r * a // 255, g * a // 255, b * a // 255, 255))
    return bytes(out)


if __name__ == '__main__':
    sys.exit(main())
