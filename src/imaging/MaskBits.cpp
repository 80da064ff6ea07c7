// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/MaskBits.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "imaging/MaskImage.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Eight mask bytes (0 or 1, pixel i in byte i of the little-endian word) into eight bits:
// the product puts byte i's bit at bit 56 + i and nothing else in the top byte, with no carry
// into it (each lower bit position takes at most one term).
constexpr std::uint64_t GATHER_BYTES = 0x0102040810204080ULL;

// The eight mask bytes of each pattern of eight bits (bit i: byte i).
struct SpreadTable {
    std::uint64_t bytes[256];
    constexpr SpreadTable() : bytes() {
        for (int pattern = 0; pattern < 256; ++pattern) {
            for (int i = 0; i < 8; ++i) {
                bytes[pattern] |= static_cast<std::uint64_t>(pattern >> i & 1) << (8 * i);
            }
        }
    }
};
constexpr SpreadTable SPREAD_TABLE;

// Eight bytes are gathered from a word loaded as it lies only where its first byte is the
// lowest; elsewhere the plain loops take every pixel.
constexpr bool WORDS_OF_BYTES = std::endian::native == std::endian::little;

// The bits of the last word that lie inside the width.
std::uint64_t LastWordInside(int width) {
    const int inside = width - 64 * ((width - 1) / 64);
    return inside == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << inside) - 1;
}

template <MaskOp OP>
std::uint64_t Take(std::uint64_t a, std::uint64_t b) {
    return OP == MaskOp::Min ? (a & b) : (a | b);
}

// One output row: OP down the words of in's rows y - RADIUS ... y + RADIUS (clamped) into
// pColumns + 1, then OP along the row over x - RADIUS ... x + RADIUS, a pixel's neighbours
// coming in by shifts from its word and the words beside it. The clamped windows of the byte
// pass hold the values of the picture's pixels in the window and nothing else, so pixels past
// either end count as the op's neutral value (1 for the minimum, 0 for the maximum): pColumns
// holds a word of it before the row and after it, and the row's bits past the width take it
// too, so the loop along the row runs without a test.
template <MaskOp OP, int RADIUS>
void BitSquareRow(const CMaskBits& in, int y, std::uint64_t* __restrict pColumns,
                  std::uint64_t* __restrict pOut) {
    static_assert(RADIUS >= 1 && RADIUS <= 63);
    const int words = in.Words();
    const int height = in.GetHeight();
    const std::uint64_t neutral = OP == MaskOp::Min ? ~std::uint64_t{0} : 0;
    std::uint64_t* __restrict pRow = pColumns + 1;
    const std::uint64_t* __restrict pIn = in.Row(y);
    const std::uint64_t* __restrict pAbove = in.Row(std::max(y - 1, 0));
    const std::uint64_t* __restrict pBelow = in.Row(std::min(y + 1, height - 1));
    for (int j = 0; j < words; ++j) {
        pRow[j] = Take<OP>(pIn[j], Take<OP>(pAbove[j], pBelow[j]));
    }
    for (int k = 2; k <= RADIUS; ++k) {
        pAbove = in.Row(std::max(y - k, 0));
        pBelow = in.Row(std::min(y + k, height - 1));
        for (int j = 0; j < words; ++j) {
            pRow[j] = Take<OP>(pRow[j], Take<OP>(pAbove[j], pBelow[j]));
        }
    }
    const std::uint64_t inside = LastWordInside(in.GetWidth());
    pColumns[0] = neutral;
    pRow[words - 1] = (pRow[words - 1] & inside) | (neutral & ~inside);
    pRow[words] = neutral;
    for (int j = 0; j < words; ++j) {
        const std::uint64_t word = pRow[j];
        const std::uint64_t before = pRow[j - 1];
        const std::uint64_t after = pRow[j + 1];
        std::uint64_t v = word;
        for (int k = 1; k <= RADIUS; ++k) {
            const std::uint64_t left = word << k | before >> (64 - k);
            const std::uint64_t right = word >> k | after << (64 - k);
            v = Take<OP>(v, Take<OP>(left, right));
        }
        pOut[j] = v;
    }
    pOut[words - 1] &= inside;
}

template <MaskOp OP, int RADIUS>
void BitSquareRows(const CMaskBits& in, int y0, int y1, std::uint64_t* pColumns, CMaskBits& out) {
    for (int y = y0; y < y1; ++y) {
        BitSquareRow<OP, RADIUS>(in, y, pColumns, out.Row(y));
    }
}

// The plain row of a radius of 0: in itself.
void CopyRows(const CMaskBits& in, int y0, int y1, CMaskBits& out) {
    for (int y = y0; y < y1; ++y) {
        std::copy(in.Row(y), in.Row(y) + in.Words(), out.Row(y));
    }
}

}  // namespace

void PackMaskRows(const CMaskImage& mask, int y0, int y1, CMaskBits& bits) {
    assert(mask.GetWidth() == bits.GetWidth() && mask.GetHeight() == bits.GetHeight());
    assert(0 <= y0 && y0 <= y1 && y1 <= mask.GetHeight());
    const int width = mask.GetWidth();
    const int whole = WORDS_OF_BYTES ? width / 8 * 8 : 0;
    for (int y = y0; y < y1; ++y) {
        const BYTE* pMask = mask.Row(y);
        std::uint64_t* pBits = bits.Row(y);
        std::fill(pBits, pBits + bits.Words(), 0);
        int x = 0;
#if defined(__SSE2__)
        // Sixteen bytes at a time: each byte's bit 0 moved up to its sign, which the byte mask
        // gathers.
        for (; x + 16 <= width; x += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pMask + x));
            const auto sixteen =
                static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_slli_epi16(bytes, 7)));
            pBits[x / 64] |= sixteen << (x % 64);
        }
#endif
        for (; x < whole; x += 8) {
            std::uint64_t eight = 0;
            std::memcpy(&eight, pMask + x, 8);
            pBits[x / 64] |= (eight * GATHER_BYTES >> 56) << (x % 64);
        }
        for (; x < width; ++x) {
            pBits[x / 64] |= static_cast<std::uint64_t>(pMask[x]) << (x % 64);
        }
    }
}

void UnpackMaskRows(const CMaskBits& bits, int y0, int y1, CMaskImage& mask) {
    assert(mask.GetWidth() == bits.GetWidth() && mask.GetHeight() == bits.GetHeight());
    assert(0 <= y0 && y0 <= y1 && y1 <= mask.GetHeight());
    const int width = mask.GetWidth();
    const int whole = WORDS_OF_BYTES ? width / 8 * 8 : 0;
#if defined(__SSE2__)
    // Sixteen bits at a time: their two bytes spread over eight bytes each, each byte keeping
    // its own bit.
    const __m128i bitOfByte =
        _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i one = _mm_set1_epi8(1);
#endif
    for (int y = y0; y < y1; ++y) {
        const std::uint64_t* pBits = bits.Row(y);
        BYTE* pMask = mask.Row(y);
        int x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= width; x += 16) {
            const int sixteen = static_cast<int>(pBits[x / 64] >> (x % 64) & 0xffff);
            __m128i spread = _mm_cvtsi32_si128(sixteen);
            spread = _mm_unpacklo_epi8(spread, spread);
            spread = _mm_unpacklo_epi16(spread, spread);
            spread = _mm_unpacklo_epi32(spread, spread);
            const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(spread, bitOfByte), bitOfByte);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pMask + x), _mm_and_si128(set, one));
        }
#endif
        for (; x < whole; x += 8) {
            const unsigned pattern = static_cast<unsigned>(pBits[x / 64] >> (x % 64)) & 0xff;
            std::memcpy(pMask + x, &SPREAD_TABLE.bytes[pattern], 8);
        }
        for (; x < width; ++x) {
            pMask[x] = static_cast<BYTE>(pBits[x / 64] >> (x % 64) & 1);
        }
    }
}

void BitSquarePassRows(const CMaskBits& in, MaskOp op, int radius, int y0, int y1,
                       std::vector<std::uint64_t>& rowScratch, CMaskBits& out) {
    assert(radius >= 0 && radius <= 2 && &in != &out);
    assert(0 <= y0 && y0 <= y1 && y1 <= in.GetHeight());
    assert(out.GetWidth() == in.GetWidth() && out.GetHeight() == in.GetHeight());
    rowScratch.resize(static_cast<std::size_t>(in.Words()) + 2);
    std::uint64_t* pColumns = rowScratch.data();
    if (radius == 0) {
        CopyRows(in, y0, y1, out);
    } else if (op == MaskOp::Min) {
        (radius == 1 ? BitSquareRows<MaskOp::Min, 1>
                     : BitSquareRows<MaskOp::Min, 2>)(in, y0, y1, pColumns, out);
    } else {
        (radius == 1 ? BitSquareRows<MaskOp::Max, 1>
                     : BitSquareRows<MaskOp::Max, 2>)(in, y0, y1, pColumns, out);
    }
}

void OrMaskRows(const CMaskBits& other, int y0, int y1, CMaskBits& mask) {
    assert(mask.GetWidth() == other.GetWidth() && mask.GetHeight() == other.GetHeight());
    for (int y = y0; y < y1; ++y) {
        const std::uint64_t* __restrict pOther = other.Row(y);
        std::uint64_t* __restrict pMask = mask.Row(y);
        for (int j = 0; j < mask.Words(); ++j) {
            pMask[j] |= pOther[j];
        }
    }
}
