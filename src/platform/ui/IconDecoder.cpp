// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/IconDecoder.h"

#include <cstdint>
#include <cstring>

namespace {

// Both readers build little-endian values byte by byte, so the pointer needs no alignment and the
// host's byte order does not matter. Neither checks bounds: callers test the size first.
std::uint32_t ReadU16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}

std::uint32_t ReadU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::size_t DIRECTORY_BYTES = 6;
constexpr std::size_t ENTRY_BYTES = 16;
constexpr std::size_t INFO_HEADER_BYTES = 40;
// Besides limiting the picture, this keeps the offset arithmetic in DecodeBitmapEntry small: at 32
// bits the colour rows take at most 4096 * 1024 bytes.
constexpr int MAX_SIDE = 1024;

// One bitmap entry: a BITMAPINFOHEADER whose height counts the colour rows and the mask rows,
// the palette, the colour rows bottom-up, then the 1-bit mask rows bottom-up. Rows are padded
// to 4 bytes. Every read is checked against the entry's size.
QImage DecodeBitmapEntry(const unsigned char* data, std::size_t size) {
    if (size < INFO_HEADER_BYTES) {
        return {};
    }
    const std::uint32_t headerBytes = ReadU32(data);
    const std::int32_t width = static_cast<std::int32_t>(ReadU32(data + 4));
    const std::int32_t doubledHeight = static_cast<std::int32_t>(ReadU32(data + 8));
    const std::uint32_t bitCount = ReadU16(data + 14);
    const std::uint32_t compression = ReadU32(data + 16);
    std::uint32_t colorsUsed = ReadU32(data + 32);
    // A negative height, which marks top-down rows, is refused, so the row flip below holds for
    // every accepted entry. A doubled height of 1 passes but halves to 0; the resulting null image
    // is dropped by AfxDecodeIco.
    if (headerBytes < INFO_HEADER_BYTES || headerBytes > size || width <= 0 || width > MAX_SIDE ||
        doubledHeight <= 0 || doubledHeight / 2 > MAX_SIDE || compression != 0) {
        return {};
    }
    const int height = doubledHeight / 2;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) {
        return {};
    }
    // A count of 0 stands for the full palette, and one too large for the depth is treated the
    // same way: 4 bits give 16 entries. Deeper pixels carry their colour directly, so their rows
    // are taken to follow the header at once.
    if (bitCount <= 8 && (colorsUsed == 0 || colorsUsed > (1u << bitCount))) {
        colorsUsed = 1u << bitCount;
    } else if (bitCount > 8) {
        colorsUsed = 0;
    }
    const std::size_t paletteOffset = headerBytes;
    const std::size_t colorOffset = paletteOffset + std::size_t{colorsUsed} * 4;
    // Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31)
    // / 32 = 4 words, 16 bytes.
    const std::size_t colorStride = (std::size_t(width) * bitCount + 31) / 32 * 4;
    const std::size_t maskOffset = colorOffset + colorStride * height;
    const std::size_t maskStride = (std::size_t(width) + 31) / 32 * 4;
    // The mask rows come last, so this one comparison covers the palette and the colour rows too.
    // The loops below rely on it.
    if (maskOffset + maskStride * height > size) {
        return {};
    }

    QImage image(width, height, QImage::Format_ARGB32);
    bool anyAlpha = false;
    for (int row = 0; row < height; ++row) {
        const unsigned char* colors = data + colorOffset + colorStride * (height - 1 - row);
        const unsigned char* mask = data + maskOffset + maskStride * (height - 1 - row);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int x = 0; x < width; ++x) {
            QRgb pixel = 0;
            if (bitCount <= 8) {
                // Pixels are packed from the high bits down. At 4 bits, x = 3 starts at bit 12:
                // byte 1, shift 8 - 4 - 4 = 0, the low half.
                const std::size_t bit = std::size_t(x) * bitCount;
                const unsigned value =
                    (colors[bit / 8] >> (8 - bitCount - bit % 8)) & ((1u << bitCount) - 1);
                // An index past a shortened palette falls back to entry 0, which keeps the read
                // inside the palette. Entries are stored blue, green, red.
                const unsigned char* entry =
                    data + paletteOffset + 4 * (value < colorsUsed ? value : 0);
                pixel = qRgb(entry[2], entry[1], entry[0]);
            } else {
                const unsigned char* p = colors + std::size_t(x) * (bitCount / 8);
                const int alpha = bitCount == 32 ? p[3] : 255;
                anyAlpha = anyAlpha || (bitCount == 32 && alpha != 0);
                pixel = qRgba(p[2], p[1], p[0], alpha);
            }
            const bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
            // A 32-bit pixel keeps its own alpha for now, because whether the entry uses alpha at
            // all is known only after the last row.
            if (bitCount != 32) {
                pixel = transparent ? qRgba(0, 0, 0, 0) : (pixel | 0xFF000000u);
            }
            out[x] = pixel;
        }
    }
    if (bitCount == 32 && !anyAlpha) {
        // A 32-bit entry without alpha values: the mask decides.
        for (int row = 0; row < height; ++row) {
            const unsigned char* mask = data + maskOffset + maskStride * (height - 1 - row);
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
            for (int x = 0; x < width; ++x) {
                const bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
                out[x] = transparent ? qRgba(0, 0, 0, 0) : (out[x] | 0xFF000000u);
            }
        }
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

std::vector<QImage> AfxDecodeIco(const unsigned char* bytes, std::size_t size) {
    std::vector<QImage> images;
    if (!bytes || size < DIRECTORY_BYTES || ReadU16(bytes) != 0 || ReadU16(bytes + 2) != 1) {
        return images;
    }
    const std::size_t count = ReadU16(bytes + 4);
    if (DIRECTORY_BYTES + count * ENTRY_BYTES > size) {
        return images;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* entry = bytes + DIRECTORY_BYTES + i * ENTRY_BYTES;
        // The directory's own size and depth fields are not read; the image data supplies them.
        const std::size_t length = ReadU32(entry + 8);
        const std::size_t offset = ReadU32(entry + 12);
        // Testing the offset first keeps size - offset from wrapping, and no sum is formed that
        // could overflow.
        if (offset > size || length > size - offset) {
            continue;
        }
        const unsigned char* data = bytes + offset;
        static const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        QImage image;
        if (length >= 8 && std::memcmp(data, PNG_SIGNATURE, 8) == 0) {
            image = QImage::fromData(data, static_cast<int>(length), "PNG")
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        } else {
            image = DecodeBitmapEntry(data, length);
        }
        if (!image.isNull()) {
            images.push_back(image);
        }
    }
    return images;
}
