// (a + b) / 2 rounded down, per unsigned byte, without widening: a & b holds the bits both
// bytes share (their sum's even part, halved), and (a ^ b) >> 1 the other half of the rest.
// The 16-bit shift carries a bit across bytes, which the 0x7F mask takes out again.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

inline __m128i FloorAverage(__m128i a, __m128i b) {
    const __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_xor_si128(a, b), 1), _mm_set1_epi8(0x7F));
    return _mm_add_epi8(_mm_and_si128(a, b), half);
}

__attribute__((target("avx2"))) inline __m256i FloorAverage256(__m256i a, __m256i b) {
    const __m256i half =
        _mm256_and_si256(_mm256_srli_epi16(_mm256_xor_si256(a, b), 1), _mm256_set1_epi8(0x7F));
    return _mm256_add_epi8(_mm256_and_si256(a, b), half);
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i FloorAverage512(__m512i a, __m512i b) {
    const __m512i half =
        _mm512_and_si512(_mm512_srli_epi16(_mm512_xor_si512(a, b), 1), _mm512_set1_epi8(0x7F));
    return _mm512_add_epi8(_mm512_and_si512(a, b), half);
}
#endif
