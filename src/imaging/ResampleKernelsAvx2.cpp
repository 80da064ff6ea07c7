// SPDX-License-Identifier: GPL-2.0-or-later
// The 256-bit kernels of the scaling: AVX2 (with FMA), for processors without AVX-512 BW.
// Everything below the includes is compiled for AVX2 and FMA and runs only where the
// processor has them (ResampleKernelsFor).
#include "imaging/ResampleKernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cassert>
#include <cstdint>
#include <cstring>

#include "imaging/FloorAverage.h"
#include "imaging/ResampleScalar.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace resample_avx2 {

#include "imaging/ResampleWide.h"

namespace {

// The same with AVX2: four pixels' 4 bytes read into one vector (their offsets two at a time)
// and their 12 bytes shuffled together, stored as 16 bytes whose last 4 the next store
// overwrites; the last pixels go as above, so that nothing after the row is written.
void CopyRowAvx2(const ColumnChunk& chunk, const BYTE* pTop, BYTE* pOut) {
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const auto pixelsAt = [pTop, &chunk](int n) {
        std::uint64_t offsets;
        std::memcpy(&offsets, chunk.srcByte + n, 8);
        return std::uint64_t{Load32(pTop + static_cast<std::uint32_t>(offsets))} |
               std::uint64_t{Load32(pTop + (offsets >> 32))} << 32;
    };
    int n = 0;
    // 16 bytes stored at 3 n must end within the row's 3 count bytes.
    const int count = chunk.count;
    for (; 3 * n + 16 <= 3 * count; n += 4) {
        const __m128i pixels = _mm_set_epi64x(static_cast<long long>(pixelsAt(n + 2)),
                                              static_cast<long long>(pixelsAt(n)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + 3 * n), _mm_shuffle_epi8(pixels, pack));
    }
    CopyRow(chunk, pTop, pOut, n);
}

// Pairs without windows (processors without AVX-512 BW): a column's 8 bytes at its left
// neighbour hold both neighbours while a pixel follows them, and one byte shuffle puts each
// channel's left and right byte side by side. Four columns are read into one vector, two
// to a 128-bit lane, before any is written; their 24 pair bytes are joined by a double-word
// permute and stored at once, the 8 bytes after them overwritten by the next store or lying
// in the row's padding. Loads are what bounds this loop, so the columns' offsets are read
// two at a time. The last columns, whose right neighbour ends the source row, are copied
// byte by byte from their 6 bytes.
void GatherPairs256(const ColumnChunk& chunk, const BYTE* pSource, BYTE* pPairs) {
    const __m256i interleave =
        _mm256_setr_epi8(0, 3, 1, 4, 2, 5, 8, 11, 9, 12, 10, 13, -1, -1, -1, -1, 0, 3, 1, 4, 2, 5,
                         8, 11, 9, 12, 10, 13, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const auto twoColumns = [pSource, &chunk](int n) {
        std::uint64_t offsets;
        std::memcpy(&offsets, chunk.srcByte + n, 8);
        std::uint64_t first;
        std::uint64_t second;
        std::memcpy(&first, pSource + static_cast<std::uint32_t>(offsets), 8);
        std::memcpy(&second, pSource + (offsets >> 32), 8);
        return _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first));
    };
    // In a local: the stores could alias the chunk, and the loop is bound by its loads.
    const int wideCount = chunk.wideCount;
    int n = 0;
    for (; n + 4 <= wideCount; n += 4) {
        const __m256i columns =
            _mm256_inserti128_si256(_mm256_castsi128_si256(twoColumns(n)), twoColumns(n + 2), 1);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(pPairs + 6 * n),
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(columns, interleave), join));
    }
    for (; n < chunk.count; ++n) {
        const BYTE* p = pSource + chunk.srcByte[n];
        for (int c = 0; c < 3; ++c) {
            pPairs[6 * n + 2 * c] = p[c];
            pPairs[6 * n + 2 * c + 1] = p[3 + c];
        }
    }
}

inline __m128i Widen4(const BYTE* p) {
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(Load32(p))));
}
inline __m128i PackValues(__m128i a, __m128i b, __m128i c, __m128i d) {
    return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

// 16 bytes as 16-bit lanes.
inline __m256i Widen16(const BYTE* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline __m128i PackWords(__m256i words) {
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

inline __m256i LoadWords(const std::int16_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// h = 4 left + a (right - left) of 16 values (see MixQuarterRows).
inline __m256i Horizontal16(const BYTE* pLeft, const BYTE* pRight, __m256i a) {
    const __m256i l = Widen16(pLeft);
    const __m256i r = Widen16(pRight);
    return _mm256_add_epi16(_mm256_slli_epi16(l, 2), _mm256_mullo_epi16(_mm256_sub_epi16(r, l), a));
}

// h of values v ... v + 15 of a row; of a row of pairs, the byte products of each pair with
// (4 - a, a), the same whole number.
inline __m256i QuarterHorizontal16(const ValuePlan& plan, const GatheredRow& row, int v) {
    if (row.paired) {
        return _mm256_maddubs_epi16(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(row.pairs + 2 * v)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.quarterPairWeights + 2 * v)));
    }
    return Horizontal16(row.left + v, row.Right() + v,
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.quarters + v)));
}

// The 256-bit width of the shared kernels (ResampleWide.h): 4 doubles or 16 words a vector.
struct WidthAvx2 {
    using Ints = __m128i;
    using Doubles = __m256d;
    using Words = __m256i;
    static constexpr int DOUBLES = 4;
    static constexpr int WORDS = 16;
    static Ints Widen(const BYTE* p) { return Widen4(p); }
    static Ints Add(Ints a, Ints b) { return _mm_add_epi32(a, b); }
    static Ints Sub(Ints a, Ints b) { return _mm_sub_epi32(a, b); }
    static Doubles ToDoubles(Ints v) { return _mm256_cvtepi32_pd(v); }
    static Doubles Add(Doubles a, Doubles b) { return _mm256_add_pd(a, b); }
    static Doubles Mul(Doubles a, Doubles b) { return _mm256_mul_pd(a, b); }
    static Doubles LoadDoubles(const double* p) { return _mm256_loadu_pd(p); }
    static Doubles Splat(double v) { return _mm256_set1_pd(v); }
    static Ints Truncate(Doubles t) { return _mm256_cvttpd_epi32(t); }
    static __m128i Pack(const Ints (&mixed)[4]) {
        return PackValues(mixed[0], mixed[1], mixed[2], mixed[3]);
    }
    static Words WidenBytes(const BYTE* p) { return Widen16(p); }
    static Words LoadWords(const std::int16_t* p) { return resample_avx2::LoadWords(p); }
    static void StoreWords(std::int16_t* p, Words w) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(p), w);
    }
    static Words SplatWord(std::int16_t v) { return _mm256_set1_epi16(v); }
    static Words Add(Words a, Words b) { return _mm256_add_epi16(a, b); }
    static Words Sub(Words a, Words b) { return _mm256_sub_epi16(a, b); }
    static Words Mul(Words a, Words b) { return _mm256_mullo_epi16(a, b); }
    static Words ShiftLeft(Words w, int bits) { return _mm256_slli_epi16(w, bits); }
    static Words ShiftRight(Words w, int bits) { return _mm256_srli_epi16(w, bits); }
    static Words QuarterSums(const ValuePlan& plan, const GatheredRow& row, int v) {
        return QuarterHorizontal16(plan, row, v);
    }
    static void StoreLowBytes(BYTE* pOut, Words w, int count) {
        StoreValues(pOut, PackWords(w), count);
    }
};

void MixRowDoubleAvx2(const ValuePlan& plan, GatheredRow& top, GatheredRow* bottom, double dy,
                      BYTE* pOut) {
    MixRowDouble<WidthAvx2>(plan, top, bottom, dy, pOut);
}

void MixRowQuarters(const ValuePlan& plan, const GatheredRow& top, const GatheredRow* bottom, int b,
                    BYTE* pOut) {
    if (bottom != nullptr && top.rightIsLeft) {
        // Every column weight 0 (only the left rows are gathered), a = 0: T = 32 tl + 4 b (bl -
        // tl), and T >> 5 = ((8 - b) tl + b bl) >> 3, the floor of the mean of the two bytes where
        // b = 4.
        for (int v = 0; v < plan.values; v += 16) {
            const __m128i tl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top.left + v));
            const __m128i bl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom->left + v));
            __m128i bytes;
            if (b == 4) {
                bytes = FloorAverage(tl, bl);
            } else {
                const __m256i total = _mm256_add_epi16(
                    _mm256_mullo_epi16(_mm256_cvtepu8_epi16(tl), _mm256_set1_epi16(8 - b)),
                    _mm256_mullo_epi16(_mm256_cvtepu8_epi16(bl), _mm256_set1_epi16(b)));
                bytes = PackWords(_mm256_srli_epi16(total, 3));
            }
            StoreValues(pOut + v, bytes, plan.values - v);
        }
        return;
    }
    MixQuarterRows<WidthAvx2>(plan, top, bottom, b, pOut);
}

// Of rows of pairs, H = (Dx - a) left + a right and e = right - left are the byte products of
// the pairs.
void MakeHorizontal(const ValuePlan& plan, const RationalMix& mix, GatheredRow& row) {
    if (row.hasHorizontal) {
        return;
    }
    if (!row.paired) {
        MakeHorizontalOf<WidthAvx2>(plan, mix, row);
        return;
    }
    const int end = (plan.values + 31) / 32 * 32;
    for (int v = 0; v < end; v += 16) {
        const __m256i pair = _mm256_load_si256(reinterpret_cast<const __m256i*>(row.pairs + 2 * v));
        const __m256i weights =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.pairWeights + 2 * v));
        _mm256_store_si256(reinterpret_cast<__m256i*>(row.slope + v),
                           _mm256_maddubs_epi16(pair, _mm256_set1_epi16(SlopeWeights(1))));
        _mm256_store_si256(reinterpret_cast<__m256i*>(row.horizontal + v),
                           _mm256_maddubs_epi16(pair, weights));
    }
    row.hasHorizontal = true;
    return;
}

struct RationalRow256 {
    const std::int16_t* pBottomH;
    const std::int16_t* pBottomSlope;
    const BYTE* pTopRight;
    const BYTE* pBottomLeft;
    const BYTE* pBottomRight;
    const std::int16_t* pProvesWhole;
    const std::int16_t* pProvesBelow;
    __m256i columnDenominator;
    __m256i rowDenominator;
    __m256i weightY;
    __m256i topSlopeWeights;
    __m256i bottomSlopeWeights;
    __m256i denominator;
    __m256i magic;
    __m128i shift;
    __m256i errorY;
    __m256i provesBelowOnce;
};

// One step of 16 values: words gets N div D, less one where the weight errors prove the
// double chain below a whole v0 (-1 for q = 0, which the saturating pack makes 0 again), and
// open the lanes where nothing is proven.
template <RationalTerms TERMS, bool TWO_ROWS>
__attribute__((always_inline)) inline void RationalStep256(const RationalRow256& k,
                                                           const ValuePlan& plan,
                                                           const GatheredRow& top,
                                                           const GatheredRow* bottom, int v,
                                                           __m256i& words, __m256i& open) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i n;
    __m256i sx;
    __m256i sy;
    __m256i eTop;
    if constexpr (TERMS == RationalTerms::FromPairs) {
        const __m256i pairWeights =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.pairWeights + 2 * v));
        const __m256i pairTop =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(top.pairs + 2 * v));
        const __m256i hTop = _mm256_maddubs_epi16(pairTop, pairWeights);
        if constexpr (TWO_ROWS) {
            const __m256i pairBottom =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(bottom->pairs + 2 * v));
            const __m256i hBottom = _mm256_maddubs_epi16(pairBottom, pairWeights);
            sy = _mm256_sub_epi16(hBottom, hTop);
            n = _mm256_add_epi16(_mm256_mullo_epi16(hTop, k.rowDenominator),
                                 _mm256_mullo_epi16(sy, k.weightY));
            sx = _mm256_add_epi16(_mm256_maddubs_epi16(pairTop, k.topSlopeWeights),
                                  _mm256_maddubs_epi16(pairBottom, k.bottomSlopeWeights));
            eTop = zero;  // read only where dy = 0
        } else {
            eTop = _mm256_maddubs_epi16(pairTop, _mm256_set1_epi16(SlopeWeights(1)));
            n = _mm256_mullo_epi16(hTop, k.rowDenominator);
            sx = _mm256_mullo_epi16(eTop, k.rowDenominator);
            sy = zero;
        }
    } else if constexpr (TERMS == RationalTerms::FromBytes) {
        const __m256i a = LoadWords(plan.weights + v);
        const __m256i tl = Widen16(top.left + v);
        const __m256i tr = Widen16(k.pTopRight + v);
        eTop = _mm256_sub_epi16(tr, tl);
        if constexpr (TWO_ROWS) {
            const __m256i wLeft = _mm256_sub_epi16(Widen16(k.pBottomLeft + v), tl);
            const __m256i wRight = _mm256_sub_epi16(Widen16(k.pBottomRight + v), tr);
            const __m256i vLeft = _mm256_add_epi16(_mm256_mullo_epi16(tl, k.rowDenominator),
                                                   _mm256_mullo_epi16(wLeft, k.weightY));
            const __m256i vRight = _mm256_add_epi16(_mm256_mullo_epi16(tr, k.rowDenominator),
                                                    _mm256_mullo_epi16(wRight, k.weightY));
            sx = _mm256_sub_epi16(vRight, vLeft);
            n = _mm256_add_epi16(_mm256_mullo_epi16(vLeft, k.columnDenominator),
                                 _mm256_mullo_epi16(sx, a));
            sy = _mm256_add_epi16(_mm256_mullo_epi16(wLeft, k.columnDenominator),
                                  _mm256_mullo_epi16(_mm256_sub_epi16(wRight, wLeft), a));
        } else {
            const __m256i hTop = _mm256_add_epi16(_mm256_mullo_epi16(tl, k.columnDenominator),
                                                  _mm256_mullo_epi16(eTop, a));
            n = _mm256_mullo_epi16(hTop, k.rowDenominator);
            sx = _mm256_mullo_epi16(eTop, k.rowDenominator);
            sy = zero;
        }
    } else {
        const __m256i hTop = LoadWords(top.horizontal + v);
        const __m256i hBottom = LoadWords(k.pBottomH + v);
        eTop = LoadWords(top.slope + v);
        const __m256i eBottom = LoadWords(k.pBottomSlope + v);
        sy = _mm256_sub_epi16(hBottom, hTop);
        n = _mm256_add_epi16(_mm256_mullo_epi16(hTop, k.rowDenominator),
                             _mm256_mullo_epi16(sy, k.weightY));
        sx = _mm256_add_epi16(_mm256_mullo_epi16(eTop, k.rowDenominator),
                              _mm256_mullo_epi16(_mm256_sub_epi16(eBottom, eTop), k.weightY));
    }
    const __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(n, k.magic), k.shift);
    const __m256i whole = _mm256_cmpeq_epi16(n, _mm256_mullo_epi16(q, k.denominator));
    __m256i error = _mm256_mulhrs_epi16(sx, LoadWords(plan.weightErrors + v));
    __m256i below;
    if constexpr (TWO_ROWS) {
        error = _mm256_adds_epi16(error, _mm256_mulhrs_epi16(sy, k.errorY));
        // error <= provesBelow, and error < provesWhole.
        below =
            _mm256_andnot_si256(_mm256_cmpgt_epi16(error, LoadWords(k.pProvesBelow + v)), whole);
        open = _mm256_andnot_si256(
            below,
            _mm256_and_si256(whole, _mm256_cmpgt_epi16(LoadWords(k.pProvesWhole + v), error)));
    } else {
        below = _mm256_andnot_si256(_mm256_cmpgt_epi16(error, k.provesBelowOnce), whole);
        // e ex >= 0 proves q exactly: open where e and the weight's side differ in sign.
        const __m256i signed_ = _mm256_sign_epi16(eTop, LoadWords(plan.weightSides + v));
        open =
            _mm256_andnot_si256(below, _mm256_and_si256(whole, _mm256_cmpgt_epi16(zero, signed_)));
    }
    words = _mm256_add_epi16(q, below);
}

// The byte mask (two bits a lane) of the values of a step whose four neighbours are equal.
// Their double chain is exact: every difference is 0, so every product and sum is a zero
// and the last sum is tl itself, which N div D is too. The weight errors cannot prove that
// (E = 0), and flat parts of a picture (a black stage, a white wall) are common.
template <RationalTerms TERMS>
inline std::uint32_t FlatLanes256(const RationalRow256& k, const GatheredRow& top,
                                  const GatheredRow& bottom, int v) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i flat;
    if constexpr (TERMS == RationalTerms::FromPairs) {
        const __m256i pairTop =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(top.pairs + 2 * v));
        const __m256i pairBottom =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(bottom.pairs + 2 * v));
        const __m256i eTop = _mm256_maddubs_epi16(pairTop, _mm256_set1_epi16(SlopeWeights(1)));
        flat = _mm256_and_si256(_mm256_cmpeq_epi16(pairTop, pairBottom),
                                _mm256_cmpeq_epi16(eTop, zero));
    } else if constexpr (TERMS == RationalTerms::FromBytes) {
        const __m256i tl = Widen16(top.left + v);
        flat =
            _mm256_and_si256(_mm256_cmpeq_epi16(tl, Widen16(k.pTopRight + v)),
                             _mm256_and_si256(_mm256_cmpeq_epi16(tl, Widen16(k.pBottomLeft + v)),
                                              _mm256_cmpeq_epi16(tl, Widen16(k.pBottomRight + v))));
    } else {
        // No slope in either row, and the same H: bl = tl as well.
        flat = _mm256_and_si256(
            _mm256_cmpeq_epi16(
                _mm256_or_si256(LoadWords(top.slope + v), LoadWords(k.pBottomSlope + v)), zero),
            _mm256_cmpeq_epi16(LoadWords(top.horizontal + v), LoadWords(k.pBottomH + v)));
    }
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(flat));
}

// Two steps a loop, 32 values packed and stored at once; the open lanes of both are noted as
// one 64-bit byte mask (two bits a lane).
template <RationalTerms TERMS, bool TWO_ROWS>
void MixRationalSteps(const ValuePlan& plan, const RationalMix& mix, const GatheredRow& top,
                      const GatheredRow* bottom, int b, double dy, std::int16_t errorY,
                      BYTE* pOut) {
    const int topSlope = mix.dy - b;
    const int h = 510.0 * dy < 256.0 ? 0 : 1;
    const RationalRow256 k{
        TWO_ROWS ? bottom->horizontal : top.horizontal,
        TWO_ROWS ? bottom->slope : top.slope,
        top.Right(),
        TWO_ROWS ? bottom->left : top.left,
        TWO_ROWS ? bottom->Right() : top.Right(),
        plan.provesWhole[h],
        plan.provesBelow[h],
        _mm256_set1_epi16(static_cast<std::int16_t>(mix.dx)),
        _mm256_set1_epi16(static_cast<std::int16_t>(mix.dy)),
        _mm256_set1_epi16(static_cast<std::int16_t>(b)),
        _mm256_set1_epi16(SlopeWeights(topSlope)),
        _mm256_set1_epi16(SlopeWeights(b)),
        _mm256_set1_epi16(static_cast<std::int16_t>(mix.d)),
        _mm256_set1_epi16(static_cast<std::int16_t>(mix.magic)),
        _mm_cvtsi32_si128(mix.shift),
        _mm256_set1_epi16(TWO_ROWS ? errorY : 0),
        _mm256_set1_epi16(plan.provesBelowOnce),
    };
    std::int32_t openSteps[CHUNK_VALUES / 32 + 1];
    std::uint64_t openLanes[CHUNK_VALUES / 32 + 1];
    int openCount = 0;
    const int values = plan.values;
    for (int v = 0; v < values; v += 32) {
        __m256i low;
        __m256i lowOpen;
        __m256i high;
        __m256i highOpen;
        RationalStep256<TERMS, TWO_ROWS>(k, plan, top, bottom, v, low, lowOpen);
        RationalStep256<TERMS, TWO_ROWS>(k, plan, top, bottom, v + 16, high, highOpen);
        // The pack interleaves the halves' 128-bit lanes; the permute puts them in order.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        std::uint64_t lanes =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(lowOpen)) |
            std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(highOpen))} << 32;
        const int count = values - v;
        if (count >= 32) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + v), bytes);
        } else {
            lanes &= (std::uint64_t{1} << (2 * count)) - 1;  // the padding's values are no pixels
            alignas(32) BYTE buffer[32];
            _mm256_store_si256(reinterpret_cast<__m256i*>(buffer), bytes);
            std::memcpy(pOut + v, buffer, static_cast<std::size_t>(count));
        }
        openSteps[openCount] = v;
        openLanes[openCount] = lanes;
        openCount += lanes != 0 ? 1 : 0;
    }
    alignas(64) std::int32_t listed[CHUNK_VALUES + 32];
    int listedCount = 0;
    for (int step = 0; step < openCount; ++step) {
        std::uint64_t lanes = openLanes[step];
        if constexpr (TWO_ROWS) {
            // Taken out here, where the few steps with open values are: everywhere in a flat
            // picture, a tenth of the steps in a varied one.
            const int v = openSteps[step];
            lanes &= ~(std::uint64_t{FlatLanes256<TERMS>(k, top, *bottom, v)} |
                       std::uint64_t{FlatLanes256<TERMS>(k, top, *bottom, v + 16)} << 32);
        }
        for (lanes &= 0x5555555555555555u; lanes != 0; lanes &= lanes - 1) {
            listed[listedCount++] = openSteps[step] + __builtin_ctzll(lanes) / 2;
        }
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
        ResampleKernels k = resample_portable::Kernels();
        k.name = "avx2";
        k.copyRow = CopyRowAvx2;
        k.gatherPairs = GatherPairs256;
        k.columnsAsPairs = true;
        k.mixQuarters = MixRowQuarters;
        k.makeHorizontal = MakeHorizontal;
        SetRationalMixers<RationalSteps>(k);
        k.mixDouble = MixRowDoubleAvx2;
        k.mixDoubleShared = MixRowDoubleAvx2;
        return k;
    }();
    return kernels;
}

}  // namespace resample_avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
