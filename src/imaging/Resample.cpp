#include "imaging/Resample.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "imaging/Composite.h"
#include "imaging/VectorKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMORA_X86 1
#endif

namespace {

// One channel of the bilinear mix, in exactly the documented order of operations. This file
// is compiled without floating-point contraction, so every product and sum is rounded on its
// own and the literal warp and the fast resize below produce the same bits.
inline BYTE MixChannel(int tl, int tr, int bl, int br, double dx, double dy) {
    const int k = tl + br - tr - bl;
    double t = k * dy;
    t = t + (tr - tl);
    t = t * dx;
    const double u = (bl - tl) * dy;
    t = t + u;
    t = t + tl;
    return ClampToByte(t);
}

// Converts a floored source coordinate to an int when it lies inside the int range; a value
// that is not finite, or lies outside that range, gives false (the pixel is outside).
bool FloorToInt(double v, int& floorValue) {
    if (!std::isfinite(v)) {
        return false;
    }
    const double f = std::floor(v);
    if (f < static_cast<double>(INT_MIN) || f > static_cast<double>(INT_MAX)) {
        return false;
    }
    floorValue = static_cast<int>(f);
    return true;
}

// ---- The fast scaling warp ------------------------------------------------------------------
//
// With the scaling matrix (m0 = sw / width, m4 = sh / height, m8 = 1, all else 0) the warp's
// homogeneous values are X = m0 j, Y = m4 i and W = 1 exactly (every zero term adds +0), so
// the source position of destination (j, i) is x = j m0, y = i m4: a column depends on j
// alone and a row on i alone. Positions, floors and weights are therefore computed once per
// column (for a chunk of columns held on the stack, so that no call allocates) and once per
// row, and each channel is mixed with MixChannel, giving the warp's bits.
//
// The mix runs on whole rows of a chunk: with AVX when the processor has it, else one
// channel at a time. Weights of exactly zero shorten the mix without changing a bit. With
// dy = 0 the terms k dy and (bl - tl) dy are signed zeros, which leave every non-zero value
// unchanged and can only flip the sign of a zero sum, which the final + tl or ClampToByte
// removes: the mix is then ClampToByte ((tr - tl) dx + tl). Likewise dx = 0 gives
// ClampToByte ((bl - tl) dy + tl), and both zero give tl itself, as for a source of a whole
// multiple of the destination's size.

constexpr int kChunkColumns = 256;

struct ColumnChunk {
    int count = 0;      // columns of the chunk that have both neighbours in the source
    int wideCount = 0;  // leading columns whose right neighbour has another pixel after it
    bool allWeightsZero = false;  // every dx is 0
    int srcByte[kChunkColumns];   // byte offset of the left neighbour within a source row
    double dx[kChunkColumns];     // horizontal weight
};

// Fills the chunk starting at column j0 and gives false once no column from j0 on is inside
// (the written columns are a prefix, since x grows with j).
bool FillColumns(ColumnChunk& chunk, int j0, int columnsEnd, double m0, int sourceWidth) {
    chunk.count = 0;
    chunk.wideCount = 0;
    chunk.allWeightsZero = true;
    const int jEnd = std::min(columnsEnd, j0 + kChunkColumns);
    for (int j = j0; j < jEnd; ++j) {
        const double x = j * m0;
        const double fx = std::floor(x);
        if (!(fx + 1 < sourceWidth)) {
            break;
        }
        if (fx + 2 < sourceWidth) {
            chunk.wideCount = chunk.count + 1;
        }
        chunk.srcByte[chunk.count] = 3 * static_cast<int>(fx);
        chunk.dx[chunk.count] = x - fx;
        chunk.allWeightsZero = chunk.allWeightsZero && chunk.dx[chunk.count] == 0.0;
        ++chunk.count;
    }
    return chunk.count > 0;
}

inline std::uint32_t Load32(const BYTE* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Stores a pixel's three bytes. Unless it is the chunk's last pixel, as 4 bytes: the fourth
// lands on the next pixel's blue byte, which that pixel overwrites next. The last pixel is
// stored as exactly 3 bytes, so no filler or unwritten pixel is touched.
inline void StorePixel(BYTE* pOut, std::uint32_t bgr, bool last) {
    if (last) {
        pOut[0] = static_cast<BYTE>(bgr);
        pOut[1] = static_cast<BYTE>(bgr >> 8);
        pOut[2] = static_cast<BYTE>(bgr >> 16);
    } else {
        std::memcpy(pOut, &bgr, 4);
    }
}

// Every weight zero: each pixel is its top-left neighbour. A 4-byte read at the left
// neighbour stays inside the pixel bytes, its right neighbour existing.
void CopyRow(const ColumnChunk& chunk, const BYTE* pTop, BYTE* pOut) {
    const int last = chunk.count - 1;
    for (int n = 0; n < chunk.count; ++n, pOut += 3) {
        StorePixel(pOut, Load32(pTop + chunk.srcByte[n]), n == last);
    }
}

// The portable row: one channel at a time, with the zero-weight shortcuts.
void MixRowScalar(const ColumnChunk& chunk, const BYTE* pTop, const BYTE* pBottom, double dy,
                  BYTE* pOut) {
    for (int n = 0; n < chunk.count; ++n, pOut += 3) {
        const BYTE* pTL = pTop + chunk.srcByte[n];
        const BYTE* pBL = pBottom + chunk.srcByte[n];
        const double dx = chunk.dx[n];
        if (dx == 0.0 && dy == 0.0) {
            pOut[2] = pTL[2];
            pOut[1] = pTL[1];
            pOut[0] = pTL[0];
        } else if (dy == 0.0) {
            for (int c = 2; c >= 0; --c) {
                const double t = (pTL[c + 3] - pTL[c]) * dx;
                pOut[c] = ClampToByte(t + pTL[c]);
            }
        } else if (dx == 0.0) {
            for (int c = 2; c >= 0; --c) {
                const double t = (pBL[c] - pTL[c]) * dy;
                pOut[c] = ClampToByte(t + pTL[c]);
            }
        } else {
            for (int c = 2; c >= 0; --c) {
                pOut[c] = MixChannel(pTL[c], pTL[c + 3], pBL[c], pBL[c + 3], dx, dy);
            }
        }
    }
}

#if VELMORA_X86
// The AVX rows: the three channels of a pixel in three lanes of one vector of doubles (the
// fourth lane carries a neighbour's byte and is dropped), running the operations of
// MixChannel, or of its zero-weight shortcuts, in their order, each rounded on its own. The
// clamp to 0 ... 255 followed by truncation is ClampToByte for every finite value, and every
// value here is finite.
//
// A neighbour's bytes are read as 4 bytes at the pixel. For a right neighbour that is the
// last pixel of its source row (columns from wideCount on) that would reach past the pixel
// bytes, so it is read 2 bytes earlier and shifted: never a filler byte, never outside.

// Four bytes at p, widened to 32-bit lanes.
__attribute__((target("avx"))) inline __m128i Widen(const BYTE* p) {
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(Load32(p))));
}

// The right neighbour of the left pixel at pLeft.
template <bool kWide>
__attribute__((target("avx"))) inline __m128i WidenRight(const BYTE* pLeft) {
    if (kWide) {
        return Widen(pLeft + 3);
    }
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(Load32(pLeft + 2) >> 8)));
}

// Clamps, truncates and packs the three channel lanes into the low bytes of a 32-bit value.
__attribute__((target("avx"))) inline std::uint32_t ToBytes(__m256d t) {
    const __m256d clamped =
        _mm256_min_pd(_mm256_max_pd(t, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
    const __m128i lowBytes =
        _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i bytes = _mm_shuffle_epi8(_mm256_cvttpd_epi32(clamped), lowBytes);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
}

// dy = 0: ClampToByte ((tr - tl) dx + tl), or tl itself where dx = 0 too.
template <bool kWide>
__attribute__((target("avx"))) inline void MixTopPixel(const BYTE* pTL, double dx, BYTE* pOut,
                                                       bool last) {
    if (dx == 0.0) {
        StorePixel(pOut, Load32(pTL), last);
        return;
    }
    const __m128i tl = Widen(pTL);
    const __m128i tr = WidenRight<kWide>(pTL);
    __m256d t = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(tr, tl)), _mm256_set1_pd(dx));
    t = _mm256_add_pd(t, _mm256_cvtepi32_pd(tl));
    StorePixel(pOut, ToBytes(t), last);
}

// The full mix: t = ((k dy + (tr - tl)) dx + (bl - tl) dy) + tl.
template <bool kWide>
__attribute__((target("avx"))) inline void MixFullPixel(const BYTE* pTL, const BYTE* pBL, double dx,
                                                        __m256d dy, BYTE* pOut, bool last) {
    const __m128i tl = Widen(pTL);
    const __m128i tr = WidenRight<kWide>(pTL);
    const __m128i bl = Widen(pBL);
    const __m128i br = WidenRight<kWide>(pBL);
    const __m128i k = _mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(tl, br), tr), bl);
    __m256d t = _mm256_mul_pd(_mm256_cvtepi32_pd(k), dy);
    t = _mm256_add_pd(t, _mm256_cvtepi32_pd(_mm_sub_epi32(tr, tl)));
    t = _mm256_mul_pd(t, _mm256_set1_pd(dx));
    const __m256d u = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(bl, tl)), dy);
    t = _mm256_add_pd(t, u);
    t = _mm256_add_pd(t, _mm256_cvtepi32_pd(tl));
    StorePixel(pOut, ToBytes(t), last);
}

// dx = 0: ClampToByte ((bl - tl) dy + tl).
__attribute__((target("avx"))) inline void MixLeftPixel(const BYTE* pTL, const BYTE* pBL,
                                                        __m256d dy, BYTE* pOut, bool last) {
    const __m128i tl = Widen(pTL);
    const __m128i bl = Widen(pBL);
    __m256d t = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(bl, tl)), dy);
    t = _mm256_add_pd(t, _mm256_cvtepi32_pd(tl));
    StorePixel(pOut, ToBytes(t), last);
}

__attribute__((target("avx"))) void MixRowAvx(const ColumnChunk& chunk, const BYTE* pTop,
                                              const BYTE* pBottom, double dy, BYTE* pOut) {
    const int last = chunk.count - 1;
    if (dy == 0.0) {
        int n = 0;
        for (; n < chunk.wideCount; ++n) {
            MixTopPixel<true>(pTop + chunk.srcByte[n], chunk.dx[n], pOut + 3 * n, n == last);
        }
        for (; n < chunk.count; ++n) {
            MixTopPixel<false>(pTop + chunk.srcByte[n], chunk.dx[n], pOut + 3 * n, n == last);
        }
        return;
    }
    const __m256d weightY = _mm256_set1_pd(dy);
    if (chunk.allWeightsZero) {
        for (int n = 0; n < chunk.count; ++n) {
            MixLeftPixel(pTop + chunk.srcByte[n], pBottom + chunk.srcByte[n], weightY, pOut + 3 * n,
                         n == last);
        }
        return;
    }
    int n = 0;
    for (; n < chunk.wideCount; ++n) {
        MixFullPixel<true>(pTop + chunk.srcByte[n], pBottom + chunk.srcByte[n], chunk.dx[n],
                           weightY, pOut + 3 * n, n == last);
    }
    for (; n < chunk.count; ++n) {
        MixFullPixel<false>(pTop + chunk.srcByte[n], pBottom + chunk.srcByte[n], chunk.dx[n],
                            weightY, pOut + 3 * n, n == last);
    }
}
#endif

using RowMixer = void (*)(const ColumnChunk&, const BYTE*, const BYTE*, double, BYTE*);

RowMixer SelectRowMixer() {
#if VELMORA_X86
    if (VectorKernelsEnabled() && CpuHasAvx()) {
        return MixRowAvx;
    }
#endif
    return MixRowScalar;
}

void WarpScale(const CDib& source, CDib& destination, double m0, double m4) {
    const int sw = source.GetWidth();
    const int sh = source.GetHeight();
    const int dw = destination.GetWidth();
    const int dh = destination.GetHeight();
    const RowMixer mixRow = SelectRowMixer();
    ColumnChunk chunk;
    for (int j0 = 0; j0 < dw && FillColumns(chunk, j0, dw, m0, sw); j0 += kChunkColumns) {
        for (int i = 0; i < dh; ++i) {
            const double y = i * m4;
            const double fy = std::floor(y);
            if (!(fy + 1 < sh)) {
                break;  // this row and every later one lack a lower neighbour
            }
            const double dy = y - fy;
            const int top = static_cast<int>(fy);
            BYTE* pOut = destination.GetRow(i) + 3 * j0;
            if (dy == 0.0 && chunk.allWeightsZero) {
                CopyRow(chunk, source.GetRow(top), pOut);
            } else {
                mixRow(chunk, source.GetRow(top), source.GetRow(top + 1), dy, pOut);
            }
        }
    }
}

}  // namespace

void InterpolatePixel(const BYTE* pTL, const BYTE* pTR, const BYTE* pBL, const BYTE* pBR,
                      const double& dx, const double& dy, BYTE* pOut) {
    // Red first, then green, then blue; the channels do not influence each other.
    for (int c = 2; c >= 0; --c) {
        pOut[c] = MixChannel(pTL[c], pTR[c], pBL[c], pBR[c], dx, dy);
    }
}

void InterpolatePixel(const RGBTRIPLE& tl, const RGBTRIPLE& tr, const RGBTRIPLE& bl,
                      const RGBTRIPLE& br, const double& dx, const double& dy, RGBTRIPLE& out) {
    const auto bytes = [](const RGBTRIPLE& p) {
        return std::array<BYTE, 3>{p.rgbtBlue, p.rgbtGreen, p.rgbtRed};
    };
    const auto a = bytes(tl), b = bytes(tr), c = bytes(bl), d = bytes(br);
    std::array<BYTE, 3> mixed{};
    InterpolatePixel(a.data(), b.data(), c.data(), d.data(), dx, dy, mixed.data());
    out.rgbtBlue = mixed[0];
    out.rgbtGreen = mixed[1];
    out.rgbtRed = mixed[2];
}

void WarpBilinear(const CDib& source, CDib& destination, const ProjectiveMatrix& matrix) {
    assert(&source != &destination);
    if (!source.HoldsPixels() || !destination.HoldsPixels()) {
        return;
    }
    const int sw = source.GetWidth();
    const int sh = source.GetHeight();
    const int dw = destination.GetWidth();
    const int dh = destination.GetHeight();
    const double* m = matrix.m;
    for (int i = 0; i < dh; ++i) {
        BYTE* pOut = destination.GetRow(i);
        for (int j = 0; j < dw; ++j, pOut += 3) {
            const double w = (m[6] * j + m[7] * i) + m[8];
            const double xh = (m[0] * j + m[1] * i) + m[2];
            const double yh = (m[3] * j + m[4] * i) + m[5];
            if (w == 0.0) {
                continue;  // a point at infinity lies outside every source
            }
            const double x = xh / w;
            const double y = yh / w;
            int fx = 0;
            int fy = 0;
            if (!FloorToInt(x, fx) || !FloorToInt(y, fy)) {
                continue;
            }
            const double dx = x - fx;
            const double dy = y - fy;
            // Widened, so that fx + 1 cannot overflow at INT_MAX.
            if (fx < 0 || fx + 1LL >= sw || fy < 0 || fy + 1LL >= sh) {
                continue;
            }
            const BYTE* pTop = source.GetRow(fy) + 3 * fx;
            const BYTE* pBottom = source.GetRow(fy + 1) + 3 * fx;
            InterpolatePixel(pTop, pTop + 3, pBottom, pBottom + 3, dx, dy, pOut);
        }
    }
}

void ResizeBilinear(const CDib& source, CDib& destination, int width, int height) {
    if (!source.HoldsPixels() || width <= 0 || height <= 0) {
        return;
    }
    if (source.GetWidth() == width && source.GetHeight() == height) {
        destination = source;
        return;
    }
    if (&source == &destination) {
        // Re-formatting the destination would destroy the source: scale from a copy.
        const CDib copy(source);
        ResizeBilinear(copy, destination, width, height);
        return;
    }
    if (destination.GetWidth() != width || destination.GetHeight() != height ||
        destination.GetSizeImage() == 0 || !destination.HoldsPixels()) {
        destination.Create(width, height);
    }
    if (!destination.HoldsPixels()) {
        return;
    }
    const double m0 = static_cast<double>(source.GetWidth()) / width;
    const double m4 = static_cast<double>(source.GetHeight()) / height;
    WarpScale(source, destination, m0, m4);
}
