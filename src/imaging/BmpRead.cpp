// SPDX-License-Identifier: GPL-2.0-or-later
#include "BmpRead.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "Dib.h"

namespace {

// Checks a BMP file's header field by field against the size the caller expects, then loads its
// pixel bytes in one read. The little-endian helpers decode the fields from a raw byte buffer, so
// neither struct packing nor host byte order matters. Pixels go into a local image that is
// assigned to the caller's only after the last check.
constexpr std::size_t FILE_HEADER_BYTES = 14;
constexpr std::size_t INFO_HEADER_BYTES = 40;
constexpr std::size_t HEADER_BYTES = FILE_HEADER_BYTES + INFO_HEADER_BYTES;

std::uint32_t Le32(const BYTE* p) {
    // Each byte is widened before its shift; as a promoted int, a top byte of 128 or more would
    // not fit after << 24.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t Le16(const BYTE* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

struct FileCloser {
    void operator()(std::FILE* fp) const { std::fclose(fp); }
};

}  // namespace

int ReadBmp24(const char* fileName, int width, int height, CDib& image) {
    assert(fileName != nullptr && width > 0 && height > 0);
    // The deleter closes the file on every return below, and is not called for a null pointer.
    const std::unique_ptr<std::FILE, FileCloser> fp(std::fopen(fileName, "rb"));
    if (!fp) {
        return -1;
    }
    const std::size_t storeBytes =
        static_cast<std::size_t>(DibStrideBytes(width)) * static_cast<std::size_t>(height);
    BYTE header[HEADER_BYTES];
    if (std::fread(header, 1, HEADER_BYTES, fp.get()) != HEADER_BYTES) {
        return -1;
    }
    const BYTE* info = header + FILE_HEADER_BYTES;
    // With a 24-byte store, the file size field must read 54 + 24 = 78. A negative height, which
    // marks top-down rows, fails the comparison.
    const bool expected = Le16(header) == 0x4D42 && Le32(header + 2) == HEADER_BYTES + storeBytes &&
                          Le32(header + 10) == HEADER_BYTES && Le32(info) == INFO_HEADER_BYTES &&
                          static_cast<std::int32_t>(Le32(info + 4)) == width &&
                          static_cast<std::int32_t>(Le32(info + 8)) == height &&
                          Le16(info + 12) == 1 && Le16(info + 14) == 24 &&
                          Le32(info + 16) == BI_RGB && Le32(info + 20) == storeBytes;
    if (!expected) {
        return -1;
    }
    CDib read;
    // The size comparison keeps the read below within the new image's pixel store.
    if (read.Create(width, height) != 0 ||
        static_cast<std::size_t>(read.GetSizeImage()) != storeBytes) {
        return -1;
    }
    // One byte more than the store must not be there: a longer file is not ours.
    BYTE extra = 0;
    if (std::fread(read.GetBits(), 1, storeBytes, fp.get()) != storeBytes ||
        std::fread(&extra, 1, 1, fp.get()) != 0) {
        return -1;
    }
    image = read;
    return 0;
}
