// SPDX-License-Identifier: GPL-2.0-or-later
// PictureFileFault: whether a picture file is whole, told from its bytes before it is decoded.
// Picture decoders make what they can of a file cut short (the rows up to the cut, grey
// below) and say nothing, so the structure of a PNG, JPEG or BMP file is walked here: a PNG
// file must reach its end chunk with every chunk's checksum right, a JPEG file its end marker,
// a BMP file must hold all the rows its header announces. Other formats are not judged.
#pragma once

#include <cstddef>

// nullptr for a whole file or one of another format; else what is wrong, as a fixed text
// ("it is cut short", "it is damaged").
const char* PictureFileFault(const unsigned char* bytes, std::size_t sizeBytes);
