#include "imaging/Composite.h"

#include <cmath>

#include "imaging/VectorKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMORA_X86 1
#endif

namespace {

// The largest distance two pixels can have: three channel differences of 255, squared.
constexpr int kMaxDistance = 3 * 255 * 255;

// Distances are whole numbers, so "d > threshold" is "d > floor(threshold)" for every finite
// threshold. The integer limit makes the per-pixel test exact without converting d.
int ForegroundLimit(double threshold) {
    if (std::isnan(threshold) || threshold >= kMaxDistance) {
        return kMaxDistance;  // no distance exceeds it: every pixel is background
    }
    if (threshold < 0.0) {
        return -1;  // every distance exceeds it
    }
    return static_cast<int>(std::floor(threshold));
}

// Gives the output the frame's format when their sizes differ (or when the output cannot be
// written through its rows), and tells whether the kernel may run.
bool PrepareOutput(const CDib& frame, const CDib& background, CDib& output) {
    if (!frame.HoldsPixels() || SizeDiffers(frame, background) != 0) {
        return false;
    }
    // A background of the right size without readable rows never arises in the program;
    // leaving the output alone is the safe answer.
    if (!background.HoldsPixels()) {
        return false;
    }
    if (SizeDiffers(frame, output) != 0 || !output.HoldsPixels()) {
        output.AdoptFormat(frame);
    }
    return output.HoldsPixels();
}

// What a foreground pixel becomes: each channel c is ClampToByte ((b.c + x.c) x 0.5) with x the
// tint or the frame pixel. b.c + x.c is a whole number from 0 to 510, so the product is exact
// and lies in 0 ... 255: the channel is (b.c + x.c) / 2 rounded down, computed so below.
enum class Paint { kTint, kBlend };

struct RowJob {
    const BYTE* pFrame;
    const BYTE* pBack;
    BYTE* pOut;
    int pixels;
    int limit;  // foreground when the distance is greater
    RGBTRIPLE tint;
};

// One pixel. All six input bytes are read before the output is written, so the output may
// even be the background or the frame itself. Channels are written red, green, blue.
template <Paint kPaint>
inline void CompositePixel(const BYTE* f, const BYTE* b, BYTE* o, int limit, RGBTRIPLE tint) {
    const int fb = f[0], fg = f[1], fr = f[2];
    const int bb = b[0], bg = b[1], br = b[2];
    const int d = (fr - br) * (fr - br) + (fg - bg) * (fg - bg) + (fb - bb) * (fb - bb);
    if (d > limit) {
        const int xb = kPaint == Paint::kTint ? tint.rgbtBlue : fb;
        const int xg = kPaint == Paint::kTint ? tint.rgbtGreen : fg;
        const int xr = kPaint == Paint::kTint ? tint.rgbtRed : fr;
        o[2] = static_cast<BYTE>((br + xr) >> 1);
        o[1] = static_cast<BYTE>((bg + xg) >> 1);
        o[0] = static_cast<BYTE>((bb + xb) >> 1);
    } else {
        o[2] = static_cast<BYTE>(br);
        o[1] = static_cast<BYTE>(bg);
        o[0] = static_cast<BYTE>(bb);
    }
}

// Pixels [first, pixels) of a row, one at a time.
template <Paint kPaint>
void CompositeRowTail(const RowJob& job, int first) {
    for (int n = first; n < job.pixels; ++n) {
        CompositePixel<kPaint>(job.pFrame + 3 * n, job.pBack + 3 * n, job.pOut + 3 * n, job.limit,
                               job.tint);
    }
}

template <Paint kPaint>
void CompositeRowScalar(const RowJob& job) {
    CompositeRowTail<kPaint>(job, 0);
}

#if VELMORA_X86
// Four pixels (12 bytes) at a time with SSE4.1. Loads and stores cover exactly the 12 pixel
// bytes, so filler bytes are never touched and in-place use stays correct. The pixels are
// spread to blue, green, red, 0 in 32-bit lanes; the squared differences are summed with
// pmaddwd (blue^2 + green^2, red^2 + 0) and a horizontal add, giving each pixel's exact
// distance in one lane; the comparison with the limit then selects whole pixels.
__attribute__((target("sse4.1"))) inline __m128i Load12(const BYTE* p) {
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    int last;
    __builtin_memcpy(&last, p + 8, 4);
    return _mm_insert_epi32(v, last, 2);
}

__attribute__((target("sse4.1"))) inline void Store12(BYTE* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    const int last = _mm_extract_epi32(v, 2);
    __builtin_memcpy(p + 8, &last, 4);
}

// (a + b) / 2 rounded down, per unsigned byte.
__attribute__((target("sse4.1"))) inline __m128i FloorAverage(__m128i a, __m128i b) {
    const __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_xor_si128(a, b), 1), _mm_set1_epi8(0x7F));
    return _mm_add_epi8(_mm_and_si128(a, b), half);
}

template <Paint kPaint>
__attribute__((target("sse4.1"))) void CompositeRowSse41(const RowJob& job) {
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
        const __m128i painted = FloorAverage(b, kPaint == Paint::kTint ? tint : f);
        const __m128i result = _mm_blendv_epi8(b, painted, foreground);
        Store12(job.pOut + 3 * n, _mm_shuffle_epi8(result, pack));
    }
    CompositeRowTail<kPaint>(job, n);
}
#endif

using RowKernel = void (*)(const RowJob&);

template <Paint kPaint>
RowKernel SelectRowKernel() {
#if VELMORA_X86
    if (VectorKernelsEnabled() && CpuHasSse41()) {
        return CompositeRowSse41<kPaint>;
    }
#endif
    return CompositeRowScalar<kPaint>;
}

// Runs the per-pixel decision over the pixel bytes of every row, top row first; filler bytes
// are skipped.
template <Paint kPaint>
void Composite(const CDib& frame, const CDib& background, CDib& output, double threshold,
               RGBTRIPLE tint) {
    if (!PrepareOutput(frame, background, output)) {
        return;
    }
    const RowKernel rowKernel = SelectRowKernel<kPaint>();
    RowJob job{nullptr, nullptr, nullptr, frame.GetWidth(), ForegroundLimit(threshold), tint};
    for (int i = 0; i < frame.GetHeight(); ++i) {
        job.pFrame = frame.GetRow(i);
        job.pBack = background.GetRow(i);
        job.pOut = output.GetRow(i);
        rowKernel(job);
    }
}

}  // namespace

BYTE ClampToByte(double value) {
    if (value > 255.0) {
        return 255;
    }
    if (!(value >= 0.0)) {  // below zero, or NaN
        return 0;
    }
    return static_cast<BYTE>(value);  // truncation toward zero
}

int SizeDiffers(const CDib& a, const CDib& b) {
    return a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() ? 1 : 0;
}

void CompositeTint(const CDib& frame, const CDib& background, CDib& output, double threshold,
                   RGBTRIPLE tint) {
    Composite<Paint::kTint>(frame, background, output, threshold, tint);
}

void CompositeBlend(const CDib& frame, const CDib& background, CDib& output, double threshold) {
    Composite<Paint::kBlend>(frame, background, output, threshold, RGBTRIPLE{});
}
