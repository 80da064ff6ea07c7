// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/YuvRows.h"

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
    // The pack saturates, which clamps each channel: a sum of -20 becomes 0 and 300 becomes 255.
    const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
    // Four bytes go out for a three-byte pixel, so the fourth lands on the next pixel's blue.
    // Ascending columns let the next pixel overwrite it, and the row needs one spare byte after
    // its last pixel.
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
    // Rounded up, so an odd width still has a sample for its last column: width 5 with wsub 1
    // gives samples 0 ... 2.
    const int lastSample = ((width + (1 << wsub) - 1) >> wsub) - 1;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int x = columns[i];
        assert(x >= 0 && x < width && (i == 0 || x > columns[i - 1]));
        const int own = x >> wsub;
        int other = own;
        int quarters = 4;
        if (wsub > 0 && taps == ChromaTaps::Centred) {
            // The second sample lies on the side the pixel leans to: column 4 takes samples 2 and
            // 1, column 5 takes 2 and 3. The clamp repeats the edge sample at both ends of the
            // row, and mixing a sample with itself leaves it unchanged.
            other = std::clamp((x & 1) != 0 ? own + 1 : own - 1, 0, lastSample);
            quarters = 3;
        } else if (wsub > 0 && taps == ChromaTaps::Cosited && (x & 1) != 0) {
            // Even columns sit on a sample and keep it alone; odd ones lie halfway between two.
            other = std::min(own + 1, lastSample);
            quarters = 2;
        }
        plan.near[i] = own;
        plan.far[i] = other;
        plan.nearQuarters[i] = static_cast<BYTE>(quarters);
    }
}

// Only centred chroma mixes two rows; otherwise farRow stays -1. With height 6 and hsub 1, y = 4
// gives rows 2 and 1, while y = 5 gives row 2 twice because of the clamp.
void YuvChromaRows(int y, int height, int hsub, ChromaTaps taps, int& nearRow, int& farRow) {
    nearRow = y >> hsub;
    farRow = -1;
    if (hsub > 0 && taps == ChromaTaps::Centred) {
        const int lastRow = ((height + (1 << hsub) - 1) >> hsub) - 1;
        farRow = std::clamp((y & 1) != 0 ? nearRow + 1 : nearRow - 1, 0, lastRow);
    }
}

// Conventions: a chroma value of the row is (q * near + (4 - q) * far + 2) >> 2 of its two
// samples (q = 4 takes the near one alone; q = 2 is the half sum rounded up); with a second row,
// the value of each row is mixed again as (3 * own + other + 2) >> 2. Sums stay below 2^11.
void ConvertYuvRow(const CYuvMatrix& matrix, const YuvRowSamples& row, const CYuvColumns& plan,
                   BYTE* pBgrRow) {
    const std::size_t count = plan.columns.size();
    const int* columns = plan.columns.data();
    const int* near = plan.near.data();
    const int* far = plan.far.data();
    const BYTE* quarters = plan.nearQuarters.data();
    const std::ptrdiff_t ys = row.yStepBytes;
    // The step lets one loop read both separate planes and interleaved U and V.
    const std::ptrdiff_t cs = row.chromaStepBytes;
    const auto mix = [&](const BYTE* p, std::size_t i) {
        const int q = quarters[i];
        // With q = 3, near 100 and far 60 this is (300 + 60 + 2) >> 2 = 90.
        return (q * p[near[i] * cs] + (4 - q) * p[far[i] * cs] + 2) >> 2;
    };
    // pUFar alone decides for both planes, so pVFar must be set whenever it is.
    if (row.pUFar == nullptr) {
        for (std::size_t i = 0; i < count; ++i) {
            StorePixel(matrix, row.pY[columns[i] * ys], mix(row.pU, i), mix(row.pV, i),
                       pBgrRow + 3 * static_cast<std::ptrdiff_t>(columns[i]));
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Each row is rounded across before the rows are mixed: 90 and 50 give (270 + 50 + 2) >> 2
        // = 80.
        const int u = (3 * mix(row.pU, i) + mix(row.pUFar, i) + 2) >> 2;
        const int v = (3 * mix(row.pV, i) + mix(row.pVFar, i) + 2) >> 2;
        StorePixel(matrix, row.pY[columns[i] * ys], u, v,
                   pBgrRow + 3 * static_cast<std::ptrdiff_t>(columns[i]));
    }
}

// blue, green and red are byte offsets inside a source pixel, so 2, 1, 0 reads R, G, B order. Of
// the plan only the columns count, and pixels outside them keep what the row held.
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
