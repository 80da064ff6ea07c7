// SPDX-License-Identifier: GPL-2.0-or-later
// The AVX2 compositing rows: the capped step (CompositeCappedStep.h) 32 pixels (96 bytes) at a
// time; greater limits and the rest of a row go to the SSE4.1 rows. This file is compiled for
// AVX2: its code runs only where the processor has it.
//
// Each 128-bit lane holds 16 pixels (48 bytes in three registers): lane 0 pixels 0-15 and lane
// 1 pixels 16-31 of the step, so that the byte shuffles, which stay within lanes, can split the
// channels into planes for the distance and spread each pixel's decision back over its three
// bytes.
#include "imaging/CompositeKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "imaging/CompositeCappedStep.h"

namespace composite_avx2 {
namespace {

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

constexpr ShuffleTables SHUFFLES = MakeShuffleTables();

// The same 16 bytes in both lanes.
__m256i BothLanes(const char* bytes) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
}

struct Width256 {
    using Vector = __m256i;
    static constexpr int PIXELS = 32;

    struct Constants {
        explicit Constants(const CompositeRowJob& job) {
            const __m256i tintBytes = _mm256_setr_epi8(
                static_cast<char>(job.tint.rgbtBlue), static_cast<char>(job.tint.rgbtGreen),
                static_cast<char>(job.tint.rgbtRed), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                static_cast<char>(job.tint.rgbtBlue), static_cast<char>(job.tint.rgbtGreen),
                static_cast<char>(job.tint.rgbtRed), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    plane[c][r] = BothLanes(SHUFFLES.plane[c][r]);
                }
                spread[r] = BothLanes(SHUFFLES.pixel[r]);
                tint[r] = _mm256_shuffle_epi8(tintBytes, BothLanes(SHUFFLES.channel[r]));
            }
        }
        __m256i plane[3][3];  // [channel][register]
        __m256i spread[3];    // [register]
        __m256i tint[3];      // [register]
    };

    static __m256i Load(const BYTE* p, int r) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 48 + 16 * r),
                                   reinterpret_cast<const __m128i*>(p + 16 * r));
    }
    static void Store(BYTE* p, int r, __m256i v) {
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p + 48 + 16 * r),
                             reinterpret_cast<__m128i*>(p + 16 * r), v);
    }

    static __m256i Set1Epi8(char v) { return _mm256_set1_epi8(v); }
    static __m256i Set1Epi16(std::int16_t v) { return _mm256_set1_epi16(v); }
    static __m256i Zero() { return _mm256_setzero_si256(); }
    static __m256i Or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
    static __m256i And(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
    static __m256i Xor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
    static __m256i AddEpi8(__m256i a, __m256i b) { return _mm256_add_epi8(a, b); }
    static __m256i AddEpi16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
    static __m256i SubsEpu8(__m256i a, __m256i b) { return _mm256_subs_epu8(a, b); }
    static __m256i MinEpu8(__m256i a, __m256i b) { return _mm256_min_epu8(a, b); }
    static __m256i ShiftRightEpi16(__m256i a, int bits) { return _mm256_srli_epi16(a, bits); }
    static __m256i UnpackLoEpi8(__m256i a, __m256i b) { return _mm256_unpacklo_epi8(a, b); }
    static __m256i UnpackHiEpi8(__m256i a, __m256i b) { return _mm256_unpackhi_epi8(a, b); }
    static __m256i MaddubsEpi16(__m256i a, __m256i b) { return _mm256_maddubs_epi16(a, b); }
    static __m256i PacksEpi16(__m256i a, __m256i b) { return _mm256_packs_epi16(a, b); }
    static __m256i GreaterEpi16(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(a, b); }

    // Channel c of each register's lane, gathered by in-lane shuffles from all three.
    static __m256i Plane(const Constants& k, const __m256i d[3], int c) {
        return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(d[0], k.plane[c][0]),
                                               _mm256_shuffle_epi8(d[1], k.plane[c][1])),
                               _mm256_shuffle_epi8(d[2], k.plane[c][2]));
    }

    static __m256i Choose(const Constants& k, int r, __m256i foreground, __m256i b,
                          __m256i painted) {
        return _mm256_blendv_epi8(b, painted, _mm256_shuffle_epi8(foreground, k.spread[r]));
    }

    static const CompositeKernels& Narrower() { return composite_sse41::KERNELS; }
};

}  // namespace

constinit const CompositeKernels KERNELS{"avx2",
                                         Width256::PIXELS,
                                         {composite_capped::Row<Width256, CompositePaint::TINT>,
                                          composite_capped::Row<Width256, CompositePaint::BLEND>}};

}  // namespace composite_avx2
#endif
