#!/usr/bin/env python3
"""Expand the text pictures under art/ into the records the program links.

A picture source is a text file of one or more pictures:

    # comment lines start with '#'
    picture adult 640 608     name, width and height in pixels
    edge 5                    optional: grade the alpha over 5 pixels inside the outline
    grid
    ....kkkk....              one line per row of blocks, one palette letter per block
    ...kRRRRk...
    end

The grid may have any number of rows and columns: each pixel takes the block
under it, scaled to fill (pixel x lies in column x * columns // width), so a
20-column grid on a 640-pixel picture gives 32-pixel blocks and a 24-column
grid on a 362-pixel picture gives blocks of 15 and 16 pixels.  A name of the
form digits[3] makes element 3 of the array art_digits.

Palette: '.' is transparent; the sixteen CGA colours are a letter each, lower
case for the normal and upper case for the bright one of a pair:
    k black      K dark grey     b blue     B light blue    g green   G light green
    c cyan       C light cyan    r red      R light red     m magenta M light magenta
    y brown      Y yellow        w light grey               W white

Outputs: --cpp writes one C++ source with, for each picture, a plain byte array
(the RGBA bytes top row first, then one zero byte) and an art_t record that
points at it, as art.h says.  The bytes are a string literal, which compilers
read far faster than a list of numbers; the literal's own terminating zero is
the array's last byte.  --png DIR writes each picture as DIR/<name>.png for
looking at.
"""

import argparse
import os
import re
import struct
import sys
import zlib

PALETTE = {
    '.': (0x00, 0x00, 0x00, 0x00),
    'k': (0x00, 0x00, 0x00, 0xFF), 'K': (0x55, 0x55, 0x55, 0xFF),
    'b': (0x00, 0x00, 0xAA, 0xFF), 'B': (0x55, 0x55, 0xFF, 0xFF),
    'g': (0x00, 0xAA, 0x00, 0xFF), 'G': (0x55, 0xFF, 0x55, 0xFF),
    'c': (0x00, 0xAA, 0xAA, 0xFF), 'C': (0x55, 0xFF, 0xFF, 0xFF),
    'r': (0xAA, 0x00, 0x00, 0xFF), 'R': (0xFF, 0x55, 0x55, 0xFF),
    'm': (0xAA, 0x00, 0xAA, 0xFF), 'M': (0xFF, 0x55, 0xFF, 0xFF),
    'y': (0xAA, 0x55, 0x00, 0xFF), 'Y': (0xFF, 0xFF, 0x55, 0xFF),
    'w': (0xAA, 0xAA, 0xAA, 0xFF), 'W': (0xFF, 0xFF, 0xFF, 0xFF),
}


class Picture:
    def __init__(self, name, width, height, where):
        self.name, self.width, self.height, self.where = name, width, height, where
        self.edge = 0
        self.rows = []

    def symbol(self):
        """The picture's name as a C++ identifier: digits[3] gives digits_3."""
        return re.sub(r'\W+', '_', self.name).strip('_')


def fail(where, message):
    sys.stderr.write('%s: %s\n' % (where, message))
    sys.exit(1)


def parse(path):
    pictures, pic, in_grid = [], None, False
    with open(path, encoding='ascii') as f:
        for number, line in enumerate(f, 1):
            where = '%s:%d' % (path, number)
            line = line.rstrip('\n').rstrip()
            if in_grid:
                if line == 'end':
                    in_grid = False
                    if not pic.rows:
                        fail(where, 'empty grid')
                    pictures.append(pic)
                    continue
                bad = [c for c in line if c not in PALETTE]
                if bad:
                    fail(where, 'not a palette letter: %r' % bad[0])
                if pic.rows and len(line) != len(pic.rows[0]):
                    fail(where, 'row of %d blocks, the first row has %d' % (len(line), len(pic.rows[0])))
                pic.rows.append(line)
                continue
            if not line or line.startswith('#'):
                continue
            words = line.split()
            if words[0] == 'picture' and len(words) == 4:
                pic = Picture(words[1], int(words[2]), int(words[3]), where)
            elif words[0] == 'edge' and len(words) == 2 and pic:
                pic.edge = int(words[1])
            elif words[0] == 'grid' and len(words) == 1 and pic:
                in_grid = True
            else:
                fail(where, 'cannot read %r' % line)
    if in_grid:
        fail(path, 'grid without end')
    return pictures


def expand(pic):
    """The picture's RGBA bytes, top row first."""
    cols, rows = len(pic.rows[0]), len(pic.rows)
    if cols > pic.width or rows > pic.height:
        fail(pic.where, 'grid of %dx%d blocks is finer than %dx%d pixels' % (cols, rows, pic.width, pic.height))
    column_of = [x * cols // pic.width for x in range(pic.width)]
    row_bytes = {}
    out = bytearray()
    for y in range(pic.height):
        r = y * rows // pic.height
        if r not in row_bytes:
            line = pic.rows[r]
            row_bytes[r] = b''.join(bytes(PALETTE[line[c]]) for c in column_of)
        out += row_bytes[r]
    if pic.edge > 0:
        grade_edge(out, pic.width, pic.height, pic.edge)
    return bytes(out)


def grade_edge(rgba, width, height, edge):
    """Soften the outline: an opaque pixel d steps (8-neighbour) from the nearest
    transparent pixel or the picture's border gets alpha 255 * d / (edge + 1);
    pixels deeper than edge stay opaque.  Colours stay as drawn (straight alpha)."""
    def opaque(x, y):
        return rgba[(y * width + x) * 4 + 3] == 255

    dist = {}
    front = []
    for y in range(height):
        for x in range(width):
            if not opaque(x, y):
                continue
            near = x == 0 or y == 0 or x == width - 1 or y == height - 1
            if not near:
                for dy in (-1, 0, 1):
                    for dx in (-1, 0, 1):
                        if not opaque(x + dx, y + dy):
                            near = True
            if near:
                dist[(x, y)] = 1
                front.append((x, y))
    for d in range(2, edge + 1):
        nxt = []
        for x, y in front:
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    nx, ny = x + dx, y + dy
                    if 0 <= nx < width and 0 <= ny < height and (nx, ny) not in dist and opaque(nx, ny):
                        dist[(nx, ny)] = d
                        nxt.append((nx, ny))
        front = nxt
    for (x, y), d in dist.items():
        rgba[(y * width + x) * 4 + 3] = 255 * d // (edge + 1)


# Bytes that may stand for themselves in a C++ string literal; everything else
# is a three-digit octal escape (octal, not hex: a hex escape would swallow
# the digits that follow it).
ESCAPE = ['\\%03o' % b if b < 32 or b >= 127 or chr(b) in '"\\?' else chr(b) for b in range(256)]


def write_cpp(path, source, pictures):
    # Each picture's bytes live in an array of their own type and the record
    # only points at them: nothing is read through a type it was not written
    # as, and nothing is read past the end of an array.
    out = ['// Generated by tools/art/art-expand.py from art/%s: edit that, not this.\n' % os.path.basename(source),
           '#include "art.h"\n\n',
           '// A picture is one string literal far longer than the 65536 characters\n'
           '// every compiler must accept; g++ and clang take any length, and read a\n'
           '// literal far faster than a list of numbers.  Only that warning is off.\n'
           '#if defined(__GNUC__)\n#pragma GCC diagnostic push\n'
           '#pragma GCC diagnostic ignored "-Woverlength-strings"\n#endif\n\n',
           'namespace {\n\n']
    arrays = {}
    for pic in pictures:
        data = expand(pic)
        sym = pic.symbol()
        out.append('// %s, %d x %d pixels: RGBA bytes, then the literal\'s terminating zero byte\n'
                   % (pic.name, pic.width, pic.height))
        out.append('const uint8_t pixels_%s[] =\n' % sym)
        step = pic.width * 4
        for i in range(0, len(data), step):
            out.append('"' + ''.join(ESCAPE[b] for b in data[i:i + step]) + '"\n')
        out.append(';\n')
        out.append('static_assert(sizeof(pixels_%s) == %d * %d * 4 + 1);\n\n' % (sym, pic.width, pic.height))
        m = re.fullmatch(r'(\w+)\[(\d+)\]', pic.name)
        if m:
            arrays.setdefault(m.group(1), {})[int(m.group(2))] = pic
            out.append('const art_t record_%s = {%d, %d, 4, pixels_%s};\n\n' % (sym, pic.width, pic.height, sym))
    out.append('}  // namespace\n\n#if defined(__GNUC__)\n#pragma GCC diagnostic pop\n#endif\n')
    for pic in pictures:
        if not re.fullmatch(r'(\w+)\[(\d+)\]', pic.name):
            out.append('\nconst art_t art_%s = {%d, %d, 4, pixels_%s};\n' % (pic.name, pic.width, pic.height, pic.symbol()))
    for name, items in arrays.items():
        if sorted(items) != list(range(len(items))):
            fail(source, 'array art_%s has gaps' % name)
        out.append('\nconst art_t *const art_%s[%d] = {\n' % (name, len(items)))
        for i in range(len(items)):
            out.append('    &record_%s,\n' % items[i].symbol())
        out.append('};\n')
    text = ''.join(out)
    try:
        with open(path, encoding='ascii') as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, 'w', encoding='ascii') as f:
        f.write(text)


def write_png(path, width, height, rgba):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
    raw = b''.join(b'\0' + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
           + chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b''))
    with open(path, 'wb') as f:
        f.write(png)


def main():
    ap = argparse.ArgumentParser(description='Expand text pictures into RGBA records.')
    ap.add_argument('source', help='picture source (art/*.art)')
    ap.add_argument('--cpp', help='C++ file to write')
    ap.add_argument('--png', metavar='DIR', help='directory to write one PNG per picture into')
    args = ap.parse_args()
    pictures = parse(args.source)
    if args.cpp:
        write_cpp(args.cpp, args.source, pictures)
    if args.png:
        for pic in pictures:
            name = re.sub(r'\[(\d+)\]', r'\1', pic.name)
            write_png('%s/%s.png' % (args.png, name), pic.width, pic.height, expand(pic))


if __name__ == '__main__':
    main()
