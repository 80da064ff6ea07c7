# SPDX-License-Identifier: GPL-2.0-or-later
"""Decodes a BMP file with Pillow, independently of the program's writer.

Prints "width height" on the first line and, on the second, the pixels top row first, left to
right, as hexadecimal red, green, blue triples.
"""

import sys

from PIL import Image

with Image.open(sys.argv[1]) as image:
    if image.format != "BMP" or image.mode != "RGB":
        sys.exit(f"not a 24-bit BMP: {image.format} {image.mode}")
    image.load()
    print(image.width, image.height)
    print(image.tobytes().hex())
