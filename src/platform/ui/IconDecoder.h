// SPDX-License-Identifier: GPL-2.0-or-later
// Decoding .ico files. Private to the framework (includes Qt).
#pragma once

#include <QImage>
#include <cstddef>
#include <vector>

// The images of an .ico file, each as premultiplied ARGB. Bitmap entries of 1, 4 or 8 bits
// per pixel (with their palette) or 24 and 32 bits, each with its AND mask (a set bit is
// transparent; 32-bit entries with an alpha channel use it instead); PNG entries through Qt.
// Entries that do not fit the file are skipped.
std::vector<QImage> AfxDecodeIco(const unsigned char* bytes, std::size_t size);
