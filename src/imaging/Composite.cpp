#include "imaging/Composite.h"

#include <cmath>
#include <cstdint>

#include "imaging/FloorAverage.h"
#include "imaging/KernelLevel.h"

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

// The same job for the row's pixels from done on.
inline RowJob RestOf(const RowJob& job, int done) {
    RowJob rest = job;
    rest.pFrame += 3 * done;
    rest.pBack += 3 * done;
    rest.pOut += 3 * done;
    rest.pixels -= done;
    return rest;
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

// 32 pixels (96 bytes) at a time with AVX2, for limits below 101^2 (the threshold box allows
// at most 10000). Each channel difference is taken as an unsigned byte and capped at 101:
// a pixel with a capped channel has a true distance of at least 101^2, above the limit, and
// its capped distance is at least 101^2 as well; every other distance is exact. The capped
// squares sum to at most 3 x 101^2, which fits 16-bit lanes.
//
// Each 128-bit lane holds 16 pixels (48 bytes in three registers): lane 0 pixels 0-15 and
// lane 1 pixels 16-31 of the step, so that the byte shuffles, which stay within lanes, can
// split the channels into planes for the distance and spread each pixel's decision back over
// its three bytes. The loads and stores cover exactly the 96 pixel bytes, all loads before
// any store, so filler bytes are never touched and in-place use stays correct. The loops over
// the three registers are unrolled by request: left as loops, their arrays live in memory and
// the step takes a third longer.
constexpr int kCappedDifference = 101;
constexpr int kMaxCappedLimit = kCappedDifference * kCappedDifference - 1;

// The shuffle indices, fixed at compile time: for plane c, the byte of register r (16 bytes
// each) that holds channel c of pixel n, or -1 where another register holds it; for spreading,
// the pixel of byte k of register r; and the channel of that byte.
struct ShuffleTables {
    alignas(16) char plane[3][3][16];  // [channel][register][pixel]
    alignas(16) char pixel[3][16];     // [register][byte]
    alignas(16) char channel[3][16];   // [register][byte]
};

constexpr ShuffleTables MakeShuffleTables() {
    ShuffleTables t{};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 16; ++k) {
            for (int c = 0; c < 3; ++c) {
                const int at = 3 * k + c;
                t.plane[c][r][k] = at / 16 == r ? static_cast<char>(at % 16) : char{-1};
            }
            t.pixel[r][k] = static_cast<char>((16 * r + k) / 3);
            t.channel[r][k] = static_cast<char>((16 * r + k) % 3);
        }
    }
    return t;
}

constexpr ShuffleTables kShuffles = MakeShuffleTables();

// The same 16 bytes in both lanes.
__attribute__((target("avx2"))) inline __m256i BothLanes(const char* bytes) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
}

__attribute__((target("avx2"))) inline __m256i LoadLanes(const BYTE* p, int r) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 48 + 16 * r),
                               reinterpret_cast<const __m128i*>(p + 16 * r));
}

__attribute__((target("avx2"))) inline void StoreLanes(BYTE* p, int r, __m256i v) {
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p + 48 + 16 * r),
                         reinterpret_cast<__m128i*>(p + 16 * r), v);
}

template <Paint kPaint>
__attribute__((target("avx2"))) void CompositeRowAvx2(const RowJob& job) {
    __m256i plane[3][3];  // [channel][register]
    __m256i spread[3];
    __m256i tint[3];
    const __m256i tintBytes = _mm256_setr_epi8(
        static_cast<char>(job.tint.rgbtBlue), static_cast<char>(job.tint.rgbtGreen),
        static_cast<char>(job.tint.rgbtRed), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        static_cast<char>(job.tint.rgbtBlue), static_cast<char>(job.tint.rgbtGreen),
        static_cast<char>(job.tint.rgbtRed), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            plane[c][r] = BothLanes(kShuffles.plane[c][r]);
        }
        spread[r] = BothLanes(kShuffles.pixel[r]);
        tint[r] = _mm256_shuffle_epi8(tintBytes, BothLanes(kShuffles.channel[r]));
    }
    const __m256i cap = _mm256_set1_epi8(static_cast<char>(kCappedDifference));
    const __m256i limit = _mm256_set1_epi16(static_cast<std::int16_t>(job.limit));
    const __m256i zero = _mm256_setzero_si256();
    int n = 0;
    for (; n + 32 <= job.pixels; n += 32) {
        const BYTE* pFrame = job.pFrame + 3 * n;
        const BYTE* pBack = job.pBack + 3 * n;
        __m256i f[3], b[3], d[3];
#pragma GCC unroll 3
        for (int r = 0; r < 3; ++r) {
            f[r] = LoadLanes(pFrame, r);
            b[r] = LoadLanes(pBack, r);
            d[r] = _mm256_min_epu8(
                _mm256_or_si256(_mm256_subs_epu8(f[r], b[r]), _mm256_subs_epu8(b[r], f[r])), cap);
        }
        __m256i channel[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            channel[c] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(d[0], plane[c][0]),
                                                         _mm256_shuffle_epi8(d[1], plane[c][1])),
                                         _mm256_shuffle_epi8(d[2], plane[c][2]));
        }
        const __m256i blueGreenLow = _mm256_unpacklo_epi8(channel[0], channel[1]);
        const __m256i blueGreenHigh = _mm256_unpackhi_epi8(channel[0], channel[1]);
        const __m256i redLow = _mm256_unpacklo_epi8(channel[2], zero);
        const __m256i redHigh = _mm256_unpackhi_epi8(channel[2], zero);
        const __m256i distanceLow = _mm256_add_epi16(
            _mm256_maddubs_epi16(blueGreenLow, blueGreenLow), _mm256_maddubs_epi16(redLow, redLow));
        const __m256i distanceHigh =
            _mm256_add_epi16(_mm256_maddubs_epi16(blueGreenHigh, blueGreenHigh),
                             _mm256_maddubs_epi16(redHigh, redHigh));
        const __m256i foreground = _mm256_packs_epi16(_mm256_cmpgt_epi16(distanceLow, limit),
                                                      _mm256_cmpgt_epi16(distanceHigh, limit));
        BYTE* pOut = job.pOut + 3 * n;
#pragma GCC unroll 3
        for (int r = 0; r < 3; ++r) {
            const __m256i painted = FloorAverage256(b[r], kPaint == Paint::kTint ? tint[r] : f[r]);
            const __m256i chosen = _mm256_shuffle_epi8(foreground, spread[r]);
            StoreLanes(pOut, r, _mm256_blendv_epi8(b[r], painted, chosen));
        }
    }
    if (n < job.pixels) {
        CompositeRowSse41<kPaint>(RestOf(job, n));
    }
}

// 64 pixels (192 bytes, three registers) at a time with AVX-512 and its byte permutes, under
// the same capped 16-bit distances as the AVX2 step. The byte permutes reach across the whole
// register, so the step loads the pixel bytes as they lie: channel plane c takes byte 3n + c
// of the step for pixel n from the first two registers, or from the third where 3n + c >= 128;
// the decision of pixel n is spread back to its three bytes by one permute per register. The
// widening unpacks and the saturating pack both work within 128-bit lanes and undo each other,
// so the decisions come out in pixel order. The loads and stores cover exactly the 192 pixel
// bytes, all loads before any store, and the register loops are unrolled, as in the AVX2 step
// (here a loop would take two and a half times as long).
struct PermuteTables {
    alignas(64) char plane[3][64];    // [channel][pixel]: (3n + c) mod 128
    alignas(64) char spread[3][64];   // [register][byte]: the pixel of byte 64r + k
    alignas(64) char channel[3][64];  // [register][byte]: the channel of byte 64r + k
    unsigned long long fromThird[3];  // [channel]: bit n set where 3n + c >= 128
};

constexpr PermuteTables MakePermuteTables() {
    PermuteTables t{};
    for (int k = 0; k < 64; ++k) {
        for (int c = 0; c < 3; ++c) {
            const int at = 3 * k + c;
            t.plane[c][k] = static_cast<char>(at % 128);
            if (at >= 128) {
                t.fromThird[c] |= 1ULL << k;
            }
        }
        for (int r = 0; r < 3; ++r) {
            t.spread[r][k] = static_cast<char>((64 * r + k) / 3);
            t.channel[r][k] = static_cast<char>((64 * r + k) % 3);
        }
    }
    return t;
}

constexpr PermuteTables kPermutes = MakePermuteTables();

// Byte n of the result is byte index[n] of bytes. The zero-masked form with every lane kept is
// the plain permute, without the undefined input that the compiler warns about.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i PermuteBytes(__m512i index,
                                                                                   __m512i bytes) {
    return _mm512_maskz_permutexvar_epi8(~0ULL, index, bytes);
}

template <Paint kPaint>
__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi"))) void CompositeRowAvx512(
    const RowJob& job) {
    __m512i plane[3];   // [channel]
    __m512i spread[3];  // [register]
    __m512i tint[3];    // [register]
    const __m512i tintBytes =
        _mm512_set1_epi32(job.tint.rgbtBlue | job.tint.rgbtGreen << 8 | job.tint.rgbtRed << 16);
    for (int r = 0; r < 3; ++r) {
        plane[r] = _mm512_load_si512(kPermutes.plane[r]);
        spread[r] = _mm512_load_si512(kPermutes.spread[r]);
        tint[r] = PermuteBytes(_mm512_load_si512(kPermutes.channel[r]), tintBytes);
    }
    const __m512i cap = _mm512_set1_epi8(static_cast<char>(kCappedDifference));
    const __m512i limit = _mm512_set1_epi16(static_cast<std::int16_t>(job.limit));
    const __m512i zero = _mm512_setzero_si512();
    int n = 0;
    for (; n + 64 <= job.pixels; n += 64) {
        const BYTE* pFrame = job.pFrame + 3 * n;
        const BYTE* pBack = job.pBack + 3 * n;
        __m512i f[3], b[3], d[3];
#pragma GCC unroll 3
        for (int r = 0; r < 3; ++r) {
            f[r] = _mm512_loadu_si512(pFrame + 64 * r);
            b[r] = _mm512_loadu_si512(pBack + 64 * r);
            d[r] = _mm512_min_epu8(
                _mm512_or_si512(_mm512_subs_epu8(f[r], b[r]), _mm512_subs_epu8(b[r], f[r])), cap);
        }
        __m512i channel[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            channel[c] =
                _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(d[0], plane[c], d[1]),
                                             kPermutes.fromThird[c], plane[c], d[2]);
        }
        const __m512i blueGreenLow = _mm512_unpacklo_epi8(channel[0], channel[1]);
        const __m512i blueGreenHigh = _mm512_unpackhi_epi8(channel[0], channel[1]);
        const __m512i redLow = _mm512_unpacklo_epi8(channel[2], zero);
        const __m512i redHigh = _mm512_unpackhi_epi8(channel[2], zero);
        const __m512i distanceLow = _mm512_add_epi16(
            _mm512_maddubs_epi16(blueGreenLow, blueGreenLow), _mm512_maddubs_epi16(redLow, redLow));
        const __m512i distanceHigh =
            _mm512_add_epi16(_mm512_maddubs_epi16(blueGreenHigh, blueGreenHigh),
                             _mm512_maddubs_epi16(redHigh, redHigh));
        const __m512i foreground =
            _mm512_packs_epi16(_mm512_movm_epi16(_mm512_cmpgt_epi16_mask(distanceLow, limit)),
                               _mm512_movm_epi16(_mm512_cmpgt_epi16_mask(distanceHigh, limit)));
        BYTE* pOut = job.pOut + 3 * n;
#pragma GCC unroll 3
        for (int r = 0; r < 3; ++r) {
            const __m512i painted = FloorAverage512(b[r], kPaint == Paint::kTint ? tint[r] : f[r]);
            const __mmask64 chosen = _mm512_movepi8_mask(PermuteBytes(spread[r], foreground));
            _mm512_storeu_si512(pOut + 64 * r, _mm512_mask_blend_epi8(chosen, b[r], painted));
        }
    }
    if (n < job.pixels) {
        CompositeRowAvx2<kPaint>(RestOf(job, n));
    }
}
#endif

using RowKernel = void (*)(const RowJob&);

template <Paint kPaint>
RowKernel SelectRowKernel(int limit) {
#if VELMORA_X86
    if (ImagingHasAvx512Vbmi() && limit <= kMaxCappedLimit) {
        return CompositeRowAvx512<kPaint>;
    }
    if (ImagingKernelLevel() >= CpuLevel::Avx2 && limit <= kMaxCappedLimit) {
        return CompositeRowAvx2<kPaint>;
    }
    if (ImagingKernelLevel() >= CpuLevel::Sse41) {
        return CompositeRowSse41<kPaint>;
    }
#endif
    return CompositeRowScalar<kPaint>;
}

// Runs the per-pixel decision over the pixel bytes of every row; filler bytes are skipped.
// Pixels are independent, so the rows go in the order the frame's store keeps them: the tick
// finds all three images cold, and rows taken at rising addresses form one stream that the
// processor reads ahead, where the top-first order of a bottom-up store stepped back a row at
// every row end and left each row's loads waiting (two and a half times as long, live).
template <Paint kPaint>
void Composite(const CDib& frame, const CDib& background, CDib& output, double threshold,
               RGBTRIPLE tint) {
    if (!PrepareOutput(frame, background, output)) {
        return;
    }
    const int limit = ForegroundLimit(threshold);
    const RowKernel rowKernel = SelectRowKernel<kPaint>(limit);
    RowJob job{nullptr, nullptr, nullptr, frame.GetWidth(), limit, tint};
    const int height = frame.GetHeight();
    const bool bottomUp = height > 1 && frame.GetRow(height - 1) < frame.GetRow(0);
    for (int k = 0; k < height; ++k) {
        const int i = bottomUp ? height - 1 - k : k;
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
