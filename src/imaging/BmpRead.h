// SPDX-License-Identifier: GPL-2.0-or-later
// Reading back a picture this program wrote: a BMP file of the kind CDib::SaveBmp writes (a
// 14-byte file header, a 40-byte information header, 24-bit uncompressed rows bottom-up right
// after the headers). Nothing else is accepted: the file is the program's own, so anything
// else means it is broken.
#pragma once

class CDib;

// Reads fileName into image when the file is such a BMP of exactly width x height pixels.
// 0, or -1 with image untouched (no file, a short or long file, another size or format).
int ReadBmp24(const char* fileName, int width, int height, CDib& image);
