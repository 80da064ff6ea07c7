// SPDX-License-Identifier: GPL-2.0-or-later
// The 512-bit kernels of the scaling: AVX-512 F, BW and VL, on top of the 256-bit table.
// Everything below the includes is compiled for those instructions (with AVX2 and FMA) and
// runs only where the processor has them (ResampleKernelsFor).
#include "imaging/ResampleKernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cassert>
#include <cstdint>
#include <cstring>

#include "imaging/ResampleScalar.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f,avx512bw,avx512vl"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512bw,avx512vl")
#endif

namespace resample_avx512 {

#include "imaging/ResampleWide.h"

namespace {

// Per 128-bit lane of two gathered pixel pairs (8 source bytes each: left neighbour, right
// neighbour, two more): the two left neighbours' 6 bytes, then the two right neighbours' 6.
alignas(64) constexpr std::int8_t SPLIT_PAIRS[64] = {
    0,  1,  2,  8,  9,  10, 3,  4,  5,  11, 12, 13, -1, -1, -1, -1, 0,  1,  2,  8,  9,  10,
    3,  4,  5,  11, 12, 13, -1, -1, -1, -1, 0,  1,  2,  8,  9,  10, 3,  4,  5,  11, 12, 13,
    -1, -1, -1, -1, 0,  1,  2,  8,  9,  10, 3,  4,  5,  11, 12, 13, -1, -1, -1, -1};

// Then the 3-word groups of the four lanes side by side: the left neighbours' words first,
// the right neighbours' from word 16.
alignas(64) constexpr std::int16_t JOIN_LANES[32] = {0,  1,  2,  8,  9,  10, 16, 17, 18, 24, 25,
                                                     26, 0,  0,  0,  0,  3,  4,  5,  11, 12, 13,
                                                     19, 20, 21, 27, 28, 29, 0,  0,  0,  0};

// The pairs' 12 bytes of each of the four lanes side by side: whole double words, so one
// double-word permute (half the work of a word permute) joins them.
alignas(64) constexpr std::int32_t JOIN_PAIRS[16] = {0,  1,  2,  4,  5, 6, 8, 9,
                                                     10, 12, 13, 14, 0, 0, 0, 0};

// Columns n ... n + 7, staged as 8 source bytes each (the left neighbour, the right
// neighbour and two more bytes): the left neighbours' 24 bytes in the low 256 bits and the
// right neighbours' 24 bytes in the high 256 bits, in column order.
inline __m512i SplitPairs8(const std::uint64_t* pPairs) {
    const __m512i pairs = _mm512_loadu_si512(pPairs);
    const __m512i split = _mm512_shuffle_epi8(pairs, _mm512_load_si512(SPLIT_PAIRS));
    return _mm512_permutexvar_epi16(_mm512_load_si512(JOIN_LANES), split);
}

// Gathers the left and right neighbours of whole steps of 8 columns below wideCount; gives
// the number of columns done. The 8 bytes at each left neighbour are first copied to a
// staging row with plain 64-bit moves (one load and one store a column), then split by
// whole vectors. Each step stores 32 bytes of which the last 8 are overwritten by the next
// step or lie in the row's padding.
int GatherPairs(const ColumnChunk& chunk, const BYTE* pSource, BYTE* pLeft, BYTE* pRight) {
    const int count = chunk.wideCount - chunk.wideCount % 8;
    alignas(64) std::uint64_t pairs[CHUNK_COLUMNS];
    for (int n = 0; n < count; ++n) {
        std::memcpy(&pairs[n], pSource + chunk.srcByte[n], 8);
    }
    for (int n = 0; n < count; n += 8) {
        const __m512i both = SplitPairs8(pairs + n);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pLeft + 3 * n),
                            _mm512_maskz_extracti64x4_epi64(0xF, both, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pRight + 3 * n),
                            _mm512_maskz_extracti64x4_epi64(0xF, both, 1));
    }
    return count;
}
// The columns gathered one by one: whole steps of 8 by vectors, the rest as the portable
// kernel gathers them.
void GatherColumns(const ColumnChunk& chunk, const BYTE* pSource, BYTE* pLeft, BYTE* pRight) {
    GatherColumnsFrom(chunk, pSource, pLeft, pRight, GatherPairs(chunk, pSource, pLeft, pRight));
}

// One window's 3 bytes a column for the left neighbours, then those for the right ones in the
// high 256 bits.
inline __m512i PickWindow(const GatherWindow& window, __m512i low, __m512i high, __m512i join) {
    const __m512i words = _mm512_permutex2var_epi16(low, _mm512_load_si512(window.words), high);
    const __m512i split = _mm512_shuffle_epi8(words, _mm512_load_si512(window.split));
    return _mm512_permutexvar_epi16(join, split);
}

// The same window's pairs, 12 bytes a lane joined by double words.
inline __m512i PickPairWindow(const GatherWindow& window, const PairWindow& pairWindow, __m512i low,
                              __m512i high, __m512i join) {
    const __m512i words = _mm512_permutex2var_epi16(low, _mm512_load_si512(window.words), high);
    const __m512i split = _mm512_shuffle_epi8(words, _mm512_load_si512(pairWindow.split));
    return _mm512_maskz_permutexvar_epi32(0xFFFF, join, split);
}

// The left neighbours of the chunk's columns, and their right neighbours unless pRight is
// null, by the planned windows. Each plain window stores 64 bytes (32 to the right row), of
// which those past its columns are overwritten by the next windows; the last windows store
// exactly their columns' bytes, and their masked loads never touch a byte outside the source
// row. The same windows of pAhead (the row read next, or null) are asked for on the way.
void GatherWindows(const RunPlan& plan, const BYTE* pSource, BYTE* pLeft, BYTE* pRight,
                   const BYTE* pAhead) {
    const __m512i join = _mm512_load_si512(JOIN_LANES);
    const GatherWindow* pWindow = plan.window;
    const GatherWindow* const pPlainEnd = pWindow + plan.plainWindows;
    const GatherWindow* const pEnd = pWindow + plan.windows;
    for (; pWindow != pPlainEnd; ++pWindow) {
        const BYTE* p = pSource + pWindow->base;
        if (pAhead != nullptr) {
            _mm_prefetch(reinterpret_cast<const char*>(pAhead + pWindow->base), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(pAhead + pWindow->base + 64), _MM_HINT_T0);
        }
        const __m512i both =
            PickWindow(*pWindow, _mm512_loadu_si512(p), _mm512_loadu_si512(p + 64), join);
        const int at = 3 * pWindow->first;
        _mm512_storeu_si512(pLeft + at, both);
        if (pRight != nullptr) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pRight + at),
                                _mm512_maskz_extracti64x4_epi64(0xF, both, 1));
        }
    }
    for (; pWindow != pEnd; ++pWindow) {
        const BYTE* p = pSource + pWindow->base;
        const __m512i low = _mm512_maskz_loadu_epi8(pWindow->loadMask[0], p);
        const __m512i high = _mm512_maskz_loadu_epi8(pWindow->loadMask[1], p + 64);
        const __m512i both = PickWindow(*pWindow, low, high, join);
        const int at = 3 * pWindow->first;
        _mm512_mask_storeu_epi8(pLeft + at, pWindow->storeMask, both);
        if (pRight != nullptr) {
            _mm256_mask_storeu_epi8(pRight + at, pWindow->storeMask,
                                    _mm512_maskz_extracti64x4_epi64(0xF, both, 1));
        }
    }
}

// The pairs of the chunk's columns by the planned windows, as GatherWindows gathers the left
// and right rows: each plain window stores 64 bytes, 48 of them its columns' pairs and the
// rest overwritten by the next windows or lying in the row's padding; the last windows store
// exactly their columns' pairs.
void GatherPairWindows(const RunPlan& plan, const BYTE* pSource, BYTE* pPairs, const BYTE* pAhead) {
    const __m512i join = _mm512_load_si512(JOIN_PAIRS);
    int w = 0;
    for (; w < plan.plainWindows; ++w) {
        const GatherWindow& window = plan.window[w];
        const BYTE* p = pSource + window.base;
        if (pAhead != nullptr) {
            _mm_prefetch(reinterpret_cast<const char*>(pAhead + window.base), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(pAhead + window.base + 64), _MM_HINT_T0);
        }
        _mm512_storeu_si512(pPairs + 6 * window.first,
                            PickPairWindow(window, plan.pairWindow[w], _mm512_loadu_si512(p),
                                           _mm512_loadu_si512(p + 64), join));
    }
    for (; w < plan.windows; ++w) {
        const GatherWindow& window = plan.window[w];
        const BYTE* p = pSource + window.base;
        const __m512i low = _mm512_maskz_loadu_epi8(window.loadMask[0], p);
        const __m512i high = _mm512_maskz_loadu_epi8(window.loadMask[1], p + 64);
        _mm512_mask_storeu_epi8(pPairs + 6 * window.first, plan.pairWindow[w].storeMask,
                                PickPairWindow(window, plan.pairWindow[w], low, high, join));
    }
}

// (t + u) >> 1 for every byte: the rounding average less 1 where t + u is odd.
inline __m512i AverageDown(__m512i t, __m512i u) {
    return _mm512_sub_epi8(_mm512_avg_epu8(t, u),
                           _mm512_and_si512(_mm512_xor_si512(t, u), _mm512_set1_epi8(1)));
}

// Every dx zero and dy = 1/2: the quarter-weight mix below (a = 0, b = 2) is then
// (16 tl + 8 (bl - tl)) >> 4 = (tl + bl) >> 1, the two rows' bytes averaged and rounded
// down, which is taken from the windows of both rows before the columns are picked.
void MixHalfColumns(const RunPlan& plan, const BYTE* pTop, const BYTE* pBottom, BYTE* pOut,
                    const BYTE* pAhead) {
    const __m512i join = _mm512_load_si512(JOIN_LANES);
    const GatherWindow* pWindow = plan.window;
    const GatherWindow* const pPlainEnd = pWindow + plan.plainWindows;
    const GatherWindow* const pEnd = pWindow + plan.windows;
    for (; pWindow != pPlainEnd; ++pWindow) {
        const int base = pWindow->base;
        if (pAhead != nullptr) {
            _mm_prefetch(reinterpret_cast<const char*>(pAhead + base), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(pAhead + base + 64), _MM_HINT_T0);
        }
        const __m512i low =
            AverageDown(_mm512_loadu_si512(pTop + base), _mm512_loadu_si512(pBottom + base));
        const __m512i high = AverageDown(_mm512_loadu_si512(pTop + base + 64),
                                         _mm512_loadu_si512(pBottom + base + 64));
        _mm512_storeu_si512(pOut + 3 * pWindow->first, PickWindow(*pWindow, low, high, join));
    }
    for (; pWindow != pEnd; ++pWindow) {
        const int base = pWindow->base;
        const __mmask64 lowMask = pWindow->loadMask[0];
        const __mmask64 highMask = pWindow->loadMask[1];
        const __m512i low = AverageDown(_mm512_maskz_loadu_epi8(lowMask, pTop + base),
                                        _mm512_maskz_loadu_epi8(lowMask, pBottom + base));
        const __m512i high = AverageDown(_mm512_maskz_loadu_epi8(highMask, pTop + base + 64),
                                         _mm512_maskz_loadu_epi8(highMask, pBottom + base + 64));
        _mm512_mask_storeu_epi8(pOut + 3 * pWindow->first, pWindow->storeMask,
                                PickWindow(*pWindow, low, high, join));
    }
}

// The same mixes, 8 values at a time, where the processor has AVX-512. The zero-masked forms
// of the conversions give the same values as the plain ones, without the undefined inputs
// that the compiler warns about.
inline __m512d Double8(__m256i v) {
    return _mm512_maskz_cvtepi32_pd(0xFF, v);
}

inline __m256i Widen8(const BYTE* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

inline __m128i PackValues(__m256i low, __m256i high) {
    // 16-bit values in the order low 0-3, high 0-3, low 4-7, high 4-7; then put in order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// The values of a gathered row as doubles, 8 at a time.
void MakeDoubles(int values, GatheredRow& row) {
    if (row.hasDoubles) {
        return;
    }
    // Whole steps of 16, as the mix reads them: the padding's zero bytes become zeros.
    for (int v = 0; v < values; v += 8) {
        const __m256i left = Widen8(row.left + v);
        const __m256i right = Widen8(row.Right() + v);
        _mm512_store_pd(row.leftValue + v, Double8(left));
        _mm512_store_pd(row.difference + v, Double8(_mm256_sub_epi32(right, left)));
    }
    if (values % 16 != 0 && values % 16 <= 8) {
        const int v = values - values % 16 + 8;
        _mm512_store_pd(row.leftValue + v, _mm512_setzero_pd());
        _mm512_store_pd(row.difference + v, _mm512_setzero_pd());
    }
    row.hasDoubles = true;
}

// MixChannel from rows made into doubles: k = (br - bl) - (tr - tl) and bl - tl are whole
// numbers, exact in doubles, so every step is the one of MixChannel.
inline __m256i MixValues8(const GatheredRow& top, const GatheredRow& bottom, const double* pDx,
                          __m512d dy, int v) {
    const __m512d tl = _mm512_load_pd(top.leftValue + v);
    const __m512d topDifference = _mm512_load_pd(top.difference + v);
    const __m512d k = _mm512_sub_pd(_mm512_load_pd(bottom.difference + v), topDifference);
    __m512d t = _mm512_mul_pd(k, dy);
    t = _mm512_add_pd(t, topDifference);
    t = _mm512_mul_pd(t, _mm512_load_pd(pDx + v));
    const __m512d u = _mm512_mul_pd(_mm512_sub_pd(_mm512_load_pd(bottom.leftValue + v), tl), dy);
    t = _mm512_add_pd(t, u);
    t = _mm512_add_pd(t, tl);
    return _mm512_maskz_cvttpd_epi32(0xFF, t);
}

inline __m256i MixTopValues8(const GatheredRow& top, const double* pDx, int v) {
    __m512d t = _mm512_mul_pd(_mm512_load_pd(top.difference + v), _mm512_load_pd(pDx + v));
    t = _mm512_add_pd(t, _mm512_load_pd(top.leftValue + v));
    return _mm512_maskz_cvttpd_epi32(0xFF, t);
}

void MixRowValues512(const ValuePlan& plan, GatheredRow& top, GatheredRow* bottom, double dy,
                     BYTE* pOut) {
    MakeDoubles(plan.values, top);
    if (bottom == nullptr) {
        for (int v = 0; v < plan.values; v += 16) {
            StoreValues(
                pOut + v,
                PackValues(MixTopValues8(top, plan.dx, v), MixTopValues8(top, plan.dx, v + 8)),
                plan.values - v);
        }
        return;
    }
    MakeDoubles(plan.values, *bottom);
    const __m512d weightY = _mm512_set1_pd(dy);
    for (int v = 0; v < plan.values; v += 16) {
        StoreValues(pOut + v,
                    PackValues(MixValues8(top, *bottom, plan.dx, weightY, v),
                               MixValues8(top, *bottom, plan.dx, weightY, v + 8)),
                    plan.values - v);
    }
}

// The same, 32 values at a time, with AVX-512 BW.
inline __m512i Horizontal32(const BYTE* pLeft, const BYTE* pRight, __m512i a) {
    const __m512i l =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pLeft)));
    const __m512i r =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pRight)));
    return _mm512_add_epi16(_mm512_slli_epi16(l, 2), _mm512_mullo_epi16(_mm512_sub_epi16(r, l), a));
}

// Stores the low bytes of 32 words, or of the first count of them.
inline void StoreWords32(BYTE* pOut, __m512i words, int count) {
    const __m256i bytes = _mm512_maskz_cvtepi16_epi8(0xFFFFFFFF, words);
    if (count >= 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut), bytes);
    } else {
        _mm256_mask_storeu_epi8(pOut, (1u << count) - 1, bytes);
    }
}

// The mean of four bytes rounded down, from a + b = 2x + p, c + d = 2y + q and
// x + y = 2z + r (p, q, r the low bits): (4z + 2r + p + q) >> 2 = z + (r & p & q).
inline __m512i MeanDown4(__m512i a, __m512i b, __m512i c, __m512i d) {
    const __m512i x = AverageDown(a, b);
    const __m512i y = AverageDown(c, d);
    const __m512i carry = _mm512_and_si512(
        _mm512_and_si512(_mm512_xor_si512(a, b), _mm512_xor_si512(c, d)), _mm512_xor_si512(x, y));
    return _mm512_add_epi8(AverageDown(x, y), _mm512_and_si512(carry, _mm512_set1_epi8(1)));
}

// dy = 0 (bottom null) or dy = 1/2.
void MixRowHalves512(const HalfWeights& halves, int values, const GatheredRow& top,
                     const GatheredRow* bottom, BYTE* pOut) {
    for (int v = 0; v < values; v += 64) {
        const __mmask64 half = halves.half[v / 64];
        const __m512i topLeft = _mm512_loadu_si512(top.left + v);
        const __m512i topRight = _mm512_loadu_si512(top.Right() + v);
        __m512i mixed;
        if (bottom == nullptr) {
            mixed = _mm512_mask_blend_epi8(half, topLeft, AverageDown(topLeft, topRight));
        } else {
            const __m512i bottomLeft = _mm512_loadu_si512(bottom->left + v);
            const __m512i bottomRight = _mm512_loadu_si512(bottom->Right() + v);
            mixed = _mm512_mask_blend_epi8(half, AverageDown(topLeft, bottomLeft),
                                           MeanDown4(topLeft, topRight, bottomLeft, bottomRight));
        }
        if (values - v >= 64) {
            _mm512_storeu_si512(pOut + v, mixed);
        } else {
            _mm512_mask_storeu_epi8(pOut + v, (std::uint64_t{1} << (values - v)) - 1, mixed);
        }
    }
}

// The 512-bit width of the shared kernels (ResampleWide.h): 8 doubles or 32 words a vector.
struct WidthAvx512 {
    using Ints = __m256i;
    using Doubles = __m512d;
    using Words = __m512i;
    static constexpr int DOUBLES = 8;
    static constexpr int WORDS = 32;
    static Ints Widen(const BYTE* p) { return Widen8(p); }
    static Ints Add(Ints a, Ints b) { return _mm256_add_epi32(a, b); }
    static Ints Sub(Ints a, Ints b) { return _mm256_sub_epi32(a, b); }
    static Doubles ToDoubles(Ints v) { return Double8(v); }
    static Doubles Add(Doubles a, Doubles b) { return _mm512_add_pd(a, b); }
    static Doubles Mul(Doubles a, Doubles b) { return _mm512_mul_pd(a, b); }
    static Doubles LoadDoubles(const double* p) { return _mm512_loadu_pd(p); }
    static Doubles Splat(double v) { return _mm512_set1_pd(v); }
    static Ints Truncate(Doubles t) { return _mm512_maskz_cvttpd_epi32(0xFF, t); }
    static __m128i Pack(const Ints (&mixed)[2]) { return PackValues(mixed[0], mixed[1]); }
    static Words WidenBytes(const BYTE* p) {
        return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static Words LoadWords(const std::int16_t* p) { return _mm512_loadu_si512(p); }
    static void StoreWords(std::int16_t* p, Words w) { _mm512_store_si512(p, w); }
    static Words SplatWord(std::int16_t v) { return _mm512_set1_epi16(v); }
    static Words Add(Words a, Words b) { return _mm512_add_epi16(a, b); }
    static Words Sub(Words a, Words b) { return _mm512_sub_epi16(a, b); }
    static Words Mul(Words a, Words b) { return _mm512_mullo_epi16(a, b); }
    static Words ShiftLeft(Words w, int bits) { return _mm512_slli_epi16(w, bits); }
    static Words ShiftRight(Words w, int bits) { return _mm512_srli_epi16(w, bits); }
    // Rows of pairs are never mixed in quarters with this width.
    static Words QuarterSums(const ValuePlan& plan, const GatheredRow& row, int v) {
        assert(!row.paired);
        return Horizontal32(row.left + v, row.Right() + v, _mm512_loadu_si512(plan.quarters + v));
    }
    static void StoreLowBytes(BYTE* pOut, Words w, int count) { StoreWords32(pOut, w, count); }
};

void MixRowDouble512(const ValuePlan& plan, GatheredRow& top, GatheredRow* bottom, double dy,
                     BYTE* pOut) {
    MixRowDouble<WidthAvx512>(plan, top, bottom, dy, pOut);
}

void MixRowQuarters512(const ValuePlan& plan, const GatheredRow& top, const GatheredRow* bottom,
                       int b, BYTE* pOut) {
    MixQuarterRows<WidthAvx512>(plan, top, bottom, b, pOut);
}

void MakeHorizontal(const ValuePlan& plan, const RationalMix& mix, GatheredRow& row) {
    if (!row.hasHorizontal) {
        MakeHorizontalOf<WidthAvx512>(plan, mix, row);
    }
}

// One destination row from the rows' H with the row weight b / Dy (bottom is null where
// dy = 0, and then b = 0), 32 values at a time: N div D, less one where the weight errors
// prove the double chain below a whole v0, and the chain itself where nothing is proven.
// The steps with such values are noted without a branch and listed value by value at the
// end, as they are few and their places unpredictable.
//
// Where no other destination row reads the same source rows (rows scaled by 2 or more), H and
// the slopes are not stored: the terms are made from the gathered bytes in the step itself,
// the vertical mix first. With V = (Dy - b) top + b bottom = Dy top + b W, W = bottom - top,
// for the left and the right neighbours,
//   N = Dx V_left + a (V_right - V_left),  SX = V_right - V_left,
//   SY = Dx W_left + a (W_right - W_left),
// the same whole numbers as above (both sides expand to the same sums of the four bytes), and
// without a bottom row N = Dy H_top, SX = Dy e_top. The 16-bit products of the steps may wrap
// (a (W_right - W_left) reaches 510 Dx), but every operation is exact modulo 2^16 and every
// result lies in the signed 16-bit range, so each result is exact.
//
// Where the rows were gathered as pairs (FromPairs), H = (Dx - a) left + a right and
// e = right - left are the byte products of each pair with the weights (Dx - a, a) and
// (-1, 1): unsigned bytes times signed bytes, Dx <= 127, and sums within 255 Dx, so no sum
// saturates. They are the stored rows' H and e, and the step goes on as from those, but for
// SX = Dy e_top + b (e_bottom - e_top) = (Dy - b) e_top + b e_bottom, which is the sum of the
// byte products of the top pairs with (-(Dy - b), Dy - b) and of the bottom ones with (-b, b)
// (Dy <= 127, each within 255 Dy).
inline __m512i Widen32(const BYTE* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

template <RationalTerms TERMS, bool TWO_ROWS>
void MixRationalSteps(const ValuePlan& plan, const RationalMix& mix, const GatheredRow& top,
                      const GatheredRow* bottom, int b, double dy, std::int16_t errorY,
                      BYTE* pOut) {
    const std::int16_t* pBottomH = TWO_ROWS ? bottom->horizontal : top.horizontal;
    const std::int16_t* pBottomSlope = TWO_ROWS ? bottom->slope : top.slope;
    const BYTE* pTopRight = top.Right();
    const BYTE* pBottomLeft = TWO_ROWS ? bottom->left : top.left;
    const BYTE* pBottomRight = TWO_ROWS ? bottom->Right() : top.Right();
    const __m512i columnDenominator = _mm512_set1_epi16(static_cast<std::int16_t>(mix.dx));
    const __m512i rowDenominator = _mm512_set1_epi16(static_cast<std::int16_t>(mix.dy));
    const __m512i weightY = _mm512_set1_epi16(static_cast<std::int16_t>(b));
    // For pairs: the byte weights (-(Dy - b), Dy - b) and (-b, b) of the rows' slopes.
    const int topSlope = mix.dy - b;
    const __m512i topSlopeWeights = _mm512_set1_epi16(SlopeWeights(topSlope));
    const __m512i bottomSlopeWeights = _mm512_set1_epi16(SlopeWeights(b));
    const __m512i denominator = _mm512_set1_epi16(static_cast<std::int16_t>(mix.d));
    const __m512i magic = _mm512_set1_epi16(static_cast<std::int16_t>(mix.magic));
    const __m128i shift = _mm_cvtsi32_si128(mix.shift);
    const __m512i one = _mm512_set1_epi16(1);
    const __m512i rowError = _mm512_set1_epi16(TWO_ROWS ? errorY : 0);
    // e >= provesWhole proves q, e <= provesBelow proves q - 1.
    const int h = 510.0 * dy < 256.0 ? 0 : 1;
    const std::int16_t* pProvesWhole = plan.provesWhole[h];
    const std::int16_t* pProvesBelow = plan.provesBelow[h];
    const __m512i provesBelowOnce = _mm512_set1_epi16(plan.provesBelowOnce);
    std::int32_t openSteps[CHUNK_VALUES / 32 + 1];
    std::uint32_t openLanes[CHUNK_VALUES / 32 + 1];
    int openCount = 0;
    const int values = plan.values;
    for (int v = 0; v < values; v += 32) {
        __m512i n;
        __m512i sx;
        __m512i sy;
        __m512i eTop;
        if constexpr (TERMS == RationalTerms::FromPairs) {
            // H = (Dx - a) left + a right and e = right - left, of each row's pairs.
            const __m512i pairWeights = _mm512_load_si512(plan.pairWeights + 2 * v);
            const __m512i slopeWeights = _mm512_set1_epi16(SlopeWeights(1));
            const __m512i pairTop = _mm512_load_si512(top.pairs + 2 * v);
            const __m512i hTop = _mm512_maddubs_epi16(pairTop, pairWeights);
            if constexpr (TWO_ROWS) {
                const __m512i pairBottom = _mm512_load_si512(bottom->pairs + 2 * v);
                const __m512i hBottom = _mm512_maddubs_epi16(pairBottom, pairWeights);
                sy = _mm512_sub_epi16(hBottom, hTop);
                n = _mm512_add_epi16(_mm512_mullo_epi16(hTop, rowDenominator),
                                     _mm512_mullo_epi16(sy, weightY));
                // SX = (Dy - b) (tr - tl) + b (br - bl), two byte products a row.
                sx = _mm512_add_epi16(_mm512_maddubs_epi16(pairTop, topSlopeWeights),
                                      _mm512_maddubs_epi16(pairBottom, bottomSlopeWeights));
                eTop = _mm512_setzero_si512();  // read only where dy = 0
            } else {
                eTop = _mm512_maddubs_epi16(pairTop, slopeWeights);
                n = _mm512_mullo_epi16(hTop, rowDenominator);
                sx = _mm512_mullo_epi16(eTop, rowDenominator);
                sy = _mm512_setzero_si512();
            }
        } else if constexpr (TERMS == RationalTerms::FromBytes) {
            const __m512i a = _mm512_loadu_si512(plan.weights + v);
            const __m512i tl = Widen32(top.left + v);
            const __m512i tr = Widen32(pTopRight + v);
            eTop = _mm512_sub_epi16(tr, tl);
            if constexpr (TWO_ROWS) {
                const __m512i wLeft = _mm512_sub_epi16(Widen32(pBottomLeft + v), tl);
                const __m512i wRight = _mm512_sub_epi16(Widen32(pBottomRight + v), tr);
                const __m512i vLeft = _mm512_add_epi16(_mm512_mullo_epi16(tl, rowDenominator),
                                                       _mm512_mullo_epi16(wLeft, weightY));
                const __m512i vRight = _mm512_add_epi16(_mm512_mullo_epi16(tr, rowDenominator),
                                                        _mm512_mullo_epi16(wRight, weightY));
                sx = _mm512_sub_epi16(vRight, vLeft);
                n = _mm512_add_epi16(_mm512_mullo_epi16(vLeft, columnDenominator),
                                     _mm512_mullo_epi16(sx, a));
                sy = _mm512_add_epi16(_mm512_mullo_epi16(wLeft, columnDenominator),
                                      _mm512_mullo_epi16(_mm512_sub_epi16(wRight, wLeft), a));
            } else {
                const __m512i hTop = _mm512_add_epi16(_mm512_mullo_epi16(tl, columnDenominator),
                                                      _mm512_mullo_epi16(eTop, a));
                n = _mm512_mullo_epi16(hTop, rowDenominator);
                sx = _mm512_mullo_epi16(eTop, rowDenominator);
                sy = _mm512_setzero_si512();
            }
        } else {
            const __m512i hTop = _mm512_load_si512(top.horizontal + v);
            const __m512i hBottom = _mm512_load_si512(pBottomH + v);
            eTop = _mm512_load_si512(top.slope + v);
            const __m512i eBottom = _mm512_load_si512(pBottomSlope + v);
            sy = _mm512_sub_epi16(hBottom, hTop);
            n = _mm512_add_epi16(_mm512_mullo_epi16(hTop, rowDenominator),
                                 _mm512_mullo_epi16(sy, weightY));
            sx = _mm512_add_epi16(_mm512_mullo_epi16(eTop, rowDenominator),
                                  _mm512_mullo_epi16(_mm512_sub_epi16(eBottom, eTop), weightY));
        }
        const __m512i q = _mm512_srl_epi16(_mm512_mulhi_epu16(n, magic), shift);
        // Where q = 0 both results are 0: the subtraction below saturates there.
        const std::uint32_t whole = _mm512_cmpeq_epi16_mask(n, _mm512_mullo_epi16(q, denominator));
        __m512i error = _mm512_mulhrs_epi16(sx, _mm512_load_si512(plan.weightErrors + v));
        std::uint32_t below = 0;
        std::uint32_t open = 0;
        if (TWO_ROWS) {
            error = _mm512_adds_epi16(error, _mm512_mulhrs_epi16(sy, rowError));
            below = whole & _mm512_cmple_epi16_mask(error, _mm512_load_si512(pProvesBelow + v));
            open = whole & ~below &
                   _mm512_cmplt_epi16_mask(error, _mm512_load_si512(pProvesWhole + v));
        } else {
            below = whole & _mm512_cmple_epi16_mask(error, provesBelowOnce);
            // e ex >= 0 proves q exactly.
            const std::uint32_t rising = _mm512_cmpgt_epi16_mask(eTop, _mm512_setzero_si512());
            const std::uint32_t falling = _mm512_cmplt_epi16_mask(eTop, _mm512_setzero_si512());
            open = whole & ~below &
                   ((falling & plan.weightsAbove[v / 32]) | (rising & plan.weightsBelow[v / 32]));
        }
        const __m256i bytes =
            _mm512_maskz_cvtepi16_epi8(0xFFFFFFFF, _mm512_mask_subs_epu16(q, below, q, one));
        const int count = values - v;
        if (count >= 32) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + v), bytes);
        } else {
            const std::uint32_t valid = (1u << count) - 1;
            _mm256_mask_storeu_epi8(pOut + v, valid, bytes);
            open &= valid;  // the padding's values are no pixels
        }
        openSteps[openCount] = v;
        openLanes[openCount] = open;
        openCount += open != 0 ? 1 : 0;
    }
    alignas(64) std::int32_t listed[CHUNK_VALUES + 32];
    int listedCount = 0;
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int k = 0; k < openCount; ++k) {
        const std::uint32_t open = openLanes[k];
        const __m512i first = _mm512_add_epi32(lanes, _mm512_set1_epi32(openSteps[k]));
        _mm512_storeu_si512(listed + listedCount,
                            _mm512_maskz_compress_epi32(static_cast<__mmask16>(open), first));
        listedCount += __builtin_popcount(open & 0xFFFF);
        _mm512_storeu_si512(
            listed + listedCount,
            _mm512_maskz_compress_epi32(static_cast<__mmask16>(open >> 16),
                                        _mm512_add_epi32(first, _mm512_set1_epi32(16))));
        listedCount += __builtin_popcount(open >> 16);
    }
    MixListedValues(plan, top, TWO_ROWS ? bottom : nullptr, dy, listed, listedCount, pOut);
}

template <RationalTerms TERMS, bool TWO_ROWS>
struct RationalSteps {
    static constexpr RationalRowMixer RUN = MixRationalSteps<TERMS, TWO_ROWS>;
};

}  // namespace

const ResampleKernels& Kernels() {
    static const ResampleKernels kernels = [] {
        ResampleKernels k = resample_avx2::Kernels();
        k.name = "avx512";
        k.gatherColumns = GatherColumns;
        k.columnsAsPairs = false;
        k.gatherWindows = GatherWindows;
        k.gatherPairWindows = GatherPairWindows;
        k.mixHalfColumns = MixHalfColumns;
        k.mixHalves = MixRowHalves512;
        k.mixQuarters = MixRowQuarters512;
        k.makeHorizontal = MakeHorizontal;
        SetRationalMixers<RationalSteps>(k);
        k.mixDouble = MixRowDouble512;
        k.mixDoubleShared = MixRowValues512;
        return k;
    }();
    return kernels;
}

}  // namespace resample_avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
