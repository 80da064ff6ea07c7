// SPDX-License-Identifier: GPL-2.0-or-later
// The AVX2 rows of the steady chain: the decision eight pixels at a time and the adaptation
// sixteen pixels at a time, with the portable rows' operations (SteadyKernels.h), so the
// bytes are theirs. This file is compiled for AVX2: its code runs only where the processor
// has it.
#include "imaging/SteadyKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "imaging/MaskSquareRows.h"

namespace steady_avx2 {
namespace {

// Eight raw bytes of eight pixels by the bits of a comparison's mask (bit i: pixel i).
struct RawTable {
    std::uint64_t bytes[256];
    constexpr RawTable() : bytes() {
        for (int pattern = 0; pattern < 256; ++pattern) {
            for (int i = 0; i < 8; ++i) {
                bytes[pattern] |= static_cast<std::uint64_t>(pattern >> i & 1) << (8 * i);
            }
        }
    }
};
constexpr RawTable RAW_TABLE;

// The squares of eight pixels are taken straight into three registers (the portable rows'
// operations, value by value), value 3 x pixel + channel at register (3 x pixel + channel) / 8,
// slot (3 x pixel + channel) % 8. For each channel the three registers' slots are disjoint: two
// blends gather a channel's eight values into one register, a permute puts them in pixel order.
void DecideRow(const BYTE* __restrict pFrame, const std::uint16_t* __restrict pMean,
               const std::uint16_t* __restrict pNoise, const float* __restrict pGains,
               float threshold, float high, int width, float* __restrict pSquares,
               BYTE* __restrict pRaw) {
    // The squares of eight pixels' 24 values, in three registers of eight.
    const auto squares = [&](int k) {
        const __m256 frame = _mm256_cvtepi32_ps(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pFrame + k))));
        const __m256 mean = _mm256_cvtepi32_ps(
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pMean + k))));
        const __m256 diff = _mm256_sub_ps(frame, _mm256_mul_ps(mean, _mm256_loadu_ps(pGains + k)));
        return _mm256_mul_ps(diff, diff);
    };
    // Blend masks (bit s: slot s from the second register) and the permutes of each channel.
    constexpr int BLUE_FROM_1 = 0b10010010;   // slots 1, 4, 7
    constexpr int BLUE_FROM_2 = 0b00100100;   // slots 2, 5
    constexpr int GREEN_FROM_1 = 0b00100100;  // slots 2, 5
    constexpr int GREEN_FROM_2 = 0b01001001;  // slots 0, 3, 6
    constexpr int RED_FROM_1 = 0b01001001;    // slots 0, 3, 6
    constexpr int RED_FROM_2 = 0b10010010;    // slots 1, 4, 7
    const __m256i blueOrder = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i greenOrder = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i redOrder = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    const __m256 low8 = _mm256_set1_ps(threshold);
    const __m256 high8 = _mm256_set1_ps(high);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256 v0 = squares(3 * x);
        const __m256 v1 = squares(3 * x + 8);
        const __m256 v2 = squares(3 * x + 16);
        const __m256 blue = _mm256_permutevar8x32_ps(
            _mm256_blend_ps(_mm256_blend_ps(v0, v1, BLUE_FROM_1), v2, BLUE_FROM_2), blueOrder);
        const __m256 green = _mm256_permutevar8x32_ps(
            _mm256_blend_ps(_mm256_blend_ps(v0, v1, GREEN_FROM_1), v2, GREEN_FROM_2), greenOrder);
        const __m256 red = _mm256_permutevar8x32_ps(
            _mm256_blend_ps(_mm256_blend_ps(v0, v1, RED_FROM_1), v2, RED_FROM_2), redOrder);
        const __m256 d = _mm256_add_ps(_mm256_add_ps(red, green), blue);
        const __m256 noise = _mm256_cvtepi32_ps(
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pNoise + x))));
        const __m256 limit = _mm256_min_ps(_mm256_max_ps(noise, low8), high8);
        const int above = _mm256_movemask_ps(_mm256_cmp_ps(d, limit, _CMP_GT_OQ));
        std::memcpy(pRaw + x, &RAW_TABLE.bytes[above], 8);
    }
    for (int k = 3 * x; k < 3 * width; ++k) {
        const float diff = static_cast<float>(pFrame[k]) - static_cast<float>(pMean[k]) * pGains[k];
        pSquares[k] = diff * diff;
    }
    for (; x < width; ++x) {
        const float d = pSquares[3 * x + 2] + pSquares[3 * x + 1] + pSquares[3 * x];
        const float limit = std::min(std::max(static_cast<float>(pNoise[x]), threshold), high);
        pRaw[x] = d > limit ? 1 : 0;
    }
}

// The byte shuffles that spread sixteen pixels' bytes over their 48 values, sixteen a step.
// (Constant bytes, loaded where they are used: no vector code runs before the level is
// chosen.)
alignas(16) constexpr std::int8_t SPREAD_BYTES[3][16] = {
    {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5},
    {5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10},
    {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15}};

__m128i Spread(int step) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(SPREAD_BYTES[step]));
}

// Sixteen pixels at a time, 48 values in three steps of sixteen: a byte shuffle spreads the
// sixteen keep bytes over each step's values, which choose between the step and 0.
void AdaptRow(const BYTE* __restrict pFrame, const BYTE* __restrict pKeep, std::int16_t step,
              int width, std::uint16_t* __restrict pMean, BYTE* __restrict pBack) {
    const __m256i halfLevel = _mm256_set1_epi16(128);
    const __m256i step16 = _mm256_set1_epi16(step);
    const __m256i zero = _mm256_setzero_si256();
    const auto adapt16 = [&](int k, __m256i s) {
        const __m256i mean = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pMean + k));
        const __m256i frame =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pFrame + k)));
        const __m256i a = _mm256_sub_epi16(_mm256_slli_epi16(frame, 7), _mm256_srli_epi16(mean, 1));
        const __m256i moved = _mm256_add_epi16(mean, _mm256_mulhrs_epi16(a, s));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pMean + k), moved);
        const __m256i bytes = _mm256_srli_epi16(_mm256_add_epi16(moved, halfLevel), 8);
        const __m128i packed =
            _mm_packus_epi16(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pBack + k), packed);
    };
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pKeep + x));
        for (int j = 0; j < 3; ++j) {
            const __m256i kept = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(keep, Spread(j)));
            adapt16(3 * x + 16 * j, _mm256_andnot_si256(_mm256_cmpgt_epi16(kept, zero), step16));
        }
    }
    for (int k = 3 * x; k < 3 * width; ++k) {
        const int s = pKeep[k / 3] != 0 ? 0 : step;
        const int a = pFrame[k] * 128 - (pMean[k] >> 1);
        const int moved = pMean[k] + ((a * s + (1 << 14)) >> 15);
        pMean[k] = static_cast<std::uint16_t>(moved);
        pBack[k] = static_cast<BYTE>((moved + 128) >> 8);
    }
}

// Sixteen pixels at a time, 48 bytes in three steps of sixteen: the mask bytes spread over
// each step's values as in the adaptation; the mix rounded down is the rounded-up average
// less the odd bit of the sum.
void CompositeRow(const BYTE* pBack, const BYTE* pX, bool repeatX, const BYTE* pMask, int width,
                  BYTE* pOut) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pMask + x));
        const BYTE* pStepX = repeatX ? pX : pX + 3 * x;
        for (int j = 0; j < 3; ++j) {
            const __m128i select = _mm_cmpgt_epi8(_mm_shuffle_epi8(mask, Spread(j)), zero);
            const __m128i b =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(pBack + 3 * x + 16 * j));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pStepX + 16 * j));
            const __m128i mix =
                _mm_sub_epi8(_mm_avg_epu8(b, v), _mm_and_si128(_mm_xor_si128(b, v), one));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + 3 * x + 16 * j),
                             _mm_blendv_epi8(b, mix, select));
        }
    }
    const BYTE* pTailX = repeatX ? pX : pX + 3 * x;
    for (int k = 0; k < 3 * (width - x); ++k) {
        const BYTE b = pBack[3 * x + k];
        pOut[3 * x + k] = pMask[x + k / 3] != 0 ? static_cast<BYTE>((b + pTailX[k]) >> 1) : b;
    }
}

}  // namespace

constinit const SteadyKernels KERNELS{"avx2", DecideRow, AdaptRow, CompositeRow, SquareRows};

}  // namespace steady_avx2
#endif
