// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/PictureFileCheck.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Recognises a picture by its leading bytes and walks that format's structure without decoding a
// pixel. PictureFileFault picks one walker per format, and each returns nullptr or one of the two
// fixed texts below, which the caller must not free. The walkers rely on the signature having
// matched: they start behind it without looking at it again. In the PNG and JPEG walks the
// position never passes sizeBytes, so the unsigned sizeBytes - at cannot wrap.
constexpr const char* CUT_SHORT = "it is cut short";
constexpr const char* DAMAGED = "it is damaged";

// Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t BigEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}
std::uint32_t LittleEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint32_t LittleEndian16(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

// The CRC-32 of PNG chunks (ISO 3309, polynomial 0xEDB88320 reflected), by a table of 256.
std::uint32_t Crc32(const unsigned char* bytes, std::size_t sizeBytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < sizeBytes; ++i) {
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFU;
}

// Chunks of length, type, data and checksum after the signature, up to IEND.
const char* PngFault(const unsigned char* bytes, std::size_t sizeBytes) {
    constexpr std::size_t SIGNATURE_BYTES = 8;
    constexpr std::size_t CHUNK_FRAME_BYTES = 12;  // length, type and checksum
    std::size_t at = SIGNATURE_BYTES;
    while (sizeBytes - at >= CHUNK_FRAME_BYTES) {
        const std::uint64_t dataBytes = BigEndian32(bytes + at);
        // The announced length is held against what is left, not added to the position, so a huge
        // one cannot overflow. With 20 bytes left a chunk may announce at most 8.
        if (dataBytes > sizeBytes - at - CHUNK_FRAME_BYTES) {
            return CUT_SHORT;
        }
        const unsigned char* type = bytes + at + 4;
        const std::size_t crcAt = at + 8 + std::size_t(dataBytes);
        // The checksum covers type and data but not the length, hence 4 + dataBytes from the type
        // on. It is tested before the type, so an end chunk with a wrong checksum counts as
        // damaged.
        if (Crc32(type, 4 + std::size_t(dataBytes)) != BigEndian32(bytes + crcAt)) {
            return DAMAGED;
        }
        if (std::memcmp(type, "IEND", 4) == 0) {
            return nullptr;
        }
        at = crcAt + 4;
    }
    return CUT_SHORT;
}

// Marker segments after SOI; after each SOS the entropy-coded data runs to the next marker
// that is neither a stuffed zero nor a restart marker. The file is whole at EOI.
const char* JpegFault(const unsigned char* bytes, std::size_t sizeBytes) {
    std::size_t at = 2;
    while (at < sizeBytes) {
        if (bytes[at] != 0xFF) {
            return DAMAGED;
        }
        // Any number of 0xFF fill bytes may stand before the marker code.
        while (at < sizeBytes && bytes[at] == 0xFF) {
            ++at;
        }
        if (at >= sizeBytes) {
            break;
        }
        const unsigned char marker = bytes[at++];
        if (marker == 0xD9) {
            return nullptr;
        }
        // These markers stand alone: no length follows them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;
        }
        if (sizeBytes - at < 2) {
            break;
        }
        // The length counts its own two bytes, so it is at least 2: 00 10 means 16, and 16 bytes
        // on from the length field the next marker begins.
        const std::size_t segmentBytes = std::size_t(bytes[at]) << 8 | bytes[at + 1];
        if (segmentBytes < 2) {
            return DAMAGED;
        }
        if (segmentBytes > sizeBytes - at) {
            break;
        }
        at += segmentBytes;
        if (marker != 0xDA) {
            continue;
        }
        // Stops on the 0xFF itself, not behind it, because the outer loop expects to find it
        // there; further scans and their tables are walked the same way.
        for (;; ++at) {
            if (sizeBytes - at < 2) {
                return CUT_SHORT;
            }
            const unsigned char next = bytes[at + 1];
            if (bytes[at] == 0xFF && next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) {
                break;
            }
        }
    }
    return CUT_SHORT;
}

// The rows of an uncompressed BMP (BI_RGB or BI_BITFIELDS) after their offset; compressed
// pixel data has no length to check against.
const char* BmpFault(const unsigned char* bytes, std::size_t sizeBytes) {
    constexpr std::size_t FILE_HEADER_BYTES = 14;
    if (sizeBytes < FILE_HEADER_BYTES + 12) {
        return CUT_SHORT;
    }
    const std::uint64_t pixelsAt = LittleEndian32(bytes + 10);
    const std::uint32_t infoBytes = LittleEndian32(bytes + 14);
    const unsigned char* info = bytes + FILE_HEADER_BYTES;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t bitCount = 0;
    if (infoBytes == 12) {
        width = LittleEndian16(info + 4);
        height = LittleEndian16(info + 6);
        bitCount = LittleEndian16(info + 10);
    } else if (infoBytes >= 40 && sizeBytes >= FILE_HEADER_BYTES + 40) {
        const std::uint32_t compression = LittleEndian32(info + 16);
        if (compression != 0 && compression != 3) {
            return nullptr;
        }
        width = std::int32_t(LittleEndian32(info + 4));
        height = std::int32_t(LittleEndian32(info + 8));
        bitCount = LittleEndian16(info + 14);
    } else {
        return infoBytes >= 40 ? CUT_SHORT : nullptr;
    }
    // A negative height means rows stored from the top down, as many as its absolute value. In 64
    // bits even -2147483648 can be negated.
    if (height < 0) {
        height = -height;
    }
    if (width < 0 || bitCount == 0 || bitCount > 32) {
        return DAMAGED;
    }
    // Rows are filled to 4 bytes. Widened to 64 bits, the stride cannot overflow; the rows'
    // total is tested by division, as height x stride could.
    const std::uint64_t strideBytes = (std::uint64_t(width) * bitCount + 31) / 32 * 4;
    // A 24-bit row of width 3 has 72 bits and so a stride of (72 + 31) / 32 * 4 = 12 bytes. An
    // offset past the end has to leave here, or the subtraction below would wrap.
    if (pixelsAt > sizeBytes) {
        return CUT_SHORT;
    }
    const std::uint64_t availableBytes = sizeBytes - pixelsAt;
    // A width of 0 gives a stride of 0, which must not reach the division. With a stride of 12 and
    // 100 bytes available, 8 rows fit and a ninth is cut short.
    const bool whole = strideBytes == 0 || std::uint64_t(height) <= availableBytes / strideBytes;
    return whole ? nullptr : CUT_SHORT;
}

}  // namespace

const char* PictureFileFault(const unsigned char* bytes, std::size_t sizeBytes) {
    static const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (sizeBytes >= sizeof PNG_SIGNATURE &&
        std::memcmp(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0) {
        return PngFault(bytes, sizeBytes);
    }
    if (sizeBytes >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        return JpegFault(bytes, sizeBytes);
    }
    if (sizeBytes >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        return BmpFault(bytes, sizeBytes);
    }
    return nullptr;
}
