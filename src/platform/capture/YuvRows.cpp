// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/YuvRows.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define VELMORA_X86_64 1
#endif

namespace {

// A pixel's B, G, R from the sum of its three 8-byte terms, stored as 4 bytes (the fourth 0).
inline void StorePixel(const CYuvMatrix& matrix, int y, int u, int v, BYTE* pOut) {
#if defined(__SSE2__)
    const __m128i sum = _mm_add_epi16(
        _mm_add_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(matrix.terms[0][y])),
                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(matrix.terms[1][u]))),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(matrix.terms[2][v])));
    const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
    std::memcpy(pOut, &packed, 4);
#else
    matrix.Convert(y, u, v, pOut);
    pOut[3] = 0;
#endif
}

}  // namespace

void PlanYuvColumns(std::span<const int> columns, int width, int wsub, ChromaTaps taps,
                    CYuvColumns& plan) {
    plan.columns.assign(columns.begin(), columns.end());
    plan.near.resize(columns.size());
    plan.far.resize(columns.size());
    plan.nearQuarters.resize(columns.size());
    const int lastSample = ((width + (1 << wsub) - 1) >> wsub) - 1;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int x = columns[i];
        assert(x >= 0 && x < width && (i == 0 || x > columns[i - 1]));
        const int own = x >> wsub;
        int other = own;
        int quarters = 4;
        if (wsub > 0 && taps == ChromaTaps::Centred) {
            other = std::clamp((x & 1) != 0 ? own + 1 : own - 1, 0, lastSample);
            quarters = 3;
        } else if (wsub > 0 && taps == ChromaTaps::Cosited && (x & 1) != 0) {
            other = std::min(own + 1, lastSample);
            quarters = 2;
        }
        plan.near[i] = own;
        plan.far[i] = other;
        plan.nearQuarters[i] = static_cast<BYTE>(quarters);
    }
    plan.offsetsYStep = plan.offsetsChromaStep = -1;
    plan.wsub = wsub;
    plan.lastSample = lastSample;
    plan.taps = wsub > 0 ? taps : ChromaTaps::Own;
    plan.spanFirst = columns.empty() ? 0 : columns.front();
    plan.spanCount = columns.empty() ? 0 : columns.back() + 1 - plan.spanFirst;
    if (3 * columns.size() < static_cast<std::size_t>(plan.spanCount)) {
        plan.spanCount = 0;
    }
    // Per span: the chroma samples with one beyond each end, and four rows of values.
    plan.scratch.assign(plan.spanCount == 0 ? 0
                                            : (plan.spanCount >> wsub) + 4 +
                                                  4 * static_cast<std::size_t>(plan.spanCount),
                        0);
}

void YuvChromaRows(int y, int height, int hsub, ChromaTaps taps, int& nearRow, int& farRow) {
    nearRow = y >> hsub;
    farRow = -1;
    if (hsub > 0 && taps == ChromaTaps::Centred) {
        const int lastRow = ((height + (1 << hsub) - 1) >> hsub) - 1;
        farRow = std::clamp((y & 1) != 0 ? nearRow + 1 : nearRow - 1, 0, lastRow);
    }
}

namespace {

// The chroma values across of a span's pixels [x0, x0 + n) from one row of samples (sample i
// at p + i * step): the span's samples, and one beyond each end (the edge repeated), are
// copied into samples first, then each pair of pixels takes its values from them.
void AcrossSpan(const BYTE* p, std::ptrdiff_t step, const CYuvColumns& plan,
                BYTE* __restrict samples, BYTE* __restrict out) {
    const int x0 = plan.spanFirst;
    const int n = plan.spanCount;
    if (plan.wsub == 0) {
        if (step == 1) {
            std::memcpy(out, p + x0, static_cast<std::size_t>(n));
        } else {
            for (int i = 0; i < n; ++i) {
                out[i] = p[(x0 + i) * step];
            }
        }
        return;
    }
    const int k0 = x0 >> 1;
    const int k1 = (x0 + n - 1) >> 1;
    const int count = k1 - k0 + 1;
    const BYTE* from = p + k0 * step;
    if (step == 1) {
        std::memcpy(samples + 1, from, static_cast<std::size_t>(count));
    } else {
        int j = 0;
#if defined(__SSE2__)
        // Interleaved chroma (2 or 4 bytes a sample) sixteen samples a step, each the low byte
        // of a 16- or 32-bit lane narrowed by packs; a step reads up to step - 1 bytes past its
        // last sample, which lie within the row while another sample follows.
        const auto load = [from](int offset) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + offset));
        };
        if (step == 2) {
            const __m128i low = _mm_set1_epi16(0xFF);
            for (; j + 17 <= count; j += 16) {
                const __m128i a = _mm_and_si128(load(2 * j), low);
                const __m128i b = _mm_and_si128(load(2 * j + 16), low);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 1 + j),
                                 _mm_packus_epi16(a, b));
            }
        } else if (step == 4) {
            const __m128i low = _mm_set1_epi32(0xFF);
            for (; j + 17 <= count; j += 16) {
                const __m128i a = _mm_packs_epi32(_mm_and_si128(load(4 * j), low),
                                                  _mm_and_si128(load(4 * j + 16), low));
                const __m128i b = _mm_packs_epi32(_mm_and_si128(load(4 * j + 32), low),
                                                  _mm_and_si128(load(4 * j + 48), low));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 1 + j),
                                 _mm_packus_epi16(a, b));
            }
        }
#endif
        for (; j < count; ++j) {
            samples[j + 1] = from[j * step];
        }
    }
    samples[0] = p[std::max(k0 - 1, 0) * step];
    samples[count + 1] = p[std::min(k1 + 1, plan.lastSample) * step];
    const BYTE* s = samples + 1;  // s[j]: sample k0 + j
    // Pixels 2k and 2k + 1 of sample k = k0 + j, at o[2j] and o[2j + 1].
    BYTE* o = out - (x0 & 1);
    const bool centred = plan.taps == ChromaTaps::Centred;
    const bool own = plan.taps == ChromaTaps::Own;
    const auto even = [&](int j) { return centred ? (3 * s[j] + s[j - 1] + 2) >> 2 : s[j]; };
    const auto odd = [&](int j) {
        return own ? s[j] : centred ? (3 * s[j] + s[j + 1] + 2) >> 2 : (s[j] + s[j + 1] + 1) >> 1;
    };
    int first = 0;
    if ((x0 & 1) != 0) {
        o[1] = static_cast<BYTE>(odd(0));
        first = 1;
    }
    int last = count - 1;
    if (((x0 + n - 1) & 1) == 0) {
        o[2 * last] = static_cast<BYTE>(even(last));
        --last;
    }
#if defined(__SSE2__)
    // Sixteen samples a step into their 32 pixels' values; the centred sums in 16-bit lanes
    // (below 2^10).
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i two = _mm_set1_epi16(2);
        const auto load = [](const BYTE* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        const auto threeQuarters = [&](__m128i own, __m128i other) {
            const __m128i o = _mm_unpacklo_epi8(own, zero);
            const __m128i oh = _mm_unpackhi_epi8(own, zero);
            const __m128i lo = _mm_add_epi16(_mm_add_epi16(o, _mm_add_epi16(o, o)),
                                             _mm_add_epi16(_mm_unpacklo_epi8(other, zero), two));
            const __m128i hi = _mm_add_epi16(_mm_add_epi16(oh, _mm_add_epi16(oh, oh)),
                                             _mm_add_epi16(_mm_unpackhi_epi8(other, zero), two));
            return _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2));
        };
        for (; first + 16 <= last + 1; first += 16) {
            const __m128i mid = load(s + first);
            __m128i evens = mid;
            __m128i odds = mid;
            if (centred) {
                evens = threeQuarters(mid, load(s + first - 1));
                odds = threeQuarters(mid, load(s + first + 1));
            } else if (!own) {
                odds = _mm_avg_epu8(mid, load(s + first + 1));  // (a + b + 1) >> 1
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * first),
                             _mm_unpacklo_epi8(evens, odds));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * first + 16),
                             _mm_unpackhi_epi8(evens, odds));
        }
    }
#endif
    if (plan.taps == ChromaTaps::Own) {
        for (int j = first; j <= last; ++j) {
            o[2 * j] = s[j];
            o[2 * j + 1] = s[j];
        }
    } else if (centred) {
        for (int j = first; j <= last; ++j) {
            o[2 * j] = static_cast<BYTE>((3 * s[j] + s[j - 1] + 2) >> 2);
            o[2 * j + 1] = static_cast<BYTE>((3 * s[j] + s[j + 1] + 2) >> 2);
        }
    } else {
        for (int j = first; j <= last; ++j) {
            o[2 * j] = s[j];
            o[2 * j + 1] = static_cast<BYTE>((s[j] + s[j + 1] + 1) >> 1);
        }
    }
}

// Two pixels' B, G, R stored as 4 bytes each at pFirst, then pSecond.
inline void StorePixels(const CYuvMatrix& matrix, int y0, int u0, int v0, int y1, int u1, int v1,
                        BYTE* pFirst, BYTE* pSecond) {
#if defined(__SSE2__)
    const auto term = [&matrix](int c, int value) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(matrix.terms[c][value]));
    };
    const __m128i first = _mm_add_epi16(_mm_add_epi16(term(0, y0), term(1, u0)), term(2, v0));
    const __m128i second = _mm_add_epi16(_mm_add_epi16(term(0, y1), term(1, u1)), term(2, v1));
    const __m128i both = _mm_packus_epi16(_mm_unpacklo_epi64(first, second), first);
    const int a = _mm_cvtsi128_si32(both);
    const int b = _mm_cvtsi128_si32(_mm_srli_epi64(both, 32));
    std::memcpy(pFirst, &a, 4);
    std::memcpy(pSecond, &b, 4);
#else
    StorePixel(matrix, y0, u0, v0, pFirst);
    StorePixel(matrix, y1, u1, v1, pSecond);
#endif
}

#if VELMORA_X86_64
// The product kernels (CYuvMatrix::products). Conventions: each sample value x becomes the
// 16-bit operand whose bytes are both x ^ 0x80; a channel is the sum of its three operands'
// high products with the channel's slopes (16 x 16 bits, the top 16 kept, rounded down) and
// its bias, in 16-bit lanes that FitProducts made sure cannot wrap; packing to bytes with
// unsigned saturation is the table's clamp to 0..255. So every pixel is the table's, bit for
// bit. Luma sits Y_STEP bytes apart; the chroma values are a byte per pixel. A step of
// pixels is written as 16 bytes and 8 bytes of B, G, R, nothing past its last pixel.

// B, G, R of eight pixels to their 24 bytes: the first 16 are the bytes of the packed blue and
// green (B0-7, G0-7) shuffled by SPREAD[0] or the packed red's (R0-7) shuffled by SPREAD[1],
// the last 8 the same with SPREAD[2] and SPREAD[3].
alignas(16) constexpr signed char SPREAD[4][16] = {
    {0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5},        // B, G of pixels 0-5
    {-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1},     // R of pixels 0-4
    {13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1},  // G5, B, G of 6 and 7
    {-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1},   // R of pixels 5-7
};

// Eight bytes x as eight operands (both bytes x ^ 0x80).
__attribute__((target("ssse3,sse4.1"))) inline __m128i OperandsSse41(const BYTE* p) {
    const __m128i x = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                    _mm_set1_epi8(static_cast<char>(0x80)));
    return _mm_unpacklo_epi8(x, x);
}

// Pixels [0, done) of the span, eight at a time; the rest is left to the table.
template <int Y_STEP>
__attribute__((target("ssse3,sse4.1"))) int ProductSpanSse41(const CYuvMatrix& matrix,
                                                             const BYTE* __restrict pY,
                                                             const BYTE* __restrict u,
                                                             const BYTE* __restrict v, int n,
                                                             BYTE* __restrict out) {
    __m128i slopes[3][3];
    __m128i bias[3];
    for (int ch = 0; ch < 3; ++ch) {
        for (int c = 0; c < 3; ++c) {
            slopes[c][ch] = _mm_set1_epi16(matrix.slope[c][ch]);
        }
        bias[ch] = _mm_set1_epi16(matrix.bias[ch]);
    }
    __m128i spread[4];
    for (int k = 0; k < 4; ++k) {
        spread[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(SPREAD[k]));
    }
    // Two-byte luma steps read 16 bytes for 8 pixels, one past the last pixel's luma: that
    // byte lies within the span while another pixel follows.
    const int stop = Y_STEP == 1 ? n - 8 : n - 9;
    int i = 0;
    for (; i <= stop; i += 8) {
        __m128i wy;
        if constexpr (Y_STEP == 1) {
            wy = OperandsSse41(pY + i);
        } else {
            const __m128i words =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pY + 2 * i)),
                              _mm_set1_epi16(0xFF));
            const __m128i x = _mm_xor_si128(words, _mm_set1_epi16(0x80));
            wy = _mm_or_si128(x, _mm_slli_epi16(x, 8));
        }
        const __m128i wu = OperandsSse41(u + i);
        const __m128i wv = OperandsSse41(v + i);
        __m128i channel[3];
        for (int ch = 0; ch < 3; ++ch) {
            channel[ch] =
                _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(wy, slopes[0][ch]),
                                            _mm_mulhi_epi16(wu, slopes[1][ch])),
                              _mm_add_epi16(_mm_mulhi_epi16(wv, slopes[2][ch]), bias[ch]));
        }
        const __m128i bg = _mm_packus_epi16(channel[0], channel[1]);
        const __m128i rr = _mm_packus_epi16(channel[2], channel[2]);
        const __m128i first =
            _mm_or_si128(_mm_shuffle_epi8(bg, spread[0]), _mm_shuffle_epi8(rr, spread[1]));
        const __m128i last =
            _mm_or_si128(_mm_shuffle_epi8(bg, spread[2]), _mm_shuffle_epi8(rr, spread[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * i + 16), last);
    }
    return i;
}

// A 16-bit lane's low byte x as the operand (both bytes x ^ 0x80), and sixteen bytes as the
// low bytes of sixteen lanes.
__attribute__((target("avx2"))) inline __m256i OperandAvx2(__m256i words) {
    const __m256i x = _mm256_xor_si256(words, _mm256_set1_epi16(0x80));
    return _mm256_or_si256(x, _mm256_slli_epi16(x, 8));
}
__attribute__((target("avx2"))) inline __m256i WidenAvx2(const BYTE* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The same sixteen pixels at a time: pixels 0-7 in the low 128-bit lane, 8-15 in the high.
// PAIRED: u and v hold a sample per pair of pixels (planar 4:2:0 taking each block's own
// samples, from an even column), each read once and doubled.
template <int Y_STEP, bool PAIRED = false>
__attribute__((target("avx2"))) int ProductSpanAvx2(const CYuvMatrix& matrix,
                                                    const BYTE* __restrict pY,
                                                    const BYTE* __restrict u,
                                                    const BYTE* __restrict v, int n,
                                                    BYTE* __restrict out) {
    __m256i slopes[3][3];
    __m256i bias[3];
    for (int ch = 0; ch < 3; ++ch) {
        for (int c = 0; c < 3; ++c) {
            slopes[c][ch] = _mm256_set1_epi16(matrix.slope[c][ch]);
        }
        bias[ch] = _mm256_set1_epi16(matrix.bias[ch]);
    }
    __m256i spread[4];
    for (int k = 0; k < 4; ++k) {
        spread[k] = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(SPREAD[k])));
    }
    const int stop = Y_STEP == 1 ? n - 16 : n - 17;
    int i = 0;
    for (; i <= stop; i += 16) {
        const __m256i wy =
            Y_STEP == 1 ? OperandAvx2(WidenAvx2(pY + i))
                        : OperandAvx2(_mm256_and_si256(
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pY + 2 * i)),
                              _mm256_set1_epi16(0xFF)));
        __m256i wu;
        __m256i wv;
        if constexpr (PAIRED) {
            const __m128i pu = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + i / 2));
            const __m128i pv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + i / 2));
            wu = OperandAvx2(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(pu, pu)));
            wv = OperandAvx2(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(pv, pv)));
        } else {
            wu = OperandAvx2(WidenAvx2(u + i));
            wv = OperandAvx2(WidenAvx2(v + i));
        }
        __m256i channel[3];
        for (int ch = 0; ch < 3; ++ch) {
            channel[ch] =
                _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(wy, slopes[0][ch]),
                                                  _mm256_mulhi_epi16(wu, slopes[1][ch])),
                                 _mm256_add_epi16(_mm256_mulhi_epi16(wv, slopes[2][ch]), bias[ch]));
        }
        const __m256i bg = _mm256_packus_epi16(channel[0], channel[1]);
        const __m256i rr = _mm256_packus_epi16(channel[2], channel[2]);
        const __m256i first =
            _mm256_or_si256(_mm256_shuffle_epi8(bg, spread[0]), _mm256_shuffle_epi8(rr, spread[1]));
        const __m256i last =
            _mm256_or_si256(_mm256_shuffle_epi8(bg, spread[2]), _mm256_shuffle_epi8(rr, spread[3]));
        BYTE* o = out + 3 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(first));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_castsi256_si128(last));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 24), _mm256_extracti128_si256(first, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 40), _mm256_extracti128_si256(last, 1));
    }
    return i;
}
#endif

// The span's pixels from their luma and chroma values: by the product kernels as far as the
// plan's level allows, the rest by the table, two at a time.
template <int Y_STEP>
void MatrixSpan(const CYuvMatrix& matrix, CpuLevel level, const BYTE* __restrict pY,
                const BYTE* __restrict u, const BYTE* __restrict v, int n, BYTE* __restrict out) {
    int i = 0;
#if VELMORA_X86_64
    if (matrix.products && level >= CpuLevel::Avx2) {
        i = ProductSpanAvx2<Y_STEP>(matrix, pY, u, v, n, out);
    } else if (matrix.products && level >= CpuLevel::Sse41) {
        i = ProductSpanSse41<Y_STEP>(matrix, pY, u, v, n, out);
    }
#else
    (void)level;
#endif
    for (; i + 1 < n; i += 2) {
        StorePixels(matrix, pY[i * Y_STEP], u[i], v[i], pY[(i + 1) * Y_STEP], u[i + 1], v[i + 1],
                    out + 3 * i, out + 3 * i + 3);
    }
    if (i < n) {
        StorePixel(matrix, pY[i * Y_STEP], u[i], v[i], out + 3 * i);
    }
}

// Every pixel of the plan's span: the chroma values of the row (and of the row mixed in) into
// the scratch, then the pixels two at a time.
void ConvertSpan(const CYuvMatrix& matrix, const YuvRowSamples& row, CYuvColumns& plan,
                 BYTE* pBgrRow) {
    const int n = plan.spanCount;
#if VELMORA_X86_64
    // Planar 4:2:0 from an even column: the samples are read where they lie, without
    // spreading them over the pixels first.
    if (matrix.products && plan.level >= CpuLevel::Avx2 && plan.wsub == 1 &&
        plan.taps == ChromaTaps::Own && row.pUFar == nullptr && row.yStepBytes == 1 &&
        row.chromaStepBytes == 1 && (plan.spanFirst & 1) == 0) {
        const int k0 = plan.spanFirst >> 1;
        const BYTE* pY = row.pY + plan.spanFirst;
        BYTE* out = pBgrRow + 3 * static_cast<std::ptrdiff_t>(plan.spanFirst);
        int i = ProductSpanAvx2<1, true>(matrix, pY, row.pU + k0, row.pV + k0, n, out);
        for (; i < n; ++i) {
            StorePixel(matrix, pY[i], row.pU[k0 + i / 2], row.pV[k0 + i / 2], out + 3 * i);
        }
        return;
    }
#endif
    BYTE* samples = plan.scratch.data();
    BYTE* u = samples + (n >> plan.wsub) + 4;
    BYTE* v = u + n;
    const std::ptrdiff_t cs = row.chromaStepBytes;
    AcrossSpan(row.pU, cs, plan, samples, u);
    AcrossSpan(row.pV, cs, plan, samples, v);
    if (row.pUFar != nullptr) {
        BYTE* uFar = v + n;
        BYTE* vFar = uFar + n;
        AcrossSpan(row.pUFar, cs, plan, samples, uFar);
        AcrossSpan(row.pVFar, cs, plan, samples, vFar);
        for (int i = 0; i < n; ++i) {
            u[i] = static_cast<BYTE>((3 * u[i] + uFar[i] + 2) >> 2);
            v[i] = static_cast<BYTE>((3 * v[i] + vFar[i] + 2) >> 2);
        }
    }
    const std::ptrdiff_t ys = row.yStepBytes;
    const BYTE* pY = row.pY + plan.spanFirst * ys;
    BYTE* out = pBgrRow + 3 * static_cast<std::ptrdiff_t>(plan.spanFirst);
    switch (ys) {
        case 1:
            MatrixSpan<1>(matrix, plan.level, pY, u, v, n, out);
            break;
        case 2:
            MatrixSpan<2>(matrix, plan.level, pY, u, v, n, out);
            break;
        default:
            for (int i = 0; i < n; ++i) {
                StorePixel(matrix, pY[i * ys], u[i], v[i], out + 3 * i);
            }
            break;
    }
}

}  // namespace

// Conventions: a chroma value of the row is (q * near + (4 - q) * far + 2) >> 2 of its two
// samples (q = 4 takes the near one alone; q = 2 is the half sum rounded up); with a second row,
// the value of each row is mixed again as (3 * own + other + 2) >> 2. Sums stay below 2^11.
void ConvertYuvRow(const CYuvMatrix& matrix, const YuvRowSamples& row, CYuvColumns& plan,
                   BYTE* pBgrRow) {
    if (plan.spanCount > 0) {
        ConvertSpan(matrix, row, plan, pBgrRow);
        return;
    }
    const std::size_t count = plan.columns.size();
    const std::ptrdiff_t ys = row.yStepBytes;
    const std::ptrdiff_t cs = row.chromaStepBytes;
    if (plan.offsetsYStep != ys || plan.offsetsChromaStep != cs) {
        plan.yOffsets.resize(count);
        plan.nearOffsets.resize(count);
        plan.farOffsets.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            plan.yOffsets[i] = plan.columns[i] * ys;
            plan.nearOffsets[i] = plan.near[i] * cs;
            plan.farOffsets[i] = plan.far[i] * cs;
        }
        plan.offsetsYStep = ys;
        plan.offsetsChromaStep = cs;
    }
    const int* columns = plan.columns.data();
    const std::ptrdiff_t* yAt = plan.yOffsets.data();
    const std::ptrdiff_t* nearAt = plan.nearOffsets.data();
    const std::ptrdiff_t* farAt = plan.farOffsets.data();
    const BYTE* quarters = plan.nearQuarters.data();
    const BYTE* pY = row.pY;
    const BYTE* pU = row.pU;
    const BYTE* pV = row.pV;
    const auto out = [pBgrRow, columns](std::size_t i) {
        return pBgrRow + 3 * static_cast<std::ptrdiff_t>(columns[i]);
    };
    std::size_t i = 0;
    if (plan.taps == ChromaTaps::Own && row.pUFar == nullptr) {
        for (; i + 1 < count; i += 2) {
            StorePixels(matrix, pY[yAt[i]], pU[nearAt[i]], pV[nearAt[i]], pY[yAt[i + 1]],
                        pU[nearAt[i + 1]], pV[nearAt[i + 1]], out(i), out(i + 1));
        }
        if (i < count) {
            StorePixel(matrix, pY[yAt[i]], pU[nearAt[i]], pV[nearAt[i]], out(i));
        }
        return;
    }
    const auto mix = [quarters, nearAt, farAt](const BYTE* p, std::size_t i) {
        const int q = quarters[i];
        return (q * p[nearAt[i]] + (4 - q) * p[farAt[i]] + 2) >> 2;
    };
    if (row.pUFar == nullptr) {
        for (; i + 1 < count; i += 2) {
            StorePixels(matrix, pY[yAt[i]], mix(pU, i), mix(pV, i), pY[yAt[i + 1]], mix(pU, i + 1),
                        mix(pV, i + 1), out(i), out(i + 1));
        }
        if (i < count) {
            StorePixel(matrix, pY[yAt[i]], mix(pU, i), mix(pV, i), out(i));
        }
        return;
    }
    const BYTE* pUFar = row.pUFar;
    const BYTE* pVFar = row.pVFar;
    for (; i < count; ++i) {
        StorePixel(matrix, pY[yAt[i]], (3 * mix(pU, i) + mix(pUFar, i) + 2) >> 2,
                   (3 * mix(pV, i) + mix(pVFar, i) + 2) >> 2, out(i));
    }
}

void ConvertRgbRow(const BYTE* pRow, int pixelBytes, int blue, int green, int red,
                   const CYuvColumns& plan, BYTE* pBgrRow) {
    for (const int x : plan.columns) {
        const BYTE* s = pRow + static_cast<std::ptrdiff_t>(x) * pixelBytes;
        BYTE* d = pBgrRow + 3 * static_cast<std::ptrdiff_t>(x);
        d[0] = s[blue];
        d[1] = s[green];
        d[2] = s[red];
    }
}
