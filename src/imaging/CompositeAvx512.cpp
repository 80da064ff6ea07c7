// SPDX-License-Identifier: GPL-2.0-or-later
// The AVX-512 compositing rows, for processors with its byte permutes (VBMI): the capped step
// (CompositeCappedStep.h) 64 pixels (192 bytes, three registers) at a time; greater limits and
// the rest of a row go to the AVX2 rows. This file is compiled for AVX-512 F, BW and VBMI: its
// code runs only where the processor has them.
//
// The byte permutes reach across the whole register, so the step loads the pixel bytes as they
// lie: channel plane c takes byte 3n + c of the step for pixel n from the first two registers,
// or from the third where 3n + c >= 128; the decision of pixel n is spread back to its three
// bytes by one permute per register. The widening unpacks and the saturating pack both work
// within 128-bit lanes and undo each other, so the decisions come out in pixel order.
#include "imaging/CompositeKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "imaging/CompositeCappedStep.h"

namespace composite_avx512 {
namespace {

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

constexpr PermuteTables PERMUTES = MakePermuteTables();

// Byte n of the result is byte index[n] of bytes. The zero-masked form with every lane kept is
// the plain permute, without the undefined input that the compiler warns about.
__m512i PermuteBytes(__m512i index, __m512i bytes) {
    return _mm512_maskz_permutexvar_epi8(~0ULL, index, bytes);
}

struct Width512 {
    using Vector = __m512i;
    static constexpr int PIXELS = 64;

    struct Constants {
        explicit Constants(const CompositeRowJob& job) {
            const __m512i tintBytes = _mm512_set1_epi32(
                job.tint.rgbtBlue | job.tint.rgbtGreen << 8 | job.tint.rgbtRed << 16);
            // Unrolled by request: as a loop, the compiler copies the tables into a stack copy of
            // these registers at every row, which nothing reads.
#pragma GCC unroll 3
            for (int r = 0; r < 3; ++r) {
                plane[r] = _mm512_load_si512(PERMUTES.plane[r]);
                spread[r] = _mm512_load_si512(PERMUTES.spread[r]);
                tint[r] = PermuteBytes(_mm512_load_si512(PERMUTES.channel[r]), tintBytes);
            }
        }
        __m512i plane[3];   // [channel]
        __m512i spread[3];  // [register]
        __m512i tint[3];    // [register]
    };

    static __m512i Load(const BYTE* p, int r) {
        return _mm512_loadu_si512(p + 64 * r);
    }
    static void Store(BYTE* p, int r, __m512i v) {
        _mm512_storeu_si512(p + 64 * r, v);
    }

    static __m512i Set1Epi8(char v) {
        return _mm512_set1_epi8(v);
    }
    static __m512i Set1Epi16(std::int16_t v) {
        return _mm512_set1_epi16(v);
    }
    static __m512i Zero() {
        return _mm512_setzero_si512();
    }
    static __m512i Or(__m512i a, __m512i b) {
        return _mm512_or_si512(a, b);
    }
    static __m512i And(__m512i a, __m512i b) {
        return _mm512_and_si512(a, b);
    }
    static __m512i Xor(__m512i a, __m512i b) {
        return _mm512_xor_si512(a, b);
    }
    static __m512i AddEpi8(__m512i a, __m512i b) {
        return _mm512_add_epi8(a, b);
    }
    static __m512i AddEpi16(__m512i a, __m512i b) {
        return _mm512_add_epi16(a, b);
    }
    static __m512i SubsEpu8(__m512i a, __m512i b) {
        return _mm512_subs_epu8(a, b);
    }
    static __m512i MinEpu8(__m512i a, __m512i b) {
        return _mm512_min_epu8(a, b);
    }
    static __m512i ShiftRightEpi16(__m512i a, int bits) {
        return _mm512_srli_epi16(a, bits);
    }
    static __m512i UnpackLoEpi8(__m512i a, __m512i b) {
        return _mm512_unpacklo_epi8(a, b);
    }
    static __m512i UnpackHiEpi8(__m512i a, __m512i b) {
        return _mm512_unpackhi_epi8(a, b);
    }
    static __m512i MaddubsEpi16(__m512i a, __m512i b) {
        return _mm512_maddubs_epi16(a, b);
    }
    static __m512i PacksEpi16(__m512i a, __m512i b) {
        return _mm512_packs_epi16(a, b);
    }
    static __m512i GreaterEpi16(__m512i a, __m512i b) {
        return _mm512_movm_epi16(_mm512_cmpgt_epi16_mask(a, b));
    }

    // Channel c of the step's pixels: bytes of the first two registers, those of the third
    // where the mask says so.
    static __m512i Plane(const Constants& k, const __m512i d[3], int c) {
        return _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(d[0], k.plane[c], d[1]),
                                            PERMUTES.fromThird[c], k.plane[c], d[2]);
    }

    static __m512i Choose(const Constants& k, int r, __m512i foreground, __m512i b,
                          __m512i painted) {
        const __mmask64 chosen = _mm512_movepi8_mask(PermuteBytes(k.spread[r], foreground));
        return _mm512_mask_blend_epi8(chosen, b, painted);
    }

    static const CompositeKernels& Narrower() {
        return composite_avx2::KERNELS;
    }
};

}  // namespace

constinit const CompositeKernels KERNELS{"avx512vbmi",
                                         Width512::PIXELS,
                                         {composite_capped::Row<Width512, CompositePaint::TINT>,
                                          composite_capped::Row<Width512, CompositePaint::BLEND>}};

}  // namespace composite_avx512
#endif
