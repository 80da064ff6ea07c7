// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/SteadyKernels.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/KernelLevel.h"
#include "imaging/MaskSquareRows.h"

namespace {

// Four raw bytes of four pixels by the bits of a comparison's mask (bit i: pixel i).
struct RawTable {
    std::uint32_t bytes[16];
    constexpr RawTable() : bytes() {
        for (int pattern = 0; pattern < 16; ++pattern) {
            for (int i = 0; i < 4; ++i) {
                bytes[pattern] |= static_cast<std::uint32_t>(pattern >> i & 1) << (8 * i);
            }
        }
    }
};
constexpr RawTable RAW_TABLE;

// The squared channel differences are taken value by value first (one loop over the row's
// values, which runs in vectors), then summed per pixel. With SSE2 (every x86-64) the sums
// take four pixels at a time, their twelve squares shuffled into a vector per channel; the
// pixels after the last four, and other processors, take the plain loop.
void DecideRow(const BYTE* __restrict pFrame, const std::uint16_t* __restrict pMean,
               const std::uint16_t* __restrict pNoise, const float* __restrict pGains,
               float threshold, float high, int width, float* __restrict pSquares,
               BYTE* __restrict pRaw) {
    for (int k = 0; k < 3 * width; ++k) {
        const float diff = static_cast<float>(pFrame[k]) - static_cast<float>(pMean[k]) * pGains[k];
        pSquares[k] = diff * diff;
    }
    int x = 0;
#if defined(__SSE2__)
    const __m128 low4 = _mm_set1_ps(threshold);
    const __m128 high4 = _mm_set1_ps(high);
    for (; x + 4 <= width; x += 4) {
        const __m128 v0 = _mm_loadu_ps(pSquares + 3 * x);      // b0 g0 r0 b1
        const __m128 v1 = _mm_loadu_ps(pSquares + 3 * x + 4);  // g1 r1 b2 g2
        const __m128 v2 = _mm_loadu_ps(pSquares + 3 * x + 8);  // r2 b3 g3 r3
        const __m128 b12 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 1, 2, 2));
        const __m128 blue = _mm_shuffle_ps(v0, b12, _MM_SHUFFLE(2, 0, 3, 0));
        const __m128 g01 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(0, 0, 1, 1));
        const __m128 g23 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 2, 3, 3));
        const __m128 green = _mm_shuffle_ps(g01, g23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 r01 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 1, 2, 2));
        const __m128 red = _mm_shuffle_ps(r01, v2, _MM_SHUFFLE(3, 0, 2, 0));
        const __m128 d = _mm_add_ps(_mm_add_ps(red, green), blue);
        const __m128i noise16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pNoise + x));
        const __m128 noise = _mm_cvtepi32_ps(_mm_unpacklo_epi16(noise16, _mm_setzero_si128()));
        const __m128 limit = _mm_min_ps(_mm_max_ps(noise, low4), high4);
        const int above = _mm_movemask_ps(_mm_cmpgt_ps(d, limit));
        std::memcpy(pRaw + x, &RAW_TABLE.bytes[above], 4);
    }
#endif
    for (; x < width; ++x) {
        const float d = pSquares[3 * x + 2] + pSquares[3 * x + 1] + pSquares[3 * x];
        const float limit = std::min(std::max(static_cast<float>(pNoise[x]), threshold), high);
        pRaw[x] = d > limit ? 1 : 0;
    }
}

// The steps of four pixels by their four keep bytes (mask bytes are 0 or 1, so they make the
// table's index as they are; bit i: pixel i kept), twelve values at once, rather than three
// scattered stores a pixel; then eight values at a time with SSE2, which has no rounding
// 16-bit multiply: the products are taken whole in 32 bits from their halves and rounded
// there.
void AdaptRow(const BYTE* __restrict pFrame, const BYTE* __restrict pKeep, std::int16_t step,
              int width, std::uint16_t* __restrict pMean, BYTE* __restrict pBack) {
    constexpr int PIXELS = 16;
    std::int16_t table[16][12];
    for (int pattern = 0; pattern < 16; ++pattern) {
        for (int k = 0; k < 12; ++k) {
            table[pattern][k] = (pattern >> (k / 3) & 1) != 0 ? 0 : step;
        }
    }
    std::int16_t steps[3 * PIXELS];
    for (int x0 = 0; x0 < width; x0 += PIXELS) {
        const int pixels = std::min(PIXELS, width - x0);
        const BYTE* pChunkKeep = pKeep + x0;
        int x = 0;
        for (; x + 4 <= pixels; x += 4) {
            const int pattern = pChunkKeep[x] | pChunkKeep[x + 1] << 1 | pChunkKeep[x + 2] << 2 |
                                pChunkKeep[x + 3] << 3;
            std::memcpy(steps + 3 * x, table[pattern], sizeof table[pattern]);
        }
        for (; x < pixels; ++x) {
            const std::int16_t s = pChunkKeep[x] != 0 ? 0 : step;
            steps[3 * x] = s;
            steps[3 * x + 1] = s;
            steps[3 * x + 2] = s;
        }
        const int values = 3 * pixels;
        const BYTE* pChunkFrame = pFrame + 3 * x0;
        std::uint16_t* pChunkMean = pMean + 3 * x0;
        BYTE* pChunkBack = pBack + 3 * x0;
        int k = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i roundHalf = _mm_set1_epi32(1 << 14);
        const __m128i halfLevel = _mm_set1_epi16(128);
        for (; k + 8 <= values; k += 8) {
            const __m128i mean = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pChunkMean + k));
            const __m128i frame = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pChunkFrame + k)), zero);
            const __m128i a = _mm_sub_epi16(_mm_slli_epi16(frame, 7), _mm_srli_epi16(mean, 1));
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps + k));
            const __m128i lo = _mm_mullo_epi16(a, s);
            const __m128i hi = _mm_mulhi_epi16(a, s);
            const __m128i p0 =
                _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), roundHalf), 15);
            const __m128i p1 =
                _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), roundHalf), 15);
            const __m128i moved = _mm_add_epi16(mean, _mm_packs_epi32(p0, p1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pChunkMean + k), moved);
            const __m128i bytes = _mm_srli_epi16(_mm_add_epi16(moved, halfLevel), 8);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pChunkBack + k),
                             _mm_packus_epi16(bytes, zero));
        }
#endif
        for (; k < values; ++k) {
            const int a = pChunkFrame[k] * 128 - (pChunkMean[k] >> 1);
            const int moved = pChunkMean[k] + ((a * steps[k] + (1 << 14)) >> 15);
            pChunkMean[k] = static_cast<std::uint16_t>(moved);
            pChunkBack[k] = static_cast<BYTE>((moved + 128) >> 8);
        }
    }
}

// The select bytes of four pixels by their four mask bytes (0 or 1; bit i: pixel i).
struct SelectTable {
    BYTE values[16][12];
    constexpr SelectTable() : values() {
        for (int pattern = 0; pattern < 16; ++pattern) {
            for (int k = 0; k < 12; ++k) {
                values[pattern][k] = (pattern >> (k / 3) & 1) != 0 ? 0xff : 0;
            }
        }
    }
};
constexpr SelectTable SELECT_TABLE;

// Branch-free, a chunk of pixels at a time, so that the loop over the chunk's values runs in
// vectors: each value's select byte (0 or 0xff, four pixels' at once from the table rather
// than three scattered stores a pixel) chooses between the background and the even mix.
void CompositeRow(const BYTE* pBack, const BYTE* pX, bool repeatX, const BYTE* pMask, int width,
                  BYTE* pOut) {
    constexpr int CHUNK = SteadyKernels::REPEAT_PIXELS;
    BYTE select[3 * CHUNK];
    for (int x0 = 0; x0 < width; x0 += CHUNK) {
        const int pixels = std::min(CHUNK, width - x0);
        const BYTE* pChunkMask = pMask + x0;
        int x = 0;
        for (; x + 4 <= pixels; x += 4) {
            const int pattern = pChunkMask[x] | pChunkMask[x + 1] << 1 | pChunkMask[x + 2] << 2 |
                                pChunkMask[x + 3] << 3;
            std::memcpy(select + 3 * x, SELECT_TABLE.values[pattern], 12);
        }
        for (; x < pixels; ++x) {
            const BYTE m = static_cast<BYTE>(0 - pChunkMask[x]);
            select[3 * x] = m;
            select[3 * x + 1] = m;
            select[3 * x + 2] = m;
        }
        const BYTE* pChunkBack = pBack + 3 * x0;
        const BYTE* pChunkX = repeatX ? pX : pX + 3 * x0;
        BYTE* pChunkOut = pOut + 3 * x0;
        for (int k = 0; k < 3 * pixels; ++k) {
            const BYTE b = pChunkBack[k];
            const BYTE mix = static_cast<BYTE>((b + pChunkX[k]) >> 1);
            pChunkOut[k] = static_cast<BYTE>(b ^ ((b ^ mix) & select[k]));
        }
    }
}

constexpr SteadyKernels PORTABLE{"portable", DecideRow, AdaptRow, CompositeRow, SquareRows};

}  // namespace

const SteadyKernels& SteadyKernelsFor(CpuLevel level) {
#if defined(__x86_64__) || defined(__i386__)
    if (level >= CpuLevel::Avx2) {
        return steady_avx2::KERNELS;
    }
#else
    static_cast<void>(level);
#endif
    return PORTABLE;
}

const SteadyKernels& ImagingSteadyKernels() {
    return SteadyKernelsFor(ImagingKernelLevel());
}

std::int16_t AdaptStep(int rate) {
    return static_cast<std::int16_t>(std::min((65536 + rate / 2) / rate, 32767));
}
