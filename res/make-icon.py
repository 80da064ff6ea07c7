#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Draws Velmora's icon and writes it in the forms the program and the desktop need.

The motif is a shadow play: a round spot of lamp light on a dark screen with a figure's
silhouette (head and shoulders) standing in front of it. One drawing, described as shapes in
unit coordinates, is rendered into:

  velmora.ico             32x32 and 16x16, 4 bits per pixel with the standard 16-colour
                          palette and an AND (transparency) mask: the program's icon
  icons/velmora-<n>.png   n = 16, 32, 48, 64, 128, 256: the hicolor theme icons, RGBA,
                          edges smoothed by 4x4 supersampling, same colours

Standard library only, so it runs on any Python 3. The output is deterministic; run it from
anywhere and commit what it writes next to it:  python3 res/make-icon.py
(or into another folder: python3 res/make-icon.py --out DIR, as the test that checks the
committed files against this script does).
"""

import argparse
import os
import struct
import zlib

# The standard 16-colour palette, in palette order (index: (red, green, blue)).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, YELLOW, BLUE, WHITE = 0, 4, 11, 12, 15

TRANSPARENT = None


def inside_rounded_square(x, y, lo, hi, radius):
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_ellipse(x, y, cx, cy, rx, ry):
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def sample(x, y):
    """Palette index of the drawing at (x, y) in [0, 1) x [0, 1), y downwards, or None."""
    if not inside_rounded_square(x, y, 0.03, 0.97, 0.18):
        return TRANSPARENT
    if not inside_rounded_square(x, y, 0.09, 0.91, 0.13):
        return BLACK  # the screen's frame
    head = inside_ellipse(x, y, 0.50, 0.42, 0.135, 0.15)
    neck = 0.44 <= x <= 0.56 and 0.50 <= y <= 0.66
    shoulders = inside_ellipse(x, y, 0.50, 0.95, 0.36, 0.31)
    if head or neck or shoulders:
        return BLUE  # the silhouette
    if inside_ellipse(x, y, 0.50, 0.46, 0.35, 0.35):
        return YELLOW if inside_ellipse(x, y, 0.50, 0.46, 0.30, 0.30) else WHITE
    return NAVY  # the unlit screen


def render_indexed(size):
    """One palette index (or None) per pixel, sampled at pixel centres, top row first."""
    return [[sample((j + 0.5) / size, (i + 0.5) / size) for j in range(size)]
            for i in range(size)]


def render_rgba(size, grid=4):
    """RGBA bytes, top row first: each pixel averages grid x grid samples."""
    out = bytearray()
    n = grid * grid
    for i in range(size):
        for j in range(size):
            r = g = b = a = 0
            for si in range(grid):
                for sj in range(grid):
                    index = sample((j + (sj + 0.5) / grid) / size, (i + (si + 0.5) / grid) / size)
                    if index is not None:
                        pr, pg, pb = PALETTE[index]
                        r, g, b, a = r + pr, g + pg, b + pb, a + 1
            if a:
                out += bytes((r // a, g // a, b // a, (255 * a + n // 2) // n))
            else:
                out += bytes(4)
    return bytes(out)


def png_bytes(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    stride = size * 4
    raw = b"".join(b"\x00" + rgba[i * stride:(i + 1) * stride] for i in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico_image(size):
    """A 4-bpp icon image: BITMAPINFOHEADER (double height), palette, XOR rows, AND rows.

    Rows are stored bottom-up and padded to 4 bytes; a transparent pixel has colour 0 and mask 1.
    """
    pixels = render_indexed(size)
    xor_stride = (size * 4 + 31) // 32 * 4
    and_stride = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 4, 0,
                         (xor_stride + and_stride) * size, 0, 0, 16, 0)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    xor_rows = bytearray()
    and_rows = bytearray()
    for row in reversed(pixels):
        xor = bytearray(xor_stride)
        mask = bytearray(and_stride)
        for j, index in enumerate(row):
            if index is None:
                mask[j // 8] |= 0x80 >> (j % 8)
                index = 0
            xor[j // 2] |= index << (4 if j % 2 == 0 else 0)
        xor_rows += xor
        and_rows += mask
    return header + palette + bytes(xor_rows) + bytes(and_rows)


def ico_bytes(sizes):
    images = [ico_image(s) for s in sizes]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        directory += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    return directory + b"".join(images)


def main():
    parser = argparse.ArgumentParser(description="Draws Velmora's icon files.")
    parser.add_argument("--out", default=os.path.dirname(os.path.abspath(__file__)),
                        help="folder to write into (default: the script's own)")
    here = parser.parse_args().out
    os.makedirs(here, exist_ok=True)
    with open(os.path.join(here, "velmora.ico"), "wb") as f:
        f.write(ico_bytes([32, 16]))
    os.makedirs(os.path.join(here, "icons"), exist_ok=True)
    for size in (16, 32, 48, 64, 128, 256):
        with open(os.path.join(here, "icons", "velmora-%d.png" % size), "wb") as f:
            f.write(png_bytes(size, render_rgba(size)))


if __name__ == "__main__":
    main()
