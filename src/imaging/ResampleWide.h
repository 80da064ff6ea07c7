// SPDX-License-Identifier: GPL-2.0-or-later
// The kernels of the scaling that the 256-bit and the 512-bit tables share, written once over
// a width: W names the vector types and wraps the intrinsics of one width (WidthAvx2 in
// ResampleKernelsAvx2.cpp, WidthAvx512 in ResampleKernelsAvx512.cpp). Included by those
// files only, inside their own namespace and instruction-set region, so that each width is
// compiled for its own instructions and no copy of one reaches a caller of the other.
//
// Needs <cstdint>, <cstring>, <immintrin.h>, ResamplePlan.h and RationalMix.h first; the
// widths are defined after it, where the kernels are instantiated.

// Writes 16 values, or the last count of them when fewer remain: never past the row's pixels.
inline void StoreValues(BYTE* pOut, __m128i bytes, int count) {
    if (count >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut), bytes);
        return;
    }
    alignas(16) BYTE buffer[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(buffer), bytes);
    std::memcpy(pOut, buffer, static_cast<std::size_t>(count));
}

// A pair's byte weights (-w, w) as one 16-bit lane: w (right) less w (left) under vpmaddubsw.
constexpr std::int16_t SlopeWeights(int w) {
    return static_cast<std::int16_t>((w << 8) | (-w & 0xFF));
}

// ---- The double mix ----
//
// W::DOUBLES values at a time in MixChannel's order. Every value here is finite, and the exact
// mix is a convex combination of bytes, so a result differs from a value in 0 ... 255 only by
// rounding, far less than 1: truncation alone then gives ClampToByte.
template <typename W>
inline typename W::Ints MixFull(const BYTE* pTL, const BYTE* pTR, const BYTE* pBL, const BYTE* pBR,
                                const double* pDx, typename W::Doubles dy) {
    const typename W::Ints tl = W::Widen(pTL);
    const typename W::Ints tr = W::Widen(pTR);
    const typename W::Ints bl = W::Widen(pBL);
    const typename W::Ints br = W::Widen(pBR);
    const typename W::Ints k = W::Sub(W::Sub(W::Add(tl, br), tr), bl);
    typename W::Doubles t = W::Mul(W::ToDoubles(k), dy);
    t = W::Add(t, W::ToDoubles(W::Sub(tr, tl)));
    t = W::Mul(t, W::LoadDoubles(pDx));
    const typename W::Doubles u = W::Mul(W::ToDoubles(W::Sub(bl, tl)), dy);
    t = W::Add(t, u);
    t = W::Add(t, W::ToDoubles(tl));
    return W::Truncate(t);
}

// dy = 0: (tr - tl) dx + tl.
template <typename W>
inline typename W::Ints MixTop(const BYTE* pTL, const BYTE* pTR, const double* pDx) {
    const typename W::Ints tl = W::Widen(pTL);
    const typename W::Ints tr = W::Widen(pTR);
    typename W::Doubles t = W::Mul(W::ToDoubles(W::Sub(tr, tl)), W::LoadDoubles(pDx));
    t = W::Add(t, W::ToDoubles(tl));
    return W::Truncate(t);
}

// 16 values a step, each from the bytes of the gathered rows.
template <typename W>
void MixRowDouble(const ValuePlan& plan, GatheredRow& top, GatheredRow* bottom, double dy,
                  BYTE* pOut) {
    constexpr int PARTS = 16 / W::DOUBLES;
    if (bottom == nullptr) {
        for (int v = 0; v < plan.values; v += 16) {
            typename W::Ints mixed[PARTS];
#pragma GCC unroll 4
            for (int q = 0; q < PARTS; ++q) {
                const int at = v + q * W::DOUBLES;
                mixed[q] = MixTop<W>(top.left + at, top.Right() + at, plan.dx + at);
            }
            StoreValues(pOut + v, W::Pack(mixed), plan.values - v);
        }
        return;
    }
    const typename W::Doubles weightY = W::Splat(dy);
    for (int v = 0; v < plan.values; v += 16) {
        typename W::Ints mixed[PARTS];
#pragma GCC unroll 4
        for (int q = 0; q < PARTS; ++q) {
            const int at = v + q * W::DOUBLES;
            mixed[q] = MixFull<W>(top.left + at, top.Right() + at, bottom->left + at,
                                  bottom->Right() + at, plan.dx + at, weightY);
        }
        StoreValues(pOut + v, W::Pack(mixed), plan.values - v);
    }
}

// ---- The mix of quarters ----
//
// Every column weight a multiple of 1/4 and the row weight one of 1/8 (dx = a / 4, dy = b / 8):
// every double step is then exact (|k| dy, the sums and the products stay multiples of 1/32
// far below 2^40), so the mix is T / 32 exactly, with the whole number
//   T = 32 tl + 8 a (tr - tl) + 4 b (bl - tl) + a b k = 8 h_top + b (h_bottom - h_top),
//   h = 4 left + a (right - left),
// which is never negative, and the truncated mix is T >> 5. T <= 32 x 255 and
// |b (h_bottom - h_top)| <= 7 x 1020 fit 16-bit lanes, W::WORDS values a step;
// W::QuarterSums gives a row's h.
template <typename W>
void MixQuarterRows(const ValuePlan& plan, const GatheredRow& top, const GatheredRow* bottom, int b,
                    BYTE* pOut) {
    const int values = plan.values;
    if (bottom == nullptr) {
        for (int v = 0; v < values; v += W::WORDS) {
            const typename W::Words h = W::QuarterSums(plan, top, v);
            W::StoreLowBytes(pOut + v, W::ShiftRight(h, 2), values - v);
        }
        return;
    }
    const typename W::Words weightY = W::SplatWord(static_cast<std::int16_t>(b));
    for (int v = 0; v < values; v += W::WORDS) {
        const typename W::Words hTop = W::QuarterSums(plan, top, v);
        const typename W::Words hBottom = W::QuarterSums(plan, *bottom, v);
        const typename W::Words total =
            W::Add(W::ShiftLeft(hTop, 3), W::Mul(W::Sub(hBottom, hTop), weightY));
        W::StoreLowBytes(pOut + v, W::ShiftRight(total, 5), values - v);
    }
}

// ---- The sums the rational mix keeps ----
//
// H = Dx left + a (right - left) and the slope right - left of a gathered row of left and
// right neighbours, over whole steps of 32 values, as the mix reads them: the padding's zero
// bytes and weights give zeros.
template <typename W>
void MakeHorizontalOf(const ValuePlan& plan, const RationalMix& mix, GatheredRow& row) {
    const typename W::Words denominator = W::SplatWord(static_cast<std::int16_t>(mix.dx));
    const BYTE* pLeft = row.left;
    const BYTE* pRight = row.Right();
    const int end = (plan.values + 31) / 32 * 32;
    for (int v = 0; v < end; v += W::WORDS) {
        const typename W::Words l = W::WidenBytes(pLeft + v);
        const typename W::Words slope = W::Sub(W::WidenBytes(pRight + v), l);
        const typename W::Words a = W::LoadWords(plan.weights + v);
        W::StoreWords(row.slope + v, slope);
        W::StoreWords(row.horizontal + v, W::Add(W::Mul(l, denominator), W::Mul(slope, a)));
    }
    row.hasHorizontal = true;
}

// The six entries of the rational mix in a table, from a width's steps: Steps<TERMS, TWO_ROWS>
// names each form's kernel as RUN.
template <template <RationalTerms, bool> class Steps>
void SetRationalMixers(ResampleKernels& kernels) {
    constexpr RationalTerms TERMS[RATIONAL_TERMS] = {
        RationalTerms::Stored, RationalTerms::FromBytes, RationalTerms::FromPairs};
    static_assert(static_cast<int>(TERMS[2]) == RATIONAL_TERMS - 1);
    kernels.mixRational[0][0] = Steps<TERMS[0], false>::RUN;
    kernels.mixRational[0][1] = Steps<TERMS[0], true>::RUN;
    kernels.mixRational[1][0] = Steps<TERMS[1], false>::RUN;
    kernels.mixRational[1][1] = Steps<TERMS[1], true>::RUN;
    kernels.mixRational[2][0] = Steps<TERMS[2], false>::RUN;
    kernels.mixRational[2][1] = Steps<TERMS[2], true>::RUN;
}
