// SPDX-License-Identifier: GPL-2.0-or-later
// The SSE4.1 compositing rows, four pixels (12 bytes) at a time; the rest of a row goes to the
// portable rows. This file is compiled for SSE4.1: its code runs only where the processor has it.
//
// Loads and stores cover exactly the 12 pixel bytes, so filler bytes are never touched and
// in-place use stays correct. The pixels are spread to blue, green, red, 0 in 32-bit lanes; the
// squared differences are summed with pmaddwd (blue^2 + green^2, red^2 + 0) and a horizontal
// add, giving each pixel's exact distance in one lane; the comparison with the limit then
// selects whole pixels. The distances need no cap, so every limit is decided here.
#include "imaging/CompositeKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "imaging/FloorAverage.h"

namespace composite_sse41 {
namespace {

__m128i Load12(const BYTE* p) {
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    int last;
    __builtin_memcpy(&last, p + 8, 4);
    return _mm_insert_epi32(v, last, 2);
}

void Store12(BYTE* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    const int last = _mm_extract_epi32(v, 2);
    __builtin_memcpy(p + 8, &last, 4);
}

template <CompositePaint PAINT>
void Row(const CompositeRowJob& job) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i limit = _mm_set1_epi32(job.limit);
    const __m128i tint =
        _mm_set1_epi32(job.tint.rgbtBlue | job.tint.rgbtGreen << 8 | job.tint.rgbtRed << 16);
    int n = 0;
    for (; n + 4 <= job.pixels; n += 4) {
        const __m128i f = _mm_shuffle_epi8(Load12(job.pFrame + 3 * n), spread);
        const __m128i b = _mm_shuffle_epi8(Load12(job.pBack + 3 * n), spread);
        const __m128i diffLow = _mm_sub_epi16(_mm_cvtepu8_epi16(f), _mm_cvtepu8_epi16(b));
        const __m128i diffHigh = _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(f, 8)),
                                               _mm_cvtepu8_epi16(_mm_srli_si128(b, 8)));
        const __m128i distance =
            _mm_hadd_epi32(_mm_madd_epi16(diffLow, diffLow), _mm_madd_epi16(diffHigh, diffHigh));
        const __m128i foreground = _mm_cmpgt_epi32(distance, limit);
        const __m128i painted = FloorAverage(b, PAINT == CompositePaint::TINT ? tint : f);
        const __m128i result = _mm_blendv_epi8(b, painted, foreground);
        Store12(job.pOut + 3 * n, _mm_shuffle_epi8(result, pack));
    }
    if (n < job.pixels) {
        composite_portable::KERNELS.row[static_cast<int>(PAINT)](RestOfRow(job, n));
    }
}

}  // namespace

constinit const CompositeKernels KERNELS{
    "sse41", 4, {Row<CompositePaint::TINT>, Row<CompositePaint::BLEND>}};

}  // namespace composite_sse41
#endif
