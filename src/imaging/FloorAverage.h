// SPDX-License-Identifier: GPL-2.0-or-later
// (a + b) / 2 rounded down, per unsigned byte, without widening: a & b holds the bits both
// bytes share (their sum's even part, halved), and (a ^ b) >> 1 the other half of the rest.
// The 16-bit shift carries a bit across bytes, which the 0x7F mask takes out again.
//
// Internal to each file that includes it: a file compiled for a wide instruction set makes
// its own copy, which no portable caller can be linked to.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

inline __m128i FloorAverage(__m128i a, __m128i b) {
    const __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_xor_si128(a, b), 1), _mm_set1_epi8(0x7F));
    return _mm_add_epi8(_mm_and_si128(a, b), half);
}

}  // namespace
#endif
