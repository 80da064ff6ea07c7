// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/YuvRows.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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
        for (int j = 0; j < count; ++j) {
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

template <int Y_STEP>
void MatrixSpan(const CYuvMatrix& matrix, const BYTE* __restrict pY, const BYTE* __restrict u,
                const BYTE* __restrict v, int n, BYTE* __restrict out) {
    int i = 0;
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
            MatrixSpan<1>(matrix, pY, u, v, n, out);
            break;
        case 2:
            MatrixSpan<2>(matrix, pY, u, v, n, out);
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
