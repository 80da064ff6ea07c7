#include "imaging/Resample.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>

#include "imaging/Composite.h"
#include "imaging/FloorAverage.h"
#include "imaging/KernelLevel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMORA_X86 1
#endif

namespace {

// One channel of the bilinear mix, in exactly the documented order of operations. This file
// is compiled without floating-point contraction, so every product and sum is rounded on its
// own and the literal warp and the fast resize below produce the same bits.
inline double MixValue(int tl, int tr, int bl, int br, double dx, double dy) {
    const int k = tl + br - tr - bl;
    double t = k * dy;
    t = t + (tr - tl);
    t = t * dx;
    const double u = (bl - tl) * dy;
    t = t + u;
    return t + tl;
}

inline BYTE MixChannel(int tl, int tr, int bl, int br, double dx, double dy) {
    return ClampToByte(MixValue(tl, tr, bl, br, dx, dy));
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
// alone and a row on i alone. Positions, floors and weights are therefore planned once per
// column (for a chunk of columns held on the stack, so that no call allocates) and once per
// row, and the rows are walked top to bottom once per chunk; the chunk is wide enough that a
// 320-pixel row is a single chunk.
//
// Weights of exactly zero shorten the mix without changing a bit. With dy = 0 the terms k dy
// and (bl - tl) dy are signed zeros, which leave every non-zero value unchanged and can only
// flip the sign of a zero sum, which the final + tl or ClampToByte removes: the mix is then
// ClampToByte ((tr - tl) dx + tl). Likewise dx = 0 gives ClampToByte ((bl - tl) dy + tl), and
// both zero give tl itself, as for a source of a whole multiple of the destination's size.

constexpr int kChunkColumns = 384;
constexpr int kChunkValues = 3 * kChunkColumns;
// Room after the last value of a planned row, so that whole vector steps may read past it.
constexpr int kPadding = 64;

struct ColumnChunk {
    int count = 0;      // columns of the chunk that have both neighbours in the source
    int wideCount = 0;  // leading columns whose right neighbour has another pixel after it
    bool allWeightsZero = false;      // every dx is 0
    bool allWeightsQuarters = false;  // every dx is a whole multiple of 1/4
    int srcByte[kChunkColumns];       // byte offset of the left neighbour within a source row
    double dx[kChunkColumns];         // horizontal weight
};

// Fills the chunk starting at column j0 and gives false once no column from j0 on is inside
// (the written columns are a prefix, since x grows with j).
bool FillColumns(ColumnChunk& chunk, int j0, int columnsEnd, double m0, int sourceWidth) {
    chunk.count = 0;
    chunk.wideCount = 0;
    chunk.allWeightsZero = true;
    chunk.allWeightsQuarters = true;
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
        const double dx = x - fx;
        chunk.srcByte[chunk.count] = 3 * static_cast<int>(fx);
        chunk.dx[chunk.count] = dx;
        chunk.allWeightsZero = chunk.allWeightsZero && dx == 0.0;
        chunk.allWeightsQuarters = chunk.allWeightsQuarters && 4 * dx == std::floor(4 * dx);
        ++chunk.count;
    }
    return chunk.count > 0;
}

inline std::uint32_t Load32(const BYTE* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(BYTE* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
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
        Store32(pOut, bgr);
    }
}

// Every weight zero: each pixel is its top-left neighbour. A 4-byte read at the left
// neighbour stays inside the pixel bytes, its right neighbour existing. Four pixels are read
// before they are written as 12 bytes, so that no read waits on a store.
void CopyRow(const ColumnChunk& chunk, const BYTE* pTop, BYTE* pOut, int n = 0) {
    for (; n + 4 <= chunk.count; n += 4) {
        const std::uint64_t p0 = Load32(pTop + chunk.srcByte[n]) & 0xFFFFFF;
        const std::uint64_t p1 = Load32(pTop + chunk.srcByte[n + 1]) & 0xFFFFFF;
        const std::uint64_t p2 = Load32(pTop + chunk.srcByte[n + 2]) & 0xFFFFFF;
        const std::uint64_t p3 = Load32(pTop + chunk.srcByte[n + 3]) & 0xFFFFFF;
        const std::uint64_t low = p0 | p1 << 24 | p2 << 48;
        const auto high = static_cast<std::uint32_t>(p2 >> 16 | p3 << 8);
        std::memcpy(pOut + 3 * n, &low, 8);
        Store32(pOut + 3 * n + 8, high);
    }
    const int last = chunk.count - 1;
    for (; n < chunk.count; ++n) {
        StorePixel(pOut + 3 * n, Load32(pTop + chunk.srcByte[n]), n == last);
    }
}

#if VELMORA_X86
// The same with AVX2: four pixels' 4 bytes read into one vector (their offsets two at a time)
// and their 12 bytes shuffled together, stored as 16 bytes whose last 4 the next store
// overwrites; the last pixels go as above, so that nothing after the row is written.
__attribute__((target("avx2"))) void CopyRowAvx2(const ColumnChunk& chunk, const BYTE* pTop,
                                                 BYTE* pOut) {
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const auto pixelsAt = [pTop, &chunk](int n) {
        std::uint64_t offsets;
        std::memcpy(&offsets, chunk.srcByte + n, 8);
        return std::uint64_t{Load32(pTop + static_cast<std::uint32_t>(offsets))} |
               std::uint64_t{Load32(pTop + (offsets >> 32))} << 32;
    };
    int n = 0;
    // 16 bytes stored at 3 n must end within the row's 3 count bytes.
    const int count = chunk.count;
    for (; 3 * n + 16 <= 3 * count; n += 4) {
        const __m128i pixels = _mm_set_epi64x(static_cast<long long>(pixelsAt(n + 2)),
                                              static_cast<long long>(pixelsAt(n)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + 3 * n), _mm_shuffle_epi8(pixels, pack));
    }
    CopyRow(chunk, pTop, pOut, n);
}
#endif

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

// The rows a destination row reads: its top source row, and whether it has a lower one.
struct RowPlan {
    bool inside;  // the lower neighbour exists
    int top;
    double dy;
};

RowPlan PlanRow(int i, double m4, int sourceHeight) {
    const double y = i * m4;
    const double fy = std::floor(y);
    if (!(fy + 1 < sourceHeight)) {
        return {false, 0, 0.0};
    }
    return {true, static_cast<int>(fy), y - fy};
}

// What a pass over destination rows [first, end) needs.
struct WarpJob {
    const PictureRows* source;
    CDib* destination;
    double m0;
    double m4;
};

void WarpScaleScalar(const WarpJob& job, int first, int end) {
    const PictureRows& source = *job.source;
    CDib& destination = *job.destination;
    const double m0 = job.m0;
    const double m4 = job.m4;
    const int sw = source.GetWidth();
    const int sh = source.GetHeight();
    const int dw = destination.GetWidth();
    ColumnChunk chunk;
    for (int j0 = 0; j0 < dw && FillColumns(chunk, j0, dw, m0, sw); j0 += kChunkColumns) {
        for (int i = first; i < end; ++i) {
            const RowPlan row = PlanRow(i, m4, sh);
            if (!row.inside) {
                break;  // this row and every later one lack a lower neighbour
            }
            BYTE* pOut = destination.GetRow(i) + 3 * j0;
            if (row.dy == 0.0 && chunk.allWeightsZero) {
                CopyRow(chunk, source.GetRow(row.top), pOut);
            } else {
                MixRowScalar(chunk, source.GetRow(row.top), source.GetRow(row.top + 1), row.dy,
                             pOut);
            }
        }
    }
}

#if VELMORA_X86
// ---- The vector rows ----
//
// Each source row a destination row reads is first gathered once into two byte rows laid out
// like the destination row: the left neighbours' channels and the right neighbours'. A source
// row shared by two destination rows (as the lower row of one and the upper of the next, or
// as the upper row of both in an enlargement) is gathered only once. The mix then runs over
// contiguous channel values, every vector lane filled.
//
// A right neighbour's bytes are read as 4 bytes at the pixel. For a right neighbour that is
// the last pixel of its source row (columns from wideCount on) that would reach past the
// pixel bytes, so it is read 2 bytes earlier and shifted: never a filler byte, never outside.

struct GatheredRow {
    int row = -1;
    alignas(32) BYTE left[kChunkValues + kPadding];
    alignas(32) BYTE right[kChunkValues + kPadding];
    // Where every column weight is zero the right neighbours are never needed: the mixes
    // then read the left ones, multiplied by the zero weight.
    bool rightIsLeft = false;
    const BYTE* Right() const { return rightIsLeft ? left : right; }
    // Where the rows are gathered as pairs (RunPlan::pairs), each value's left and right
    // neighbour side by side instead; left and right are then not made.
    bool paired = false;
    alignas(64) BYTE pairs[2 * (kChunkValues + kPadding)];
    // The same row as doubles, made once for every destination row that mixes it in doubles
    // with AVX-512: the left neighbours, and right less left.
    bool hasDoubles = false;
    alignas(64) double leftValue[kChunkValues + kPadding];
    alignas(64) double difference[kChunkValues + kPadding];
    // The horizontal sums of the exact rational mix (see MixRowRational), made once for
    // every destination row that reads the row.
    bool hasHorizontal = false;
    alignas(64) std::int16_t horizontal[kChunkValues + kPadding];
    alignas(64) std::int16_t slope[kChunkValues + kPadding];  // right less left
};

// Where the left neighbours of consecutive columns are consecutive source pixels (a run),
// both gathered rows are plain copies of source bytes. Runs are planned once per chunk.
//
// Elsewhere, where AVX-512 BW is there and the columns lie close enough together, the
// neighbours are picked from windows of 128 source bytes read by two whole 64-byte loads:
// scattered narrow loads keep so many instructions between the cache lines of a row that few
// of the lines are fetched at once, while whole loads keep many in flight. Each window serves
// up to 8 consecutive columns; the words each column takes and the bytes it keeps of them are
// planned once per chunk.
constexpr int kWindowBytes = 128;
constexpr int kWindowColumns = 8;
// Windows are used while they serve at least 4 columns on average.
constexpr int kMaxWindows = kChunkColumns / 4;

struct GatherWindow {
    // Per column (4 words each, 2 columns a 128-bit lane): the window words that hold its
    // left and right neighbours, the first of them at the word the left neighbour starts in.
    alignas(64) std::int16_t words[32];
    // Per lane, from the two columns' 8 bytes each: the two left neighbours' 6 bytes, then
    // the two right neighbours' 6, then 4 zeros (as kSplitPairs, shifted by where each
    // neighbour starts within its first word).
    alignas(64) std::int8_t split[64];
    int base;                   // source byte the window starts at
    int first;                  // its first column
    std::uint32_t storeMask;    // 3 bytes per column served
    std::uint64_t loadMask[2];  // the window's bytes that lie inside the source row
};

// A window's split for gathering pairs: each channel's left neighbour, then its right one,
// 12 bytes a lane; kept apart, so that the windows gathering rows stay as compact.
struct PairWindow {
    alignas(64) std::int8_t split[64];
    std::uint64_t storeMask;  // 6 bytes per column served
};

struct RunPlan {
    int count = 0;
    int first[kChunkColumns + 1];  // first column of each run, then the chunk's column count
    int windows = 0;               // 0 where the columns are not gathered by windows
    // The leading windows whose 128 bytes lie inside the source row and whose 64-byte stores
    // end within the chunk's values: they take plain loads and stores, the rest masked ones.
    int plainWindows = 0;
    // Whether the windows gather pairs (GatheredRow::pairs) instead of the left and right rows.
    bool pairs = false;
    GatherWindow window[kMaxWindows];
    PairWindow pairWindow[kMaxWindows];
};

void PlanRuns(const ColumnChunk& chunk, RunPlan& runs) {
    runs.count = 0;
    for (int n = 0; n < chunk.count; ++n) {
        if (n == 0 || chunk.srcByte[n] != chunk.srcByte[n - 1] + 3) {
            runs.first[runs.count++] = n;
        }
    }
    runs.first[runs.count] = chunk.count;
}

// Runs of at least this many columns on average are copied run by run.
constexpr int kMinAverageRun = 4;

// Copies bytes with overlapping 16-, 8- and 4-byte moves, reading and writing only
// [p, p + bytes); inline, since runs are short.
inline void CopyRun(BYTE* pOut, const BYTE* p, std::size_t bytes) {
    if (bytes >= 16) {
        std::size_t at = 0;
        for (; at + 16 < bytes; at += 16) {
            std::memcpy(pOut + at, p + at, 16);
        }
        std::memcpy(pOut + bytes - 16, p + bytes - 16, 16);
    } else if (bytes >= 8) {
        std::memcpy(pOut, p, 8);
        std::memcpy(pOut + bytes - 8, p + bytes - 8, 8);
    } else {
        std::memcpy(pOut, p, 4);
        std::memcpy(pOut + bytes - 4, p + bytes - 4, 4);
    }
}

// Per 128-bit lane of two gathered pixel pairs (8 source bytes each: left neighbour, right
// neighbour, two more): the two left neighbours' 6 bytes, then the two right neighbours' 6.
alignas(64) constexpr std::int8_t kSplitPairs[64] = {
    0,  1,  2,  8,  9,  10, 3,  4,  5,  11, 12, 13, -1, -1, -1, -1, 0,  1,  2,  8,  9,  10,
    3,  4,  5,  11, 12, 13, -1, -1, -1, -1, 0,  1,  2,  8,  9,  10, 3,  4,  5,  11, 12, 13,
    -1, -1, -1, -1, 0,  1,  2,  8,  9,  10, 3,  4,  5,  11, 12, 13, -1, -1, -1, -1};
// Then the 3-word groups of the four lanes side by side: the left neighbours' words first,
// the right neighbours' from word 16.
alignas(64) constexpr std::int16_t kJoinLanes[32] = {0,  1,  2,  8,  9,  10, 16, 17, 18, 24, 25,
                                                     26, 0,  0,  0,  0,  3,  4,  5,  11, 12, 13,
                                                     19, 20, 21, 27, 28, 29, 0,  0,  0,  0};

// A pair's byte weights (-w, w) as one 16-bit lane: w (right) less w (left) under vpmaddubsw.
constexpr std::int16_t SlopeWeights(int w) {
    return static_cast<std::int16_t>((w << 8) | (-w & 0xFF));
}

// The pairs' 12 bytes of each of the four lanes side by side: whole double words, so one
// double-word permute (half the work of a word permute) joins them.
alignas(64) constexpr std::int32_t kJoinPairs[16] = {0,  1,  2,  4,  5, 6, 8, 9,
                                                     10, 12, 13, 14, 0, 0, 0, 0};

// Columns n ... n + 7, staged as 8 source bytes each (the left neighbour, the right
// neighbour and two more bytes): the left neighbours' 24 bytes in the low 256 bits and the
// right neighbours' 24 bytes in the high 256 bits, in column order.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline __m512i SplitPairs8(
    const std::uint64_t* pPairs) {
    const __m512i pairs = _mm512_loadu_si512(pPairs);
    const __m512i split = _mm512_shuffle_epi8(pairs, _mm512_load_si512(kSplitPairs));
    return _mm512_permutexvar_epi16(_mm512_load_si512(kJoinLanes), split);
}

// Gathers the left and right neighbours of whole steps of 8 columns below wideCount; gives
// the number of columns done. The 8 bytes at each left neighbour are first copied to a
// staging row with plain 64-bit moves (one load and one store a column), then split by
// whole vectors. Each step stores 32 bytes of which the last 8 are overwritten by the next
// step or lie in the row's padding.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) int GatherPairs(const ColumnChunk& chunk,
                                                                          const BYTE* pSource,
                                                                          BYTE* pLeft,
                                                                          BYTE* pRight) {
    const int count = chunk.wideCount - chunk.wideCount % 8;
    alignas(64) std::uint64_t pairs[kChunkColumns];
    for (int n = 0; n < count; ++n) {
        std::memcpy(&pairs[n], pSource + chunk.srcByte[n], 8);
    }
    for (int n = 0; n < count; n += 8) {
        const __m512i both = SplitPairs8(pairs + n);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pLeft + 3 * n),
                            _mm512_maskz_extracti64x4_epi64(0xF, both, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pRight + 3 * n),
                            _mm512_maskz_extracti64x4_epi64(0xF, both, 1));
    }
    return count;
}

// Plans the windows of a chunk over source rows of rowBytes bytes, or none (windows = 0)
// where AVX-512 BW is not to be used, where runs are copied instead, or where the windows
// would serve too few columns.
void PlanWindows(const ColumnChunk& chunk, int rowBytes, RunPlan& plan) {
    plan.windows = 0;
    plan.plainWindows = 0;
    // Long runs of adjacent source pixels are copied run by run instead.
    if (!(ImagingKernelLevel() == CpuLevel::Avx512) ||
        (!chunk.allWeightsZero && plan.count * kMinAverageRun <= chunk.count)) {
        return;
    }
    assert(chunk.count > 0 && chunk.srcByte[chunk.count - 1] + 6 <= rowBytes);
    int windows = 0;
    for (int n = 0; n < chunk.count;) {
        if (windows == kMaxWindows) {
            plan.windows = 0;
            return;
        }
        GatherWindow& window = plan.window[windows++];
        const int base = chunk.srcByte[n];
        window.base = base;
        window.first = n;
        std::fill(std::begin(window.words), std::end(window.words), std::int16_t{0});
        std::fill(std::begin(window.split), std::end(window.split), std::int8_t{-1});
        PairWindow& pairWindow = plan.pairWindow[windows - 1];
        std::fill(std::begin(pairWindow.split), std::end(pairWindow.split), std::int8_t{-1});
        int served = 0;
        for (; served < kWindowColumns && n < chunk.count; ++served, ++n) {
            const int offset = chunk.srcByte[n] - base;
            const int word = offset / 2;
            if (2 * word + 8 > kWindowBytes) {
                break;
            }
            for (int q = 0; q < 4; ++q) {
                window.words[4 * served + q] = static_cast<std::int16_t>(word + q);
            }
            const int lane = 16 * (served / 2);
            const int slot = served % 2;
            const int start = 8 * slot + offset % 2;
            for (int c = 0; c < 3; ++c) {
                window.split[lane + 3 * slot + c] = static_cast<std::int8_t>(start + c);
                window.split[lane + 6 + 3 * slot + c] = static_cast<std::int8_t>(start + 3 + c);
                pairWindow.split[lane + 6 * slot + 2 * c] = static_cast<std::int8_t>(start + c);
                pairWindow.split[lane + 6 * slot + 2 * c + 1] =
                    static_cast<std::int8_t>(start + 3 + c);
            }
        }
        window.storeMask = (1u << (3 * served)) - 1;
        pairWindow.storeMask = (std::uint64_t{1} << (6 * served)) - 1;
        // Every column has a right neighbour, so a window always starts inside the row.
        const int inside = rowBytes - base;
        for (int half = 0; half < 2; ++half) {
            const int bytes = std::clamp(inside - 64 * half, 0, 64);
            window.loadMask[half] =
                bytes == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bytes) - 1;
        }
    }
    plan.windows = windows;
    while (plan.plainWindows < windows) {
        const GatherWindow& window = plan.window[plan.plainWindows];
        if (window.base + kWindowBytes > rowBytes || 3 * window.first + 64 > 3 * chunk.count) {
            break;
        }
        ++plan.plainWindows;
    }
}

// One window's 3 bytes a column for the left neighbours, then those for the right ones in the
// high 256 bits.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline __m512i PickWindow(
    const GatherWindow& window, __m512i low, __m512i high, __m512i join) {
    const __m512i words = _mm512_permutex2var_epi16(low, _mm512_load_si512(window.words), high);
    const __m512i split = _mm512_shuffle_epi8(words, _mm512_load_si512(window.split));
    return _mm512_permutexvar_epi16(join, split);
}

// The same window's pairs, 12 bytes a lane joined by double words.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline __m512i PickPairWindow(
    const GatherWindow& window, const PairWindow& pairWindow, __m512i low, __m512i high,
    __m512i join) {
    const __m512i words = _mm512_permutex2var_epi16(low, _mm512_load_si512(window.words), high);
    const __m512i split = _mm512_shuffle_epi8(words, _mm512_load_si512(pairWindow.split));
    return _mm512_maskz_permutexvar_epi32(0xFFFF, join, split);
}

// The left neighbours of the chunk's columns, and their right neighbours unless pRight is
// null, by the planned windows. Each plain window stores 64 bytes (32 to the right row), of
// which those past its columns are overwritten by the next windows; the last windows store
// exactly their columns' bytes, and their masked loads never touch a byte outside the source
// row. The same windows of pAhead (the row read next, or null) are asked for on the way.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void GatherWindows(
    const RunPlan& plan, const BYTE* pSource, BYTE* pLeft, BYTE* pRight, const BYTE* pAhead) {
    const __m512i join = _mm512_load_si512(kJoinLanes);
    const GatherWindow* pWindow = plan.window;
    const GatherWindow* const pPlainEnd = pWindow + plan.plainWindows;
    const GatherWindow* const pEnd = pWindow + plan.windows;
    for (; pWindow != pPlainEnd; ++pWindow) {
        const BYTE* p = pSource + pWindow->base;
        if (pAhead != nullptr) {
            _mm_prefetch(reinterpret_cast<const char*>(pAhead + pWindow->base), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(pAhead + pWindow->base + 64), _MM_HINT_T0);
        }
        const __m512i both =
            PickWindow(*pWindow, _mm512_loadu_si512(p), _mm512_loadu_si512(p + 64), join);
        const int at = 3 * pWindow->first;
        _mm512_storeu_si512(pLeft + at, both);
        if (pRight != nullptr) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pRight + at),
                                _mm512_maskz_extracti64x4_epi64(0xF, both, 1));
        }
    }
    for (; pWindow != pEnd; ++pWindow) {
        const BYTE* p = pSource + pWindow->base;
        const __m512i low = _mm512_maskz_loadu_epi8(pWindow->loadMask[0], p);
        const __m512i high = _mm512_maskz_loadu_epi8(pWindow->loadMask[1], p + 64);
        const __m512i both = PickWindow(*pWindow, low, high, join);
        const int at = 3 * pWindow->first;
        _mm512_mask_storeu_epi8(pLeft + at, pWindow->storeMask, both);
        if (pRight != nullptr) {
            _mm256_mask_storeu_epi8(pRight + at, pWindow->storeMask,
                                    _mm512_maskz_extracti64x4_epi64(0xF, both, 1));
        }
    }
}

// The pairs of the chunk's columns by the planned windows, as GatherWindows gathers the left
// and right rows: each plain window stores 64 bytes, 48 of them its columns' pairs and the
// rest overwritten by the next windows or lying in the row's padding; the last windows store
// exactly their columns' pairs.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void GatherPairWindows(
    const RunPlan& plan, const BYTE* pSource, BYTE* pPairs, const BYTE* pAhead) {
    const __m512i join = _mm512_load_si512(kJoinPairs);
    int w = 0;
    for (; w < plan.plainWindows; ++w) {
        const GatherWindow& window = plan.window[w];
        const BYTE* p = pSource + window.base;
        if (pAhead != nullptr) {
            _mm_prefetch(reinterpret_cast<const char*>(pAhead + window.base), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(pAhead + window.base + 64), _MM_HINT_T0);
        }
        _mm512_storeu_si512(pPairs + 6 * window.first,
                            PickPairWindow(window, plan.pairWindow[w], _mm512_loadu_si512(p),
                                           _mm512_loadu_si512(p + 64), join));
    }
    for (; w < plan.windows; ++w) {
        const GatherWindow& window = plan.window[w];
        const BYTE* p = pSource + window.base;
        const __m512i low = _mm512_maskz_loadu_epi8(window.loadMask[0], p);
        const __m512i high = _mm512_maskz_loadu_epi8(window.loadMask[1], p + 64);
        _mm512_mask_storeu_epi8(pPairs + 6 * window.first, plan.pairWindow[w].storeMask,
                                PickPairWindow(window, plan.pairWindow[w], low, high, join));
    }
}

// (t + u) >> 1 for every byte: the rounding average less 1 where t + u is odd.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline __m512i AverageDown(__m512i t,
                                                                                     __m512i u) {
    return _mm512_sub_epi8(_mm512_avg_epu8(t, u),
                           _mm512_and_si512(_mm512_xor_si512(t, u), _mm512_set1_epi8(1)));
}

// Every dx zero and dy = 1/2: the quarter-weight mix below (a = 0, b = 2) is then
// (16 tl + 8 (bl - tl)) >> 4 = (tl + bl) >> 1, the two rows' bytes averaged and rounded
// down, which is taken from the windows of both rows before the columns are picked.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void MixHalfColumns(
    const RunPlan& plan, const BYTE* pTop, const BYTE* pBottom, BYTE* pOut, const BYTE* pAhead) {
    const __m512i join = _mm512_load_si512(kJoinLanes);
    const GatherWindow* pWindow = plan.window;
    const GatherWindow* const pPlainEnd = pWindow + plan.plainWindows;
    const GatherWindow* const pEnd = pWindow + plan.windows;
    for (; pWindow != pPlainEnd; ++pWindow) {
        const int base = pWindow->base;
        if (pAhead != nullptr) {
            _mm_prefetch(reinterpret_cast<const char*>(pAhead + base), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(pAhead + base + 64), _MM_HINT_T0);
        }
        const __m512i low =
            AverageDown(_mm512_loadu_si512(pTop + base), _mm512_loadu_si512(pBottom + base));
        const __m512i high = AverageDown(_mm512_loadu_si512(pTop + base + 64),
                                         _mm512_loadu_si512(pBottom + base + 64));
        _mm512_storeu_si512(pOut + 3 * pWindow->first, PickWindow(*pWindow, low, high, join));
    }
    for (; pWindow != pEnd; ++pWindow) {
        const int base = pWindow->base;
        const __mmask64 lowMask = pWindow->loadMask[0];
        const __mmask64 highMask = pWindow->loadMask[1];
        const __m512i low = AverageDown(_mm512_maskz_loadu_epi8(lowMask, pTop + base),
                                        _mm512_maskz_loadu_epi8(lowMask, pBottom + base));
        const __m512i high = AverageDown(_mm512_maskz_loadu_epi8(highMask, pTop + base + 64),
                                         _mm512_maskz_loadu_epi8(highMask, pBottom + base + 64));
        _mm512_mask_storeu_epi8(pOut + 3 * pWindow->first, pWindow->storeMask,
                                PickWindow(*pWindow, low, high, join));
    }
}

// Zeros stored 16 bytes at a time: a string store's start-up costs more than the whole of
// such a short fill, once for every gathered row.
inline void ZeroPadding(BYTE* p, int bytes) {
    for (int at = 0; at < bytes; at += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at), _mm_setzero_si128());
    }
}

// Marks a gathered row as having nothing made from it yet, and gives the bytes after its
// values, which whole vector steps read, defined values.
void CompleteRow(const ColumnChunk& chunk, GatheredRow& out) {
    static_assert(kPadding % 16 == 0);
    out.hasDoubles = false;
    out.hasHorizontal = false;
    if (out.paired) {
        ZeroPadding(out.pairs + 6 * chunk.count, 2 * kPadding);
        return;
    }
    ZeroPadding(out.left + 3 * chunk.count, kPadding);
    ZeroPadding(out.right + 3 * chunk.count, kPadding);
}

// Pairs without windows (processors without AVX-512 BW): a column's 8 bytes at its left
// neighbour hold both neighbours while a pixel follows them, and one byte shuffle puts each
// channel's left and right byte side by side. Four columns are read into one vector, two
// to a 128-bit lane, before any is written; their 24 pair bytes are joined by a double-word
// permute and stored at once, the 8 bytes after them overwritten by the next store or lying
// in the row's padding. Loads are what bounds this loop, so the columns' offsets are read
// two at a time. The last columns, whose right neighbour ends the source row, are copied
// byte by byte from their 6 bytes.
__attribute__((target("avx2"))) void GatherPairs256(const ColumnChunk& chunk, const BYTE* pSource,
                                                    BYTE* pPairs) {
    const __m256i interleave =
        _mm256_setr_epi8(0, 3, 1, 4, 2, 5, 8, 11, 9, 12, 10, 13, -1, -1, -1, -1, 0, 3, 1, 4, 2, 5,
                         8, 11, 9, 12, 10, 13, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const auto twoColumns = [pSource, &chunk](int n) {
        std::uint64_t offsets;
        std::memcpy(&offsets, chunk.srcByte + n, 8);
        std::uint64_t first;
        std::uint64_t second;
        std::memcpy(&first, pSource + static_cast<std::uint32_t>(offsets), 8);
        std::memcpy(&second, pSource + (offsets >> 32), 8);
        return _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first));
    };
    // In a local: the stores could alias the chunk, and the loop is bound by its loads.
    const int wideCount = chunk.wideCount;
    int n = 0;
    for (; n + 4 <= wideCount; n += 4) {
        const __m256i columns =
            _mm256_inserti128_si256(_mm256_castsi128_si256(twoColumns(n)), twoColumns(n + 2), 1);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(pPairs + 6 * n),
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(columns, interleave), join));
    }
    for (; n < chunk.count; ++n) {
        const BYTE* p = pSource + chunk.srcByte[n];
        for (int c = 0; c < 3; ++c) {
            pPairs[6 * n + 2 * c] = p[c];
            pPairs[6 * n + 2 * c + 1] = p[3 + c];
        }
    }
}

void GatherRow(const ColumnChunk& chunk, const RunPlan& runs, const BYTE* pSource, GatheredRow& out,
               const BYTE* pAhead) {
    out.rightIsLeft = chunk.allWeightsZero;
    out.paired = runs.pairs;
    if (runs.pairs && runs.windows > 0) {
        GatherPairWindows(runs, pSource, out.pairs, pAhead);
    } else if (runs.pairs) {
        GatherPairs256(chunk, pSource, out.pairs);
    } else if (runs.windows > 0) {
        GatherWindows(runs, pSource, out.left, chunk.allWeightsZero ? nullptr : out.right, pAhead);
    } else if (chunk.allWeightsZero) {
        CopyRowAvx2(chunk, pSource, out.left);
    } else if (runs.count * kMinAverageRun > chunk.count) {
        int n = (ImagingKernelLevel() == CpuLevel::Avx512)
                    ? GatherPairs(chunk, pSource, out.left, out.right)
                    : 0;
        // 8 bytes at the left neighbour hold both neighbours while a pixel follows them. Four
        // pixels are read before any is written, and written as whole words, so that the
        // loads never wait on the stores.
        const int wideCount = chunk.wideCount;
        for (; n + 4 <= wideCount; n += 4) {
            std::uint64_t p[4];
            for (int q = 0; q < 4; ++q) {
                std::memcpy(&p[q], pSource + chunk.srcByte[n + q], 8);
            }
            const std::uint64_t l0 = p[0] & 0xFFFFFF, l1 = p[1] & 0xFFFFFF;
            const std::uint64_t l2 = p[2] & 0xFFFFFF, l3 = p[3] & 0xFFFFFF;
            const std::uint64_t r0 = (p[0] >> 24) & 0xFFFFFF, r1 = (p[1] >> 24) & 0xFFFFFF;
            const std::uint64_t r2 = (p[2] >> 24) & 0xFFFFFF, r3 = (p[3] >> 24) & 0xFFFFFF;
            const std::uint64_t leftLow = l0 | l1 << 24 | l2 << 48;
            const auto leftHigh = static_cast<std::uint32_t>(l2 >> 16 | l3 << 8);
            const std::uint64_t rightLow = r0 | r1 << 24 | r2 << 48;
            const auto rightHigh = static_cast<std::uint32_t>(r2 >> 16 | r3 << 8);
            std::memcpy(out.left + 3 * n, &leftLow, 8);
            std::memcpy(out.left + 3 * n + 8, &leftHigh, 4);
            std::memcpy(out.right + 3 * n, &rightLow, 8);
            std::memcpy(out.right + 3 * n + 8, &rightHigh, 4);
        }
        for (; n < wideCount; ++n) {
            std::uint64_t both;
            std::memcpy(&both, pSource + chunk.srcByte[n], 8);
            Store32(out.left + 3 * n, static_cast<std::uint32_t>(both));
            Store32(out.right + 3 * n, static_cast<std::uint32_t>(both >> 24));
        }
        for (; n < chunk.count; ++n) {
            const BYTE* p = pSource + chunk.srcByte[n];
            Store32(out.left + 3 * n, Load32(p));
            Store32(out.right + 3 * n, Load32(p + 2) >> 8);
        }
    } else {
        for (int r = 0; r < runs.count; ++r) {
            const int n = runs.first[r];
            const auto bytes = static_cast<std::size_t>(3 * (runs.first[r + 1] - n));
            const BYTE* p = pSource + chunk.srcByte[n];
            CopyRun(out.left + 3 * n, p, bytes);
            CopyRun(out.right + 3 * n, p + 3, bytes);
        }
    }
    CompleteRow(chunk, out);
}

// Two gathered rows, reused while the destination rows walk down the source.
class RowCache {
public:
    RowCache(const ColumnChunk& chunk, const RunPlan& runs, const PictureRows& source)
        : m_chunk(chunk), m_runs(runs), m_source(source) {}
    // pAhead: the source row read next, asked for while this one is gathered (may be null).
    GatheredRow& Get(int row, const GatheredRow* keep, const BYTE* pAhead) {
        for (GatheredRow& slot : m_slots) {
            if (slot.row == row) {
                return slot;
            }
        }
        // Replace the slot not in use, else the one holding the higher-up row.
        GatheredRow* target = &m_slots[0];
        if (keep == &m_slots[0] || (keep == nullptr && m_slots[1].row < m_slots[0].row)) {
            target = &m_slots[1];
        }
        GatherRow(m_chunk, m_runs, m_source.GetRow(row), *target, pAhead);
        target->row = row;
        return *target;
    }

private:
    const ColumnChunk& m_chunk;
    const RunPlan& m_runs;
    const PictureRows& m_source;
    GatheredRow m_slots[2];
};

// The values of a chunk's row, each channel with its column's weight.
struct ValuePlan {
    int values = 0;
    alignas(64) double dx[kChunkValues + kPadding];              // read by whole 512-bit loads
    alignas(32) std::int16_t quarters[kChunkValues + kPadding];  // 4 dx, when whole numbers
    // The byte weights (4 - 4 dx, 4 dx) of a value's pair, when 4 dx is a whole number.
    alignas(64) std::int8_t quarterPairWeights[2 * (kChunkValues + kPadding)];
    // Whether every dx of the chunk is the rational a / Dx (see RationalWeight), and each a.
    bool rational = false;
    alignas(32) std::int16_t weights[kChunkValues + kPadding];
    // Per value, the byte weights (Dx - a, a) of its left and right neighbours, where every
    // dx is rational and Dx <= kMaxPairDenominator (for rows gathered as pairs).
    alignas(64) std::int8_t pairWeights[2 * (kChunkValues + kPadding)];
    // Per step of 32 values, a bit for each value whose dx lies above its a / Dx and whose dx
    // lies below it.
    std::uint32_t weightsAbove[kChunkValues / 32 + 2];
    std::uint32_t weightsBelow[kChunkValues / 32 + 2];
    // The same per value for the 256-bit mix: 1 above, -1 below, 0 where dx is a / Dx.
    alignas(32) std::int16_t weightSides[kChunkValues + kPadding];
    // The rational mix's estimates of the weight errors (see MixRowRational): the factor
    // 2^(s + 15), the columns' estimates, and the thresholds that prove a whole value or one
    // less (per value, for rows with h1 = 2^-46 and 2^-45; and where dy = 0).
    double errorScale = 0.0;
    alignas(64) std::int16_t weightErrors[kChunkValues + kPadding];
    alignas(64) std::int16_t provesWhole[2][kChunkValues + kPadding];
    alignas(64) std::int16_t provesBelow[2][kChunkValues + kPadding];
    std::int16_t provesBelowOnce = 0;
};

// The exact rational weights of the scaling. With x = j sw / width exactly, the fraction of
// every source position is a multiple of 1 / Dx, Dx = width / gcd (sw, width), and likewise
// for rows with Dy. The double weights differ from those rationals by rounding only; a weight
// is taken as a / Dx (0 <= a <= Dx: a is Dx where j m0 was rounded to just below a whole
// number) when it lies within kRationalTolerance of it. The integer mix needs
// D = Dx Dy <= kMaxDenominator, so that 255 D fits a signed 16-bit lane.
constexpr double kRationalTolerance = 0x1p-30;
constexpr int kMaxDenominator = 128;
// Rows gathered as pairs take the column and row weights as signed bytes.
constexpr int kMaxPairDenominator = 127;

struct RationalMix {
    bool usable = false;  // 2 <= D <= kMaxDenominator
    int dx = 1;           // Dx
    int dy = 1;           // Dy
    int d = 1;            // D = Dx Dy
    // N / D = (N M) >> (15 + s) for every 0 <= N < 2^15, with s = ceil (log2 D) and
    // M = ceil (2^(15 + s) / D): the product exceeds N / D by less than N / 2^(15 + s) <
    // 2^-s <= 1 / D, which never reaches the next whole number. M <= 2^15 for D a power
    // of two and M < 2^16 otherwise.
    int magic = 0;
    int shift = 0;  // s - 1, applied after the high half of the 16-bit product
};

RationalMix PlanRational(int sourceSize0, int size0, int sourceSize1, int size1) {
    RationalMix mix;
    mix.dx = size0 / std::gcd(sourceSize0, size0);
    mix.dy = size1 / std::gcd(sourceSize1, size1);
    if (mix.dx > kMaxDenominator || mix.dy > kMaxDenominator) {
        return mix;
    }
    mix.d = mix.dx * mix.dy;
    if (mix.d < 2 || mix.d > kMaxDenominator) {
        return mix;
    }
    int s = 0;
    while ((1 << s) < mix.d) {
        ++s;
    }
    mix.magic = ((1 << (15 + s)) + mix.d - 1) / mix.d;
    mix.shift = s - 1;
    mix.usable = mix.magic < (1 << 16);
    return mix;
}

// The numerator a of weight w over the denominator, or -1 when w is not within the
// tolerance of a / denominator.
int RationalWeight(double w, int denominator) {
    const double scaled = w * denominator;
    const double a = std::nearbyint(scaled);
    if (!(a >= 0.0 && a <= denominator)) {
        return -1;
    }
    return std::fabs(w - a / denominator) < kRationalTolerance ? static_cast<int>(a) : -1;
}

// The sign of w - a / denominator, exactly: the fused w denominator - a is rounded once,
// and a rounding never changes a sign or makes a non-zero value zero.
int RationalWeightSide(double w, int a, int denominator) {
    const double side = std::fma(w, static_cast<double>(denominator), -static_cast<double>(a));
    return side > 0.0 ? 1 : (side < 0.0 ? -1 : 0);
}

void PlanValues(const ColumnChunk& chunk, const RationalMix& mix, ValuePlan& plan) {
    plan.values = 3 * chunk.count;
    plan.rational = mix.usable;
    std::fill(std::begin(plan.weightsAbove), std::end(plan.weightsAbove), 0u);
    std::fill(std::begin(plan.weightsBelow), std::end(plan.weightsBelow), 0u);
    for (int n = 0; n < chunk.count; ++n) {
        const int a = mix.usable ? RationalWeight(chunk.dx[n], mix.dx) : -1;
        plan.rational = plan.rational && a >= 0;
        const int side = a >= 0 ? RationalWeightSide(chunk.dx[n], a, mix.dx) : 0;
        for (int v = 3 * n; v < 3 * n + 3; ++v) {
            const std::uint32_t bit = 1u << (v % 32);
            plan.weightsAbove[v / 32] |= side > 0 ? bit : 0u;
            plan.weightsBelow[v / 32] |= side < 0 ? bit : 0u;
        }
        const bool pairs = a >= 0 && mix.dx <= kMaxPairDenominator;
        for (int c = 0; c < 3; ++c) {
            const int v = 3 * n + c;
            plan.dx[v] = chunk.dx[n];
            plan.quarters[v] = static_cast<std::int16_t>(4 * chunk.dx[n]);
            plan.quarterPairWeights[2 * v] = static_cast<std::int8_t>(4 - plan.quarters[v]);
            plan.quarterPairWeights[2 * v + 1] = static_cast<std::int8_t>(plan.quarters[v]);
            plan.weights[v] = static_cast<std::int16_t>(a);
            plan.weightSides[v] = static_cast<std::int16_t>(side);
            plan.pairWeights[2 * v] = static_cast<std::int8_t>(pairs ? mix.dx - a : 0);
            plan.pairWeights[2 * v + 1] = static_cast<std::int8_t>(pairs ? a : 0);
        }
    }
    for (int v = plan.values; v < plan.values + kPadding; ++v) {
        plan.dx[v] = 0.0;
        plan.quarters[v] = 0;
        plan.quarterPairWeights[2 * v] = 0;
        plan.quarterPairWeights[2 * v + 1] = 0;
        plan.weights[v] = 0;
        plan.weightSides[v] = 0;
        plan.pairWeights[2 * v] = 0;
        plan.pairWeights[2 * v + 1] = 0;
    }
}

// Writes 16 values, or the last count of them when fewer remain: never past the row's pixels.
__attribute__((target("avx2"))) inline void StoreValues(BYTE* pOut, __m128i bytes, int count) {
    if (count >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut), bytes);
        return;
    }
    alignas(16) BYTE buffer[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(buffer), bytes);
    std::memcpy(pOut, buffer, static_cast<std::size_t>(count));
}

__attribute__((target("avx2"))) inline __m128i Widen4(const BYTE* p) {
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(Load32(p))));
}

// The double mix of 4 values in MixChannel's order. Every value here is finite, and the
// exact mix is a convex combination of bytes, so a result differs from a value in 0 ... 255
// only by rounding, far less than 1: truncation alone then gives ClampToByte.
__attribute__((target("avx2"))) inline __m128i MixFull4(const BYTE* pTL, const BYTE* pTR,
                                                        const BYTE* pBL, const BYTE* pBR,
                                                        const double* pDx, __m256d dy) {
    const __m128i tl = Widen4(pTL);
    const __m128i tr = Widen4(pTR);
    const __m128i bl = Widen4(pBL);
    const __m128i br = Widen4(pBR);
    const __m128i k = _mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(tl, br), tr), bl);
    __m256d t = _mm256_mul_pd(_mm256_cvtepi32_pd(k), dy);
    t = _mm256_add_pd(t, _mm256_cvtepi32_pd(_mm_sub_epi32(tr, tl)));
    t = _mm256_mul_pd(t, _mm256_loadu_pd(pDx));
    const __m256d u = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(bl, tl)), dy);
    t = _mm256_add_pd(t, u);
    t = _mm256_add_pd(t, _mm256_cvtepi32_pd(tl));
    return _mm256_cvttpd_epi32(t);
}

// dy = 0: (tr - tl) dx + tl.
__attribute__((target("avx2"))) inline __m128i MixTop4(const BYTE* pTL, const BYTE* pTR,
                                                       const double* pDx) {
    const __m128i tl = Widen4(pTL);
    const __m128i tr = Widen4(pTR);
    __m256d t = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(tr, tl)), _mm256_loadu_pd(pDx));
    t = _mm256_add_pd(t, _mm256_cvtepi32_pd(tl));
    return _mm256_cvttpd_epi32(t);
}

__attribute__((target("avx2"))) inline __m128i PackValues(__m128i a, __m128i b, __m128i c,
                                                          __m128i d) {
    return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

__attribute__((target("avx2"))) void MixRowDouble(const ValuePlan& plan, const GatheredRow& top,
                                                  const GatheredRow* bottom, double dy,
                                                  BYTE* pOut) {
    if (bottom == nullptr) {
        for (int v = 0; v < plan.values; v += 16) {
            const BYTE* l = top.left + v;
            const BYTE* r = top.Right() + v;
            const double* w = plan.dx + v;
            StoreValues(pOut + v,
                        PackValues(MixTop4(l, r, w), MixTop4(l + 4, r + 4, w + 4),
                                   MixTop4(l + 8, r + 8, w + 8), MixTop4(l + 12, r + 12, w + 12)),
                        plan.values - v);
        }
        return;
    }
    const __m256d weightY = _mm256_set1_pd(dy);
    for (int v = 0; v < plan.values; v += 16) {
        __m128i mixed[4];
        for (int q = 0; q < 4; ++q) {
            const int at = v + 4 * q;
            mixed[q] = MixFull4(top.left + at, top.Right() + at, bottom->left + at,
                                bottom->Right() + at, plan.dx + at, weightY);
        }
        StoreValues(pOut + v, PackValues(mixed[0], mixed[1], mixed[2], mixed[3]), plan.values - v);
    }
}

// The same mixes, 8 values at a time, where the processor has AVX-512. The zero-masked forms
// of the conversions give the same values as the plain ones, without the undefined inputs
// that the compiler warns about.
__attribute__((target("avx2,avx512f"))) inline __m512d Double8(__m256i v) {
    return _mm512_maskz_cvtepi32_pd(0xFF, v);
}

__attribute__((target("avx2,avx512f"))) inline __m256i Widen8(const BYTE* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2,avx512f"))) inline __m256i MixFull8(const BYTE* pTL, const BYTE* pTR,
                                                                const BYTE* pBL, const BYTE* pBR,
                                                                const double* pDx, __m512d dy) {
    const __m256i tl = Widen8(pTL);
    const __m256i tr = Widen8(pTR);
    const __m256i bl = Widen8(pBL);
    const __m256i br = Widen8(pBR);
    const __m256i k = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(tl, br), tr), bl);
    __m512d t = _mm512_mul_pd(Double8(k), dy);
    t = _mm512_add_pd(t, Double8(_mm256_sub_epi32(tr, tl)));
    t = _mm512_mul_pd(t, _mm512_loadu_pd(pDx));
    const __m512d u = _mm512_mul_pd(Double8(_mm256_sub_epi32(bl, tl)), dy);
    t = _mm512_add_pd(t, u);
    t = _mm512_add_pd(t, Double8(tl));
    return _mm512_maskz_cvttpd_epi32(0xFF, t);
}

__attribute__((target("avx2,avx512f"))) inline __m256i MixTop8(const BYTE* pTL, const BYTE* pTR,
                                                               const double* pDx) {
    const __m256i tl = Widen8(pTL);
    const __m256i tr = Widen8(pTR);
    __m512d t = _mm512_mul_pd(Double8(_mm256_sub_epi32(tr, tl)), _mm512_loadu_pd(pDx));
    t = _mm512_add_pd(t, Double8(tl));
    return _mm512_maskz_cvttpd_epi32(0xFF, t);
}

__attribute__((target("avx2,avx512f"))) inline __m128i PackValues(__m256i low, __m256i high) {
    // 16-bit values in the order low 0-3, high 0-3, low 4-7, high 4-7; then put in order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

__attribute__((target("avx2,avx512f"))) void MixRowDouble512(const ValuePlan& plan,
                                                             GatheredRow& top, GatheredRow* bottom,
                                                             double dy, BYTE* pOut) {
    if (bottom == nullptr) {
        for (int v = 0; v < plan.values; v += 16) {
            const BYTE* l = top.left + v;
            const BYTE* r = top.Right() + v;
            const double* w = plan.dx + v;
            StoreValues(pOut + v, PackValues(MixTop8(l, r, w), MixTop8(l + 8, r + 8, w + 8)),
                        plan.values - v);
        }
        return;
    }
    const __m512d weightY = _mm512_set1_pd(dy);
    for (int v = 0; v < plan.values; v += 16) {
        const __m256i low = MixFull8(top.left + v, top.Right() + v, bottom->left + v,
                                     bottom->Right() + v, plan.dx + v, weightY);
        const int h = v + 8;
        const __m256i high = MixFull8(top.left + h, top.Right() + h, bottom->left + h,
                                      bottom->Right() + h, plan.dx + h, weightY);
        StoreValues(pOut + v, PackValues(low, high), plan.values - v);
    }
}

// The values of a gathered row as doubles, 8 at a time.
__attribute__((target("avx2,avx512f"))) void MakeDoubles(int values, GatheredRow& row) {
    if (row.hasDoubles) {
        return;
    }
    // Whole steps of 16, as the mix reads them: the padding's zero bytes become zeros.
    for (int v = 0; v < values; v += 8) {
        const __m256i left = Widen8(row.left + v);
        const __m256i right = Widen8(row.Right() + v);
        _mm512_store_pd(row.leftValue + v, Double8(left));
        _mm512_store_pd(row.difference + v, Double8(_mm256_sub_epi32(right, left)));
    }
    if (values % 16 != 0 && values % 16 <= 8) {
        const int v = values - values % 16 + 8;
        _mm512_store_pd(row.leftValue + v, _mm512_setzero_pd());
        _mm512_store_pd(row.difference + v, _mm512_setzero_pd());
    }
    row.hasDoubles = true;
}

// MixChannel from rows made into doubles: k = (br - bl) - (tr - tl) and bl - tl are whole
// numbers, exact in doubles, so every step is the one of MixChannel.
__attribute__((target("avx2,avx512f"))) inline __m256i MixValues8(const GatheredRow& top,
                                                                  const GatheredRow& bottom,
                                                                  const double* pDx, __m512d dy,
                                                                  int v) {
    const __m512d tl = _mm512_load_pd(top.leftValue + v);
    const __m512d topDifference = _mm512_load_pd(top.difference + v);
    const __m512d k = _mm512_sub_pd(_mm512_load_pd(bottom.difference + v), topDifference);
    __m512d t = _mm512_mul_pd(k, dy);
    t = _mm512_add_pd(t, topDifference);
    t = _mm512_mul_pd(t, _mm512_load_pd(pDx + v));
    const __m512d u = _mm512_mul_pd(_mm512_sub_pd(_mm512_load_pd(bottom.leftValue + v), tl), dy);
    t = _mm512_add_pd(t, u);
    t = _mm512_add_pd(t, tl);
    return _mm512_maskz_cvttpd_epi32(0xFF, t);
}

__attribute__((target("avx2,avx512f"))) inline __m256i MixTopValues8(const GatheredRow& top,
                                                                     const double* pDx, int v) {
    __m512d t = _mm512_mul_pd(_mm512_load_pd(top.difference + v), _mm512_load_pd(pDx + v));
    t = _mm512_add_pd(t, _mm512_load_pd(top.leftValue + v));
    return _mm512_maskz_cvttpd_epi32(0xFF, t);
}

__attribute__((target("avx2,avx512f"))) void MixRowValues512(const ValuePlan& plan,
                                                             GatheredRow& top, GatheredRow* bottom,
                                                             double dy, BYTE* pOut) {
    MakeDoubles(plan.values, top);
    if (bottom == nullptr) {
        for (int v = 0; v < plan.values; v += 16) {
            StoreValues(
                pOut + v,
                PackValues(MixTopValues8(top, plan.dx, v), MixTopValues8(top, plan.dx, v + 8)),
                plan.values - v);
        }
        return;
    }
    MakeDoubles(plan.values, *bottom);
    const __m512d weightY = _mm512_set1_pd(dy);
    for (int v = 0; v < plan.values; v += 16) {
        StoreValues(pOut + v,
                    PackValues(MixValues8(top, *bottom, plan.dx, weightY, v),
                               MixValues8(top, *bottom, plan.dx, weightY, v + 8)),
                    plan.values - v);
    }
}

using DoubleRowMixer = void (*)(const ValuePlan&, GatheredRow&, GatheredRow*, double, BYTE*);

// The 256-bit mix reads the byte rows.
__attribute__((target("avx2"))) void MixRowBytes(const ValuePlan& plan, GatheredRow& top,
                                                 GatheredRow* bottom, double dy, BYTE* pOut) {
    MixRowDouble(plan, top, bottom, dy, pOut);
}

// 16 bytes as 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i Widen16(const BYTE* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Every weight a multiple of 1/4 (dx = a / 4, dy = b / 4): every double step is then exact,
// so the mix is T / 16 exactly, with the whole number
//   T = 16 tl + 4 a (tr - tl) + 4 b (bl - tl) + a b k = 4 h_top + b (h_bottom - h_top),
//   h = 4 left + a (right - left),
// which is never negative, and the truncated mix is T >> 4. T <= 16 x 255 fits 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i Horizontal16(const BYTE* pLeft, const BYTE* pRight,
                                                            __m256i a) {
    const __m256i l = Widen16(pLeft);
    const __m256i r = Widen16(pRight);
    return _mm256_add_epi16(_mm256_slli_epi16(l, 2), _mm256_mullo_epi16(_mm256_sub_epi16(r, l), a));
}

__attribute__((target("avx2"))) inline __m128i PackWords(__m256i words) {
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// h of values v ... v + 15 of a row; of a row of pairs, the byte products of each pair with
// (4 - a, a), the same whole number.
__attribute__((target("avx2"))) inline __m256i QuarterHorizontal16(const ValuePlan& plan,
                                                                   const GatheredRow& row, int v) {
    if (row.paired) {
        return _mm256_maddubs_epi16(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(row.pairs + 2 * v)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.quarterPairWeights + 2 * v)));
    }
    return Horizontal16(row.left + v, row.Right() + v,
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.quarters + v)));
}

__attribute__((target("avx2"))) void MixRowQuarters(const ValuePlan& plan, const GatheredRow& top,
                                                    const GatheredRow* bottom, int b, BYTE* pOut) {
    if (bottom == nullptr) {
        for (int v = 0; v < plan.values; v += 16) {
            const __m256i h = QuarterHorizontal16(plan, top, v);
            StoreValues(pOut + v, PackWords(_mm256_srli_epi16(h, 2)), plan.values - v);
        }
        return;
    }
    if (top.rightIsLeft) {
        // Every column weight 0 (only the left rows are gathered), a = 0: T = 16 tl + 4 b (bl -
        // tl), and T >> 4 = ((4 - b) tl + b bl) >> 2, the floor of the mean of the two bytes where
        // b = 2.
        for (int v = 0; v < plan.values; v += 16) {
            const __m128i tl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top.left + v));
            const __m128i bl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom->left + v));
            __m128i bytes;
            if (b == 2) {
                bytes = FloorAverage(tl, bl);
            } else {
                const __m256i total = _mm256_add_epi16(
                    _mm256_mullo_epi16(_mm256_cvtepu8_epi16(tl), _mm256_set1_epi16(4 - b)),
                    _mm256_mullo_epi16(_mm256_cvtepu8_epi16(bl), _mm256_set1_epi16(b)));
                bytes = PackWords(_mm256_srli_epi16(total, 2));
            }
            StoreValues(pOut + v, bytes, plan.values - v);
        }
        return;
    }
    const __m256i weightY = _mm256_set1_epi16(static_cast<std::int16_t>(b));
    for (int v = 0; v < plan.values; v += 16) {
        const __m256i hTop = QuarterHorizontal16(plan, top, v);
        const __m256i hBottom = QuarterHorizontal16(plan, *bottom, v);
        const __m256i total =
            _mm256_add_epi16(_mm256_slli_epi16(hTop, 2),
                             _mm256_mullo_epi16(_mm256_sub_epi16(hBottom, hTop), weightY));
        StoreValues(pOut + v, PackWords(_mm256_srli_epi16(total, 4)), plan.values - v);
    }
}

// The same, 32 values at a time, with AVX-512 BW.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline __m512i Horizontal32(
    const BYTE* pLeft, const BYTE* pRight, __m512i a) {
    const __m512i l =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pLeft)));
    const __m512i r =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pRight)));
    return _mm512_add_epi16(_mm512_slli_epi16(l, 2), _mm512_mullo_epi16(_mm512_sub_epi16(r, l), a));
}

// Stores the low bytes of 32 words, or of the first count of them.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline void StoreWords32(BYTE* pOut,
                                                                                   __m512i words,
                                                                                   int count) {
    const __m256i bytes = _mm512_maskz_cvtepi16_epi8(0xFFFFFFFF, words);
    if (count >= 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut), bytes);
    } else {
        _mm256_mask_storeu_epi8(pOut, (1u << count) - 1, bytes);
    }
}

__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void MixRowQuarters512(
    const ValuePlan& plan, const GatheredRow& top, const GatheredRow* bottom, int b, BYTE* pOut) {
    const int values = plan.values;
    if (bottom == nullptr) {
        for (int v = 0; v < values; v += 32) {
            const __m512i a = _mm512_loadu_si512(plan.quarters + v);
            const __m512i h = Horizontal32(top.left + v, top.Right() + v, a);
            StoreWords32(pOut + v, _mm512_srli_epi16(h, 2), values - v);
        }
        return;
    }
    const __m512i weightY = _mm512_set1_epi16(static_cast<std::int16_t>(b));
    for (int v = 0; v < values; v += 32) {
        const __m512i a = _mm512_loadu_si512(plan.quarters + v);
        const __m512i hTop = Horizontal32(top.left + v, top.Right() + v, a);
        const __m512i hBottom = Horizontal32(bottom->left + v, bottom->Right() + v, a);
        const __m512i total =
            _mm512_add_epi16(_mm512_slli_epi16(hTop, 2),
                             _mm512_mullo_epi16(_mm512_sub_epi16(hBottom, hTop), weightY));
        StoreWords32(pOut + v, _mm512_srli_epi16(total, 4), values - v);
    }
}

// Every weight 0 or 1/2 (a, b in {0, 2}): T / 16 is then a plain mean of bytes, rounded
// down: tl where a = b = 0, the mean of two bytes where one of a, b is 2, and of four where
// both are. Bytes give 64 values a step. A bit per value marks dx = 1/2.
struct HalfWeights {
    bool all = false;  // every dx of the chunk is 0 or 1/2, and AVX-512 BW is to be used
    std::uint64_t half[kChunkValues / 64 + 1];
};

void PlanHalves(const ColumnChunk& chunk, HalfWeights& halves) {
    halves.all = (ImagingKernelLevel() == CpuLevel::Avx512) && chunk.allWeightsQuarters;
    if (!halves.all) {
        return;
    }
    std::fill(std::begin(halves.half), std::end(halves.half), std::uint64_t{0});
    std::uint64_t bits = 0;  // of the word being filled
    int v = 0;
    for (int n = 0; n < chunk.count; ++n) {
        const double dx = chunk.dx[n];
        halves.all = halves.all && (dx == 0.0 || dx == 0.5);
        const std::uint64_t half = dx == 0.5 ? 1 : 0;
        for (int c = 0; c < 3; ++c, ++v) {
            bits |= half << (v % 64);
            if (v % 64 == 63) {
                halves.half[v / 64] = bits;
                bits = 0;
            }
        }
    }
    halves.half[v / 64] |= bits;
}

// The mean of four bytes rounded down, from a + b = 2x + p, c + d = 2y + q and
// x + y = 2z + r (p, q, r the low bits): (4z + 2r + p + q) >> 2 = z + (r & p & q).
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline __m512i MeanDown4(__m512i a,
                                                                                   __m512i b,
                                                                                   __m512i c,
                                                                                   __m512i d) {
    const __m512i x = AverageDown(a, b);
    const __m512i y = AverageDown(c, d);
    const __m512i carry = _mm512_and_si512(
        _mm512_and_si512(_mm512_xor_si512(a, b), _mm512_xor_si512(c, d)), _mm512_xor_si512(x, y));
    return _mm512_add_epi8(AverageDown(x, y), _mm512_and_si512(carry, _mm512_set1_epi8(1)));
}

// dy = 0 (bottom null) or dy = 1/2.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void MixRowHalves512(
    const HalfWeights& halves, int values, const GatheredRow& top, const GatheredRow* bottom,
    BYTE* pOut) {
    for (int v = 0; v < values; v += 64) {
        const __mmask64 half = halves.half[v / 64];
        const __m512i topLeft = _mm512_loadu_si512(top.left + v);
        const __m512i topRight = _mm512_loadu_si512(top.Right() + v);
        __m512i mixed;
        if (bottom == nullptr) {
            mixed = _mm512_mask_blend_epi8(half, topLeft, AverageDown(topLeft, topRight));
        } else {
            const __m512i bottomLeft = _mm512_loadu_si512(bottom->left + v);
            const __m512i bottomRight = _mm512_loadu_si512(bottom->Right() + v);
            mixed = _mm512_mask_blend_epi8(half, AverageDown(topLeft, bottomLeft),
                                           MeanDown4(topLeft, topRight, bottomLeft, bottomRight));
        }
        if (values - v >= 64) {
            _mm512_storeu_si512(pOut + v, mixed);
        } else {
            _mm512_mask_storeu_epi8(pOut + v, (std::uint64_t{1} << (values - v)) - 1, mixed);
        }
    }
}

// ---- The exact rational mix ----
//
// With dx = a / Dx + ex and dy = b / Dy + ey (|ex|, |ey| < 2^-29: RationalWeight tests 2^-30
// in doubles), the exact mix of the rational weights is v0 = N / D with the whole numbers
//   N = (Dy - b) H_top + b H_bottom,  H = (Dx - a) left + a right = Dx left + a (right - left),
// 0 <= H <= 255 Dx and 0 <= N <= 255 D < 2^15: 16-bit lanes. The double chain of MixChannel
// gives r with |r - v0| < 2^-19:
// - the weights: the mix is bilinear, and its slope along either weight is a convex
//   combination of two neighbour differences, at most 255, so the weight errors move it by
//   less than 255 (|ex| + |ey|) < 2^-20;
// - the roundings: the six operations round values below 2^11 each, by at most 2^-43 each,
//   and the later steps do not magnify an earlier error (the factors are dx, dy < 1), so
//   together less than 2^-40.
// Where N mod D != 0, v0 lies at least 1 / D >= 2^-7 from both whole numbers around it, so
// r lies strictly between them and inside 0 ... 255: the truncated r is N div D.
//
// Where N mod D = 0 (a whole v0 = q), r may lie just below q and give q - 1; for q = 0 the
// truncation gives 0 all the same. Otherwise the weight errors, against the roundings,
// decide. With e = tr - tl, d = bl - tl, k = tl + br - tr - bl and m = q - tl, the exact mix
// of the double weights exceeds v0 by
//   E = ex (e + k b / Dy) + ey (d + k a / Dx) + k ex ey = ex SX / Dy + ey SY / Dx + k ex ey,
//   SX = (Dy - b) e_top + b e_bottom,  SY = H_bottom - H_top,  e_bottom = br - bl,
// with |SX| <= 255 Dy, |SY| <= 255 Dx (both below 2^15) and |k ex ey| < 2^-49. MixChannel
// rounds k dy (below 2^9 in magnitude, by at most h1 = 2^-45; below 2^8 where 510 dy < 256,
// by at most h1 = 2^-46), k dy + e and d dy (below 2^8: by at most 2^-46 each) and the
// product of k dy + e with dx (by at most h3 = 2^-46, and h3 = 0 where dx is a power of
// two); the first two errors are then multiplied by dx: the sum
// t = fl ((k dy + e) dx) + fl (d dy) is m + E + p with |p| <= P = (h1 + 2^-46) dx + h3 + 2^-46,
// and r = fl (fl (t) + tl). Rounding is monotonic and m, q are doubles, so
// - E >= P gives t >= m, fl (t) >= m and r >= q: the value is q;
// - E < -(P + 2^-45) gives fl (t) <= t + 2^-46 < m - 2^-46, so fl (t) + tl lies below q by
//   more than half the spacing of the doubles below q (at most 2^-45 for q <= 255): r < q,
//   and the value is q - 1.
// Where one product alone is rounded, E = e ex >= 0 gives q exactly (e dx >= m, then as
// above), and E < -2 2^-46 gives q - 1 (fl (e dx) <= e dx + 2^-46 < m - 2^-46):
// - dy = 0 exactly (no bottom row; b = 0, ey = 0): the chain is fl (fl (e dx) + tl);
// - dx = 0 exactly (a = 0, ex = 0; k dy + e is multiplied by 0): the chain is
//   fl (fl (d dy) + tl), E = d ey, and likewise with d, ey for e, ex.
// E is estimated in 16-bit lanes at a scale S = 2^s: per value c = round (2^(s + 15) f / D)
// with f = fl (dx Dx - a) (one rounding of Dx ex: c lies within 1/2 + 2^-37 of
// 2^15 S ex / Dy), and per row the same of fl (dy Dy - b) for 2^15 S ey / Dx; s is the largest
// up to kMaxErrorShift that keeps every |c| <= 2^15 - 1, so S |ex| < Dy and S |k ex ey| <
// 2^-13. vpmulhrsw rounds SX c / 2^15 to the nearest, within 1/2 + |SX| (1/2 + 2^-37) / 2^15
// of S ex SX / Dy (where c = 0, the product is 0, within |SX| (1/2 + 2^-37) / 2^15), and
// likewise for SY: their saturating sum e lies within slack = (1/2 or 0) + 255 Dy / 2^16 +
// 1/2 + 255 Dx / 2^16 + 2^-12 of S E, or has its sign and a magnitude of at least 2^15 - 1,
// beyond every threshold. So e >= ceil (S P + slack) proves q and
// e <= -ceil (S (P + 2^-45) + slack) proves q - 1; with one product rounded (the other term
// of e is 0) e <= -ceil (S 2^-45 + that term's slack) proves q - 1. The thresholds are
// planned per value, for both h1. The few whole values proven neither way take the double
// chain itself.
constexpr int kMaxErrorShift = 57;  // keeps the thresholds below 2^14

// The least whole number above S margin + slack.
__attribute__((target("avx2,fma"))) inline std::int16_t ErrorThreshold(double scale, double margin,
                                                                       double slack) {
    return static_cast<std::int16_t>(std::floor(margin * scale + slack) + 1.0);
}

// Whether w times a double is a double: w is 0 or a power of two.
inline bool IsPowerOfTwo(double w) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &w, sizeof bits);
    return (bits & ((std::uint64_t{1} << 52) - 1)) == 0;
}

// fl (w denominator - a), w's error against a / denominator scaled by the denominator.
__attribute__((target("avx2,fma"))) inline double ScaledWeightError(double w, int a,
                                                                    int denominator) {
    return std::fma(w, static_cast<double>(denominator), -static_cast<double>(a));
}

// The estimate c of a weight error f = fl (w Dx - a) or fl (w Dy - b).
__attribute__((target("avx2,fma"))) inline std::int16_t ErrorEstimate(double f, int d,
                                                                      double scale) {
    const double c = std::nearbyint(f / d * scale);
    assert(std::fabs(c) <= 32767.0);
    return static_cast<std::int16_t>(c);
}

// The scale and the columns' estimates of the weight errors, for rows whose errors
// fl (dy Dy - b) have magnitudes up to rowError.
__attribute__((target("avx2,fma"))) void PlanWeightErrors(const RationalMix& mix, double rowError,
                                                          ValuePlan& plan) {
    double largest = rowError;
    for (int v = 0; v < plan.values; v += 3) {
        largest =
            std::max(largest, std::fabs(ScaledWeightError(plan.dx[v], plan.weights[v], mix.dx)));
    }
    int s = kMaxErrorShift;
    if (largest > 0.0) {
        int exponent = 0;
        std::frexp(largest / mix.d, &exponent);
        s = std::min(-exponent, kMaxErrorShift);
        if (std::nearbyint(largest / mix.d * std::ldexp(1.0, s + 15)) > 32767.0) {
            --s;
        }
    }
    plan.errorScale = std::ldexp(1.0, s + 15);
    const double scale = std::ldexp(1.0, s);
    // The slack of the row's term and of the column's without its own rounding.
    const double rowSlack = 0.5 + 255.0 * mix.dx / 65536.0 + 0x1p-20;
    const double columnSlack = 255.0 * mix.dy / 65536.0 + 0x1p-20;
    plan.provesBelowOnce =
        static_cast<std::int16_t>(-ErrorThreshold(scale, 0x1p-45, 0.5 + columnSlack));
    for (int v = 0; v < plan.values; v += 3) {
        const double dx = plan.dx[v];
        const std::int16_t c =
            ErrorEstimate(ScaledWeightError(dx, plan.weights[v], mix.dx), mix.d, plan.errorScale);
        std::int16_t whole[2];
        std::int16_t below[2];
        if (dx == 0.0) {
            // One product rounded: E > 0 proves q (E >= 0 would), E < -2^-45 proves q - 1.
            for (int h = 0; h < 2; ++h) {
                whole[h] = ErrorThreshold(scale, 0.0, rowSlack);
                below[h] = static_cast<std::int16_t>(-ErrorThreshold(scale, 0x1p-45, rowSlack));
            }
        } else {
            const double h3 = IsPowerOfTwo(dx) ? 0.0 : 0x1p-46;
            const double slack = rowSlack + columnSlack + (c != 0 ? 0.5 : 0.0) + 0x1p-13;
            for (int h = 0; h < 2; ++h) {
                const double margin = ((h == 0 ? 0x1p-46 : 0x1p-45) + 0x1p-46) * dx + h3 + 0x1p-46;
                whole[h] = ErrorThreshold(scale, margin, slack);
                below[h] =
                    static_cast<std::int16_t>(-ErrorThreshold(scale, margin + 0x1p-45, slack));
            }
        }
        for (int channel = v; channel < v + 3; ++channel) {
            plan.weightErrors[channel] = c;
            for (int h = 0; h < 2; ++h) {
                plan.provesWhole[h][channel] = whole[h];
                plan.provesBelow[h][channel] = below[h];
            }
        }
    }
    for (int v = plan.values; v < plan.values + kPadding; ++v) {
        plan.weightErrors[v] = 0;
        for (int h = 0; h < 2; ++h) {
            plan.provesWhole[h][v] = 0;
            plan.provesBelow[h][v] = 0;
        }
    }
}

// The estimate of a row weight's error for the mix (see PlanWeightErrors), 0 for a row
// without a lower neighbour or a rational weight.
__attribute__((target("avx2,fma"))) std::int16_t RowErrorEstimate(const RowPlan& row, int b,
                                                                  const RationalMix& mix,
                                                                  const ValuePlan& plan) {
    return row.inside && b >= 0
               ? ErrorEstimate(ScaledWeightError(row.dy, b, mix.dy), mix.d, plan.errorScale)
               : 0;
}

// Of the rows [first, end) that have a lower neighbour: the largest |fl (dy Dy - b)| of those
// with a rational weight b / Dy, and whether every one has such a weight.
struct RowErrors {
    double largest = 0.0;
    bool allRational = false;
};

__attribute__((target("avx2,fma"))) RowErrors PlanRowErrors(const RationalMix& mix, double m4,
                                                            int sourceHeight, int first, int end) {
    RowErrors errors{0.0, true};
    for (int i = first; i < end; ++i) {
        const RowPlan row = PlanRow(i, m4, sourceHeight);
        if (!row.inside) {
            break;
        }
        const int b = RationalWeight(row.dy, mix.dy);
        if (b >= 0) {
            errors.largest =
                std::max(errors.largest, std::fabs(ScaledWeightError(row.dy, b, mix.dy)));
        } else {
            errors.allRational = false;
        }
    }
    return errors;
}

// Whether every row of [first, end) that has a lower neighbour has a weight dy that is a whole
// multiple of 1/4.
bool AllRowsQuarters(double m4, int sourceHeight, int first, int end) {
    for (int i = first; i < end; ++i) {
        const RowPlan row = PlanRow(i, m4, sourceHeight);
        if (!row.inside) {
            break;
        }
        if (4 * row.dy != std::floor(4 * row.dy)) {
            return false;
        }
    }
    return true;
}

// The two widths of the rational mix's kernels, as tags that choose between overloads:
// 512-bit ones with AVX-512 BW, 256-bit ones with AVX2 alone.
struct Width512 {};
struct Width256 {};

// H and right - left for a gathered row, 32 values at a time over whole steps, as the mix
// reads them: the padding's zero bytes and weights give zeros.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void MakeHorizontal(
    Width512, const ValuePlan& plan, const RationalMix& mix, GatheredRow& row) {
    if (row.hasHorizontal) {
        return;
    }
    const __m512i denominator = _mm512_set1_epi16(static_cast<std::int16_t>(mix.dx));
    const BYTE* pLeft = row.left;
    const BYTE* pRight = row.Right();
    const int values = plan.values;
    for (int v = 0; v < values; v += 32) {
        const __m512i l =
            _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pLeft + v)));
        const __m512i r =
            _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pRight + v)));
        const __m512i slope = _mm512_sub_epi16(r, l);
        const __m512i a = _mm512_loadu_si512(plan.weights + v);
        _mm512_store_si512(row.slope + v, slope);
        _mm512_store_si512(row.horizontal + v, _mm512_add_epi16(_mm512_mullo_epi16(l, denominator),
                                                                _mm512_mullo_epi16(slope, a)));
    }
    row.hasHorizontal = true;
}

// MixChannel's steps for the listed values. Each result lies within 2^-19 of a whole number
// in 0 ... 255, so truncation alone gives ClampToByte.
// A value's neighbours lie at stride times its index: 1 in the left and right rows, 2 in
// the pairs.
inline void MixListedValues(const ValuePlan& plan, const GatheredRow& top,
                            const GatheredRow* bottom, double dy, const std::int32_t* listed,
                            int count, BYTE* pOut) {
    const int stride = top.paired ? 2 : 1;
    const BYTE* pTopLeft = top.paired ? top.pairs : top.left;
    const BYTE* pTopRight = top.paired ? top.pairs + 1 : top.Right();
    // Without a bottom row dy is 0: the lower terms are then signed zeros that change no bit,
    // as for a bottom row equal to the top one.
    const BYTE* pBottomLeft = pTopLeft;
    const BYTE* pBottomRight = pTopRight;
    if (bottom != nullptr) {
        assert(bottom->paired == top.paired);
        pBottomLeft = bottom->paired ? bottom->pairs : bottom->left;
        pBottomRight = bottom->paired ? bottom->pairs + 1 : bottom->Right();
    }
    for (int w = 0; w < count; ++w) {
        const int at = stride * listed[w];
        const int tl = pTopLeft[at];
        if (tl == pTopRight[at] && tl == pBottomLeft[at] && tl == pBottomRight[at]) {
            pOut[listed[w]] = static_cast<BYTE>(tl);  // every difference 0: the chain gives tl
            continue;
        }
        const double t =
            MixValue(tl, pTopRight[at], pBottomLeft[at], pBottomRight[at], plan.dx[listed[w]], dy);
        pOut[listed[w]] = static_cast<BYTE>(static_cast<int>(t));
    }
}

// One destination row from the rows' H with the row weight b / Dy (bottom is null where
// dy = 0, and then b = 0), 32 values at a time: N div D, less one where the weight errors
// prove the double chain below a whole v0, and the chain itself where nothing is proven.
// The steps with such values are noted without a branch and listed value by value at the
// end, as they are few and their places unpredictable.
//
// Where no other destination row reads the same source rows (rows scaled by 2 or more), H and
// the slopes are not stored: the terms are made from the gathered bytes in the step itself,
// the vertical mix first. With V = (Dy - b) top + b bottom = Dy top + b W, W = bottom - top,
// for the left and the right neighbours,
//   N = Dx V_left + a (V_right - V_left),  SX = V_right - V_left,
//   SY = Dx W_left + a (W_right - W_left),
// the same whole numbers as above (both sides expand to the same sums of the four bytes), and
// without a bottom row N = Dy H_top, SX = Dy e_top. The 16-bit products of the steps may wrap
// (a (W_right - W_left) reaches 510 Dx), but every operation is exact modulo 2^16 and every
// result lies in the signed 16-bit range, so each result is exact.
//
// Where the rows were gathered as pairs (kFromPairs), H = (Dx - a) left + a right and
// e = right - left are the byte products of each pair with the weights (Dx - a, a) and
// (-1, 1): unsigned bytes times signed bytes, Dx <= 127, and sums within 255 Dx, so no sum
// saturates. They are the stored rows' H and e, and the step goes on as from those, but for
// SX = Dy e_top + b (e_bottom - e_top) = (Dy - b) e_top + b e_bottom, which is the sum of the
// byte products of the top pairs with (-(Dy - b), Dy - b) and of the bottom ones with (-b, b)
// (Dy <= 127, each within 255 Dy).
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline __m512i Widen32(const BYTE* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

template <bool kTwoRows, bool kFromBytes, bool kFromPairs = false>
__attribute__((target("avx2,fma,avx512f,avx512bw,avx512vl"))) void MixRationalSteps(
    Width512, const ValuePlan& plan, const RationalMix& mix, const GatheredRow& top,
    const GatheredRow* bottom, int b, double dy, std::int16_t errorY, BYTE* pOut) {
    const std::int16_t* pBottomH = kTwoRows ? bottom->horizontal : top.horizontal;
    const std::int16_t* pBottomSlope = kTwoRows ? bottom->slope : top.slope;
    const BYTE* pTopRight = top.Right();
    const BYTE* pBottomLeft = kTwoRows ? bottom->left : top.left;
    const BYTE* pBottomRight = kTwoRows ? bottom->Right() : top.Right();
    const __m512i columnDenominator = _mm512_set1_epi16(static_cast<std::int16_t>(mix.dx));
    const __m512i rowDenominator = _mm512_set1_epi16(static_cast<std::int16_t>(mix.dy));
    const __m512i weightY = _mm512_set1_epi16(static_cast<std::int16_t>(b));
    // For pairs: the byte weights (-(Dy - b), Dy - b) and (-b, b) of the rows' slopes.
    const int topSlope = mix.dy - b;
    const __m512i topSlopeWeights = _mm512_set1_epi16(SlopeWeights(topSlope));
    const __m512i bottomSlopeWeights = _mm512_set1_epi16(SlopeWeights(b));
    const __m512i denominator = _mm512_set1_epi16(static_cast<std::int16_t>(mix.d));
    const __m512i magic = _mm512_set1_epi16(static_cast<std::int16_t>(mix.magic));
    const __m128i shift = _mm_cvtsi32_si128(mix.shift);
    const __m512i one = _mm512_set1_epi16(1);
    const __m512i rowError = _mm512_set1_epi16(kTwoRows ? errorY : 0);
    // e >= provesWhole proves q, e <= provesBelow proves q - 1.
    const int h = 510.0 * dy < 256.0 ? 0 : 1;
    const std::int16_t* pProvesWhole = plan.provesWhole[h];
    const std::int16_t* pProvesBelow = plan.provesBelow[h];
    const __m512i provesBelowOnce = _mm512_set1_epi16(plan.provesBelowOnce);
    std::int32_t openSteps[kChunkValues / 32 + 1];
    std::uint32_t openLanes[kChunkValues / 32 + 1];
    int openCount = 0;
    const int values = plan.values;
    for (int v = 0; v < values; v += 32) {
        __m512i n;
        __m512i sx;
        __m512i sy;
        __m512i eTop;
        if constexpr (kFromPairs) {
            // H = (Dx - a) left + a right and e = right - left, of each row's pairs.
            const __m512i pairWeights = _mm512_load_si512(plan.pairWeights + 2 * v);
            const __m512i slopeWeights = _mm512_set1_epi16(SlopeWeights(1));
            const __m512i pairTop = _mm512_load_si512(top.pairs + 2 * v);
            const __m512i hTop = _mm512_maddubs_epi16(pairTop, pairWeights);
            if constexpr (kTwoRows) {
                const __m512i pairBottom = _mm512_load_si512(bottom->pairs + 2 * v);
                const __m512i hBottom = _mm512_maddubs_epi16(pairBottom, pairWeights);
                sy = _mm512_sub_epi16(hBottom, hTop);
                n = _mm512_add_epi16(_mm512_mullo_epi16(hTop, rowDenominator),
                                     _mm512_mullo_epi16(sy, weightY));
                // SX = (Dy - b) (tr - tl) + b (br - bl), two byte products a row.
                sx = _mm512_add_epi16(_mm512_maddubs_epi16(pairTop, topSlopeWeights),
                                      _mm512_maddubs_epi16(pairBottom, bottomSlopeWeights));
                eTop = _mm512_setzero_si512();  // read only where dy = 0
            } else {
                eTop = _mm512_maddubs_epi16(pairTop, slopeWeights);
                n = _mm512_mullo_epi16(hTop, rowDenominator);
                sx = _mm512_mullo_epi16(eTop, rowDenominator);
                sy = _mm512_setzero_si512();
            }
        } else if constexpr (kFromBytes) {
            const __m512i a = _mm512_loadu_si512(plan.weights + v);
            const __m512i tl = Widen32(top.left + v);
            const __m512i tr = Widen32(pTopRight + v);
            eTop = _mm512_sub_epi16(tr, tl);
            if constexpr (kTwoRows) {
                const __m512i wLeft = _mm512_sub_epi16(Widen32(pBottomLeft + v), tl);
                const __m512i wRight = _mm512_sub_epi16(Widen32(pBottomRight + v), tr);
                const __m512i vLeft = _mm512_add_epi16(_mm512_mullo_epi16(tl, rowDenominator),
                                                       _mm512_mullo_epi16(wLeft, weightY));
                const __m512i vRight = _mm512_add_epi16(_mm512_mullo_epi16(tr, rowDenominator),
                                                        _mm512_mullo_epi16(wRight, weightY));
                sx = _mm512_sub_epi16(vRight, vLeft);
                n = _mm512_add_epi16(_mm512_mullo_epi16(vLeft, columnDenominator),
                                     _mm512_mullo_epi16(sx, a));
                sy = _mm512_add_epi16(_mm512_mullo_epi16(wLeft, columnDenominator),
                                      _mm512_mullo_epi16(_mm512_sub_epi16(wRight, wLeft), a));
            } else {
                const __m512i hTop = _mm512_add_epi16(_mm512_mullo_epi16(tl, columnDenominator),
                                                      _mm512_mullo_epi16(eTop, a));
                n = _mm512_mullo_epi16(hTop, rowDenominator);
                sx = _mm512_mullo_epi16(eTop, rowDenominator);
                sy = _mm512_setzero_si512();
            }
        } else {
            const __m512i hTop = _mm512_load_si512(top.horizontal + v);
            const __m512i hBottom = _mm512_load_si512(pBottomH + v);
            eTop = _mm512_load_si512(top.slope + v);
            const __m512i eBottom = _mm512_load_si512(pBottomSlope + v);
            sy = _mm512_sub_epi16(hBottom, hTop);
            n = _mm512_add_epi16(_mm512_mullo_epi16(hTop, rowDenominator),
                                 _mm512_mullo_epi16(sy, weightY));
            sx = _mm512_add_epi16(_mm512_mullo_epi16(eTop, rowDenominator),
                                  _mm512_mullo_epi16(_mm512_sub_epi16(eBottom, eTop), weightY));
        }
        const __m512i q = _mm512_srl_epi16(_mm512_mulhi_epu16(n, magic), shift);
        // Where q = 0 both results are 0: the subtraction below saturates there.
        const std::uint32_t whole = _mm512_cmpeq_epi16_mask(n, _mm512_mullo_epi16(q, denominator));
        __m512i error = _mm512_mulhrs_epi16(sx, _mm512_load_si512(plan.weightErrors + v));
        std::uint32_t below = 0;
        std::uint32_t open = 0;
        if (kTwoRows) {
            error = _mm512_adds_epi16(error, _mm512_mulhrs_epi16(sy, rowError));
            below = whole & _mm512_cmple_epi16_mask(error, _mm512_load_si512(pProvesBelow + v));
            open = whole & ~below &
                   _mm512_cmplt_epi16_mask(error, _mm512_load_si512(pProvesWhole + v));
        } else {
            below = whole & _mm512_cmple_epi16_mask(error, provesBelowOnce);
            // e ex >= 0 proves q exactly.
            const std::uint32_t rising = _mm512_cmpgt_epi16_mask(eTop, _mm512_setzero_si512());
            const std::uint32_t falling = _mm512_cmplt_epi16_mask(eTop, _mm512_setzero_si512());
            open = whole & ~below &
                   ((falling & plan.weightsAbove[v / 32]) | (rising & plan.weightsBelow[v / 32]));
        }
        const __m256i bytes =
            _mm512_maskz_cvtepi16_epi8(0xFFFFFFFF, _mm512_mask_subs_epu16(q, below, q, one));
        const int count = values - v;
        if (count >= 32) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + v), bytes);
        } else {
            const std::uint32_t valid = (1u << count) - 1;
            _mm256_mask_storeu_epi8(pOut + v, valid, bytes);
            open &= valid;  // the padding's values are no pixels
        }
        openSteps[openCount] = v;
        openLanes[openCount] = open;
        openCount += open != 0 ? 1 : 0;
    }
    alignas(64) std::int32_t listed[kChunkValues + 32];
    int listedCount = 0;
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int k = 0; k < openCount; ++k) {
        const std::uint32_t open = openLanes[k];
        const __m512i first = _mm512_add_epi32(lanes, _mm512_set1_epi32(openSteps[k]));
        _mm512_storeu_si512(listed + listedCount,
                            _mm512_maskz_compress_epi32(static_cast<__mmask16>(open), first));
        listedCount += __builtin_popcount(open & 0xFFFF);
        _mm512_storeu_si512(
            listed + listedCount,
            _mm512_maskz_compress_epi32(static_cast<__mmask16>(open >> 16),
                                        _mm512_add_epi32(first, _mm512_set1_epi32(16))));
        listedCount += __builtin_popcount(open >> 16);
    }
    MixListedValues(plan, top, kTwoRows ? bottom : nullptr, dy, listed, listedCount, pOut);
}

__attribute__((target("avx2"))) inline __m256i LoadWords(const std::int16_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// The same mix, 16 values a step, where the processor lacks AVX-512 BW: the same whole
// numbers in the same 16-bit lanes (the steps above hold lane by lane), with the lane tests
// kept as vectors of all-ones lanes and the listed values found from their byte masks.
__attribute__((target("avx2"))) void MakeHorizontal(Width256, const ValuePlan& plan,
                                                    const RationalMix& mix, GatheredRow& row) {
    if (row.hasHorizontal) {
        return;
    }
    // Whole steps of 32 values, as the mix reads them: the padding gives zeros.
    const int end = (plan.values + 31) / 32 * 32;
    if (row.paired) {
        // H = (Dx - a) left + a right and e = right - left, the byte products of the pairs.
        for (int v = 0; v < end; v += 16) {
            const __m256i pair =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(row.pairs + 2 * v));
            const __m256i weights =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.pairWeights + 2 * v));
            _mm256_store_si256(reinterpret_cast<__m256i*>(row.slope + v),
                               _mm256_maddubs_epi16(pair, _mm256_set1_epi16(SlopeWeights(1))));
            _mm256_store_si256(reinterpret_cast<__m256i*>(row.horizontal + v),
                               _mm256_maddubs_epi16(pair, weights));
        }
        row.hasHorizontal = true;
        return;
    }
    const __m256i denominator = _mm256_set1_epi16(static_cast<std::int16_t>(mix.dx));
    const BYTE* pLeft = row.left;
    const BYTE* pRight = row.Right();
    for (int v = 0; v < end; v += 16) {
        const __m256i l = Widen16(pLeft + v);
        const __m256i slope = _mm256_sub_epi16(Widen16(pRight + v), l);
        const __m256i a = LoadWords(plan.weights + v);
        _mm256_store_si256(reinterpret_cast<__m256i*>(row.slope + v), slope);
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(row.horizontal + v),
            _mm256_add_epi16(_mm256_mullo_epi16(l, denominator), _mm256_mullo_epi16(slope, a)));
    }
    row.hasHorizontal = true;
}

// What every step of a row of the 256-bit mix shares.
struct RationalRow256 {
    const std::int16_t* pBottomH;
    const std::int16_t* pBottomSlope;
    const BYTE* pTopRight;
    const BYTE* pBottomLeft;
    const BYTE* pBottomRight;
    const std::int16_t* pProvesWhole;
    const std::int16_t* pProvesBelow;
    __m256i columnDenominator;
    __m256i rowDenominator;
    __m256i weightY;
    __m256i topSlopeWeights;
    __m256i bottomSlopeWeights;
    __m256i denominator;
    __m256i magic;
    __m128i shift;
    __m256i errorY;
    __m256i provesBelowOnce;
};

// One step of 16 values: words gets N div D, less one where the weight errors prove the
// double chain below a whole v0 (-1 for q = 0, which the saturating pack makes 0 again), and
// open the lanes where nothing is proven.
template <bool kTwoRows, bool kFromBytes, bool kFromPairs>
__attribute__((target("avx2,fma"), always_inline)) inline void RationalStep256(
    const RationalRow256& k, const ValuePlan& plan, const GatheredRow& top,
    const GatheredRow* bottom, int v, __m256i& words, __m256i& open) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i n;
    __m256i sx;
    __m256i sy;
    __m256i eTop;
    if constexpr (kFromPairs) {
        const __m256i pairWeights =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.pairWeights + 2 * v));
        const __m256i pairTop =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(top.pairs + 2 * v));
        const __m256i hTop = _mm256_maddubs_epi16(pairTop, pairWeights);
        if constexpr (kTwoRows) {
            const __m256i pairBottom =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(bottom->pairs + 2 * v));
            const __m256i hBottom = _mm256_maddubs_epi16(pairBottom, pairWeights);
            sy = _mm256_sub_epi16(hBottom, hTop);
            n = _mm256_add_epi16(_mm256_mullo_epi16(hTop, k.rowDenominator),
                                 _mm256_mullo_epi16(sy, k.weightY));
            sx = _mm256_add_epi16(_mm256_maddubs_epi16(pairTop, k.topSlopeWeights),
                                  _mm256_maddubs_epi16(pairBottom, k.bottomSlopeWeights));
            eTop = zero;  // read only where dy = 0
        } else {
            eTop = _mm256_maddubs_epi16(pairTop, _mm256_set1_epi16(SlopeWeights(1)));
            n = _mm256_mullo_epi16(hTop, k.rowDenominator);
            sx = _mm256_mullo_epi16(eTop, k.rowDenominator);
            sy = zero;
        }
    } else if constexpr (kFromBytes) {
        const __m256i a = LoadWords(plan.weights + v);
        const __m256i tl = Widen16(top.left + v);
        const __m256i tr = Widen16(k.pTopRight + v);
        eTop = _mm256_sub_epi16(tr, tl);
        if constexpr (kTwoRows) {
            const __m256i wLeft = _mm256_sub_epi16(Widen16(k.pBottomLeft + v), tl);
            const __m256i wRight = _mm256_sub_epi16(Widen16(k.pBottomRight + v), tr);
            const __m256i vLeft = _mm256_add_epi16(_mm256_mullo_epi16(tl, k.rowDenominator),
                                                   _mm256_mullo_epi16(wLeft, k.weightY));
            const __m256i vRight = _mm256_add_epi16(_mm256_mullo_epi16(tr, k.rowDenominator),
                                                    _mm256_mullo_epi16(wRight, k.weightY));
            sx = _mm256_sub_epi16(vRight, vLeft);
            n = _mm256_add_epi16(_mm256_mullo_epi16(vLeft, k.columnDenominator),
                                 _mm256_mullo_epi16(sx, a));
            sy = _mm256_add_epi16(_mm256_mullo_epi16(wLeft, k.columnDenominator),
                                  _mm256_mullo_epi16(_mm256_sub_epi16(wRight, wLeft), a));
        } else {
            const __m256i hTop = _mm256_add_epi16(_mm256_mullo_epi16(tl, k.columnDenominator),
                                                  _mm256_mullo_epi16(eTop, a));
            n = _mm256_mullo_epi16(hTop, k.rowDenominator);
            sx = _mm256_mullo_epi16(eTop, k.rowDenominator);
            sy = zero;
        }
    } else {
        const __m256i hTop = LoadWords(top.horizontal + v);
        const __m256i hBottom = LoadWords(k.pBottomH + v);
        eTop = LoadWords(top.slope + v);
        const __m256i eBottom = LoadWords(k.pBottomSlope + v);
        sy = _mm256_sub_epi16(hBottom, hTop);
        n = _mm256_add_epi16(_mm256_mullo_epi16(hTop, k.rowDenominator),
                             _mm256_mullo_epi16(sy, k.weightY));
        sx = _mm256_add_epi16(_mm256_mullo_epi16(eTop, k.rowDenominator),
                              _mm256_mullo_epi16(_mm256_sub_epi16(eBottom, eTop), k.weightY));
    }
    const __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(n, k.magic), k.shift);
    const __m256i whole = _mm256_cmpeq_epi16(n, _mm256_mullo_epi16(q, k.denominator));
    __m256i error = _mm256_mulhrs_epi16(sx, LoadWords(plan.weightErrors + v));
    __m256i below;
    if constexpr (kTwoRows) {
        error = _mm256_adds_epi16(error, _mm256_mulhrs_epi16(sy, k.errorY));
        // error <= provesBelow, and error < provesWhole.
        below =
            _mm256_andnot_si256(_mm256_cmpgt_epi16(error, LoadWords(k.pProvesBelow + v)), whole);
        open = _mm256_andnot_si256(
            below,
            _mm256_and_si256(whole, _mm256_cmpgt_epi16(LoadWords(k.pProvesWhole + v), error)));
    } else {
        below = _mm256_andnot_si256(_mm256_cmpgt_epi16(error, k.provesBelowOnce), whole);
        // e ex >= 0 proves q exactly: open where e and the weight's side differ in sign.
        const __m256i signed_ = _mm256_sign_epi16(eTop, LoadWords(plan.weightSides + v));
        open =
            _mm256_andnot_si256(below, _mm256_and_si256(whole, _mm256_cmpgt_epi16(zero, signed_)));
    }
    words = _mm256_add_epi16(q, below);
}

// The byte mask (two bits a lane) of the values of a step whose four neighbours are equal.
// Their double chain is exact: every difference is 0, so every product and sum is a zero
// and the last sum is tl itself, which N div D is too. The weight errors cannot prove that
// (E = 0), and flat parts of a picture (a black stage, a white wall) are common.
template <bool kFromBytes, bool kFromPairs>
__attribute__((target("avx2"))) inline std::uint32_t FlatLanes256(const RationalRow256& k,
                                                                  const GatheredRow& top,
                                                                  const GatheredRow& bottom,
                                                                  int v) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i flat;
    if constexpr (kFromPairs) {
        const __m256i pairTop =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(top.pairs + 2 * v));
        const __m256i pairBottom =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(bottom.pairs + 2 * v));
        const __m256i eTop = _mm256_maddubs_epi16(pairTop, _mm256_set1_epi16(SlopeWeights(1)));
        flat = _mm256_and_si256(_mm256_cmpeq_epi16(pairTop, pairBottom),
                                _mm256_cmpeq_epi16(eTop, zero));
    } else if constexpr (kFromBytes) {
        const __m256i tl = Widen16(top.left + v);
        flat =
            _mm256_and_si256(_mm256_cmpeq_epi16(tl, Widen16(k.pTopRight + v)),
                             _mm256_and_si256(_mm256_cmpeq_epi16(tl, Widen16(k.pBottomLeft + v)),
                                              _mm256_cmpeq_epi16(tl, Widen16(k.pBottomRight + v))));
    } else {
        // No slope in either row, and the same H: bl = tl as well.
        flat = _mm256_and_si256(
            _mm256_cmpeq_epi16(
                _mm256_or_si256(LoadWords(top.slope + v), LoadWords(k.pBottomSlope + v)), zero),
            _mm256_cmpeq_epi16(LoadWords(top.horizontal + v), LoadWords(k.pBottomH + v)));
    }
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(flat));
}

// Two steps a loop, 32 values packed and stored at once; the open lanes of both are noted as
// one 64-bit byte mask (two bits a lane).
template <bool kTwoRows, bool kFromBytes, bool kFromPairs = false>
__attribute__((target("avx2,fma"))) void MixRationalSteps(
    Width256, const ValuePlan& plan, const RationalMix& mix, const GatheredRow& top,
    const GatheredRow* bottom, int b, double dy, std::int16_t errorY, BYTE* pOut) {
    const int topSlope = mix.dy - b;
    const int h = 510.0 * dy < 256.0 ? 0 : 1;
    const RationalRow256 k{
        kTwoRows ? bottom->horizontal : top.horizontal,
        kTwoRows ? bottom->slope : top.slope,
        top.Right(),
        kTwoRows ? bottom->left : top.left,
        kTwoRows ? bottom->Right() : top.Right(),
        plan.provesWhole[h],
        plan.provesBelow[h],
        _mm256_set1_epi16(static_cast<std::int16_t>(mix.dx)),
        _mm256_set1_epi16(static_cast<std::int16_t>(mix.dy)),
        _mm256_set1_epi16(static_cast<std::int16_t>(b)),
        _mm256_set1_epi16(SlopeWeights(topSlope)),
        _mm256_set1_epi16(SlopeWeights(b)),
        _mm256_set1_epi16(static_cast<std::int16_t>(mix.d)),
        _mm256_set1_epi16(static_cast<std::int16_t>(mix.magic)),
        _mm_cvtsi32_si128(mix.shift),
        _mm256_set1_epi16(kTwoRows ? errorY : 0),
        _mm256_set1_epi16(plan.provesBelowOnce),
    };
    std::int32_t openSteps[kChunkValues / 32 + 1];
    std::uint64_t openLanes[kChunkValues / 32 + 1];
    int openCount = 0;
    const int values = plan.values;
    for (int v = 0; v < values; v += 32) {
        __m256i low;
        __m256i lowOpen;
        __m256i high;
        __m256i highOpen;
        RationalStep256<kTwoRows, kFromBytes, kFromPairs>(k, plan, top, bottom, v, low, lowOpen);
        RationalStep256<kTwoRows, kFromBytes, kFromPairs>(k, plan, top, bottom, v + 16, high,
                                                          highOpen);
        // The pack interleaves the halves' 128-bit lanes; the permute puts them in order.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        std::uint64_t lanes =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(lowOpen)) |
            std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(highOpen))} << 32;
        const int count = values - v;
        if (count >= 32) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + v), bytes);
        } else {
            lanes &= (std::uint64_t{1} << (2 * count)) - 1;  // the padding's values are no pixels
            alignas(32) BYTE buffer[32];
            _mm256_store_si256(reinterpret_cast<__m256i*>(buffer), bytes);
            std::memcpy(pOut + v, buffer, static_cast<std::size_t>(count));
        }
        openSteps[openCount] = v;
        openLanes[openCount] = lanes;
        openCount += lanes != 0 ? 1 : 0;
    }
    alignas(64) std::int32_t listed[kChunkValues + 32];
    int listedCount = 0;
    for (int step = 0; step < openCount; ++step) {
        std::uint64_t lanes = openLanes[step];
        if constexpr (kTwoRows) {
            // Taken out here, where the few steps with open values are: everywhere in a flat
            // picture, a tenth of the steps in a varied one.
            const int v = openSteps[step];
            lanes &= ~(std::uint64_t{FlatLanes256<kFromBytes, kFromPairs>(k, top, *bottom, v)} |
                       std::uint64_t{FlatLanes256<kFromBytes, kFromPairs>(k, top, *bottom, v + 16)}
                           << 32);
        }
        for (lanes &= 0x5555555555555555u; lanes != 0; lanes &= lanes - 1) {
            listed[listedCount++] = openSteps[step] + __builtin_ctzll(lanes) / 2;
        }
    }
    MixListedValues(plan, top, kTwoRows ? bottom : nullptr, dy, listed, listedCount, pOut);
}

// sharedRows: other destination rows read the same source rows, so their H and slopes are
// made once and kept.
template <typename Width>
void MixRowRationalOf(const ValuePlan& plan, const RationalMix& mix, GatheredRow& top,
                      GatheredRow* bottom, int b, double dy, std::int16_t errorY, bool sharedRows,
                      BYTE* pOut) {
    if (!sharedRows && top.paired) {
        if (bottom != nullptr) {
            MixRationalSteps<true, true, true>(Width{}, plan, mix, top, bottom, b, dy, errorY,
                                               pOut);
        } else {
            MixRationalSteps<false, true, true>(Width{}, plan, mix, top, nullptr, 0, dy, 0, pOut);
        }
        return;
    }
    if (!sharedRows) {
        if (bottom != nullptr) {
            MixRationalSteps<true, true>(Width{}, plan, mix, top, bottom, b, dy, errorY, pOut);
        } else {
            MixRationalSteps<false, true>(Width{}, plan, mix, top, nullptr, 0, dy, 0, pOut);
        }
        return;
    }
    MakeHorizontal(Width{}, plan, mix, top);
    if (bottom != nullptr) {
        MakeHorizontal(Width{}, plan, mix, *bottom);
        MixRationalSteps<true, false>(Width{}, plan, mix, top, bottom, b, dy, errorY, pOut);
    } else {
        MixRationalSteps<false, false>(Width{}, plan, mix, top, nullptr, 0, dy, 0, pOut);
    }
}

void MixRowRational(const ValuePlan& plan, const RationalMix& mix, GatheredRow& top,
                    GatheredRow* bottom, int b, double dy, std::int16_t errorY, bool sharedRows,
                    BYTE* pOut) {
    if ((ImagingKernelLevel() == CpuLevel::Avx512)) {
        MixRowRationalOf<Width512>(plan, mix, top, bottom, b, dy, errorY, sharedRows, pOut);
    } else {
        MixRowRationalOf<Width256>(plan, mix, top, bottom, b, dy, errorY, sharedRows, pOut);
    }
}

// Asks for the source bytes the next destination row reads while this one is mixed: the rows
// of a large source come from far caches, one short run at a time. Rows gathered by windows
// are asked for by the windows instead, spread over their loads.
void PrefetchRows(const ColumnChunk& chunk, const PictureRows& source, const RowPlan& row) {
    if (!row.inside) {
        return;
    }
    const int first = chunk.srcByte[0];
    const int end = chunk.srcByte[chunk.count - 1] + 6;
    for (int r = row.top; r <= row.top + (row.dy == 0.0 ? 0 : 1); ++r) {
        const BYTE* p = source.GetRow(r);
        for (int at = first; at < end; at += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(p + at), _MM_HINT_T0);
        }
        _mm_prefetch(reinterpret_cast<const char*>(p + end - 1), _MM_HINT_T0);
    }
}

// The first source row after r that destination rows i (row) and i + 1 (next) read, or null:
// the windows ask for its bytes while they gather row r, a fixed distance ahead of the loads
// instead of in one burst.
const BYTE* RowAfter(const PictureRows& source, int r, const RowPlan& row, const RowPlan& next) {
    const int read[] = {row.top, row.dy != 0.0 ? row.top + 1 : -1, next.inside ? next.top : -1,
                        next.inside && next.dy != 0.0 ? next.top + 1 : -1};
    int after = INT_MAX;
    for (const int candidate : read) {
        if (candidate > r && candidate < after) {
            after = candidate;
        }
    }
    return after == INT_MAX ? nullptr : source.GetRow(after);
}

// What a scaling plans for its columns and rows, kept for the next scaling on the same thread
// with the same key: the program scales every frame of a source to the same picture size,
// and planning costs about a sixth of scaling a small source. The plans depend on nothing
// but the key, so a kept plan holds the very values planning again would give. Only a
// destination row of one chunk keeps its plan; wider ones plan every chunk anew.
constexpr int kPlannedRows = 1088;

struct ScalePlan {
    struct Key {
        int sourceWidth = 0;
        int sourceHeight = 0;
        int width = 0;
        int height = 0;
        double m0 = 0.0;
        double m4 = 0.0;
        int first = 0;
        int end = 0;
        CpuLevel level = CpuLevel::Portable;  // the kernels in use
        bool operator==(const Key&) const = default;
    };
    Key key;
    bool kept = false;  // everything below is planned for key
    RationalMix rational;
    RowErrors rowErrors;
    bool allRowsQuarters = false;  // every row with a lower neighbour has dy a multiple of 1/4
    ColumnChunk chunk;
    RunPlan runs;
    // The value plans are made for the first row that mixes gathered rows (where windows
    // copy or halve every row, none does), or with the columns where rows are gathered as
    // pairs.
    bool valuesPlanned = false;
    ValuePlan plan;
    HalfWeights halves;
    // The first destination rows of [first, end): their PlanRow, their RationalWeight (where
    // the rows' weights are usable) and, once the values are planned with rational weights,
    // the estimate of that weight's error. Per row these cost more than a tenth of a small
    // scaling's mix.
    struct PlannedRow {
        RowPlan row;
        int b;
        std::int16_t errorY;
    };
    int plannedRows = 0;
    PlannedRow rows[kPlannedRows];
};

// The thread's kept plan, made at its first scaling; null while memory for it runs out, and
// the scaling then plans in a plan of its own, as if nothing were kept.
ScalePlan* ThreadScalePlan() {
    thread_local std::unique_ptr<ScalePlan> plan;
    if (plan == nullptr) {
        plan.reset(new (std::nothrow) ScalePlan);
    }
    return plan.get();
}

// Scales rows [first, end) with the plan in scale: planned anew unless it was kept for the
// same key, and kept afterwards where one chunk holds the row.
__attribute__((target("avx2"))) void WarpScaleAvx2(const WarpJob& job, int first, int end,
                                                   ScalePlan& scale) {
    const PictureRows& source = *job.source;
    CDib& destination = *job.destination;
    const double m0 = job.m0;
    const double m4 = job.m4;
    const int sw = source.GetWidth();
    const int sh = source.GetHeight();
    const int dw = destination.GetWidth();
    const int dh = destination.GetHeight();
    // With AVX-512, a source row that several destination rows mix in doubles (when rows are
    // scaled by less than 2) is made into doubles once; otherwise the bytes are widened
    // where they are mixed.
    DoubleRowMixer mixDouble = MixRowBytes;
    if ((ImagingKernelLevel() == CpuLevel::Avx512)) {
        mixDouble = m4 < 2.0 ? MixRowValues512 : MixRowDouble512;
    }
    const ScalePlan::Key key{sw, sh, dw, dh, m0, m4, first, end, ImagingKernelLevel()};
    const bool planned = scale.kept && scale.key == key;
    if (!planned) {
        scale.kept = false;
        scale.rational = PlanRational(sw, dw, sh, dh);
        scale.rowErrors =
            scale.rational.usable ? PlanRowErrors(scale.rational, m4, sh, first, end) : RowErrors{};
        scale.allRowsQuarters = AllRowsQuarters(m4, sh, first, end);
        scale.plannedRows = std::min(end - first, kPlannedRows);
        for (int k = 0; k < scale.plannedRows; ++k) {
            const RowPlan row = PlanRow(first + k, m4, sh);
            scale.rows[k] = {
                row, scale.rational.usable ? RationalWeight(row.dy, scale.rational.dy) : -1, 0};
        }
    }
    const RationalMix& rational = scale.rational;
    const RowErrors& rowErrors = scale.rowErrors;
    const bool allRowsQuarters = scale.allRowsQuarters;
    ColumnChunk& chunk = scale.chunk;
    RunPlan& runs = scale.runs;
    ValuePlan& plan = scale.plan;
    HalfWeights& halves = scale.halves;
    const auto planValues = [&] {
        PlanValues(chunk, rational, plan);
        if (plan.rational) {
            PlanWeightErrors(rational, rowErrors.largest, plan);
            for (int k = 0; k < scale.plannedRows; ++k) {
                ScalePlan::PlannedRow& planned = scale.rows[k];
                planned.errorY = RowErrorEstimate(planned.row, planned.b, rational, plan);
            }
        }
        PlanHalves(chunk, halves);
        scale.valuesPlanned = true;
    };
    for (int j0 = 0; j0 < dw; j0 += kChunkColumns) {
        if (!planned) {
            if (!FillColumns(chunk, j0, dw, m0, sw)) {
                break;
            }
            PlanRuns(chunk, runs);
            PlanWindows(chunk, 3 * sw, runs);
            scale.valuesPlanned = false;
            // Where rows are scaled by 2 or more and every row takes the rational mix (no
            // weight is a quarter, every one is rational), the windows gather pairs, from which
            // that mix makes its terms with byte products.
            runs.pairs = false;
            const bool rationalPairs = !chunk.allWeightsQuarters && rowErrors.allRational &&
                                       rational.dx <= kMaxPairDenominator &&
                                       rational.dy <= kMaxPairDenominator;
            if (runs.windows > 0 && m4 >= 2.0 && rationalPairs) {
                planValues();
                runs.pairs = plan.rational;
            } else if (runs.windows == 0 && !(ImagingKernelLevel() == CpuLevel::Avx512) &&
                       !chunk.allWeightsZero && runs.count * kMinAverageRun > chunk.count) {
                // Without AVX-512 BW, columns gathered one by one are gathered as pairs for
                // the rational mix at any scaling (rows that several destination rows read
                // make their H and slopes from the pairs) and for the mix of quarters, where
                // every row takes it.
                if (chunk.allWeightsQuarters) {
                    runs.pairs = allRowsQuarters;
                } else if (rationalPairs) {
                    planValues();
                    runs.pairs = plan.rational;
                }
            }
        } else if (chunk.count == 0) {
            break;
        }
        RowCache rows(chunk, runs, source);
        bool& valuesPlanned = scale.valuesPlanned;
        const auto planRow = [&](int r) {
            return r - first < scale.plannedRows ? scale.rows[r - first].row : PlanRow(r, m4, sh);
        };
        for (int i = first; i < end; ++i) {
            const RowPlan row = planRow(i);
            if (!row.inside) {
                break;  // this row and every later one lack a lower neighbour
            }
            const RowPlan next = i + 1 < end ? planRow(i + 1) : RowPlan{false, 0, 0.0};
            if (runs.windows == 0 && next.inside) {
                PrefetchRows(chunk, source, next);
            }
            // Only the windows ask for rows ahead.
            const auto ahead = [&](int r) {
                return runs.windows > 0 ? RowAfter(source, r, row, next) : nullptr;
            };
            BYTE* pOut = destination.GetRow(i) + 3 * j0;
            if (runs.windows > 0 && chunk.allWeightsZero && row.dy == 0.5) {
                MixHalfColumns(runs, source.GetRow(row.top), source.GetRow(row.top + 1), pOut,
                               ahead(row.top + 1));
                continue;
            }
            if (row.dy == 0.0 && chunk.allWeightsZero) {
                if (runs.windows > 0) {
                    GatherWindows(runs, source.GetRow(row.top), pOut, nullptr, ahead(row.top));
                } else {
                    CopyRowAvx2(chunk, source.GetRow(row.top), pOut);
                }
                continue;
            }
            GatheredRow& top = rows.Get(row.top, nullptr, ahead(row.top));
            GatheredRow* bottom =
                row.dy == 0.0 ? nullptr : &rows.Get(row.top + 1, &top, ahead(row.top + 1));
            if (!valuesPlanned) {
                planValues();
            }
            const double quarters = 4 * row.dy;
            if (chunk.allWeightsQuarters && quarters == std::floor(quarters)) {
                if (halves.all && (quarters == 0.0 || quarters == 2.0)) {
                    MixRowHalves512(halves, plan.values, top, bottom, pOut);
                } else if ((ImagingKernelLevel() == CpuLevel::Avx512)) {
                    MixRowQuarters512(plan, top, bottom, static_cast<int>(quarters), pOut);
                } else {
                    MixRowQuarters(plan, top, bottom, static_cast<int>(quarters), pOut);
                }
                continue;
            }
            const ScalePlan::PlannedRow* pPlanned =
                i - first < scale.plannedRows ? &scale.rows[i - first] : nullptr;
            int b = -1;
            if (plan.rational) {
                b = pPlanned != nullptr ? pPlanned->b : RationalWeight(row.dy, rational.dy);
            }
            if (b >= 0) {
                const std::int16_t errorY = pPlanned != nullptr
                                                ? pPlanned->errorY
                                                : RowErrorEstimate(row, b, rational, plan);
                MixRowRational(plan, rational, top, bottom, b, row.dy, errorY, m4 < 2.0, pOut);
            } else {
                assert(!top.paired);  // every row of pairs has a rational weight
                mixDouble(plan, top, bottom, row.dy, pOut);
            }
        }
    }
    scale.key = key;
    scale.kept = dw <= kChunkColumns;
}

// A thread that cannot get the memory for a kept plan plans on the stack, as if nothing were
// kept. Apart, so that the stack plan costs nothing where the kept one is there.
__attribute__((target("avx2"), noinline)) void WarpScaleAvx2Unkept(const WarpJob& job, int first,
                                                                   int end) {
    ScalePlan unkept;
    WarpScaleAvx2(job, first, end, unkept);
}

void WarpScaleAvx2(const WarpJob& job, int first, int end) {
    if (ScalePlan* const pKept = ThreadScalePlan()) {
        WarpScaleAvx2(job, first, end, *pKept);
    } else {
        WarpScaleAvx2Unkept(job, first, end);
    }
}
#endif

void WarpScale(const PictureRows& source, CDib& destination, double m0, double m4) {
    const WarpJob job{&source, &destination, m0, m4};
    const int rows = destination.GetHeight();
#if VELMORA_X86
    if (ImagingKernelLevel() >= CpuLevel::Avx2) {
        WarpScaleAvx2(job, 0, rows);
        return;
    }
#endif
    WarpScaleScalar(job, 0, rows);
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

namespace {

// Makes the destination width x height, keeping its store when it already has that size;
// false when it still holds no pixels.
bool PrepareDestination(CDib& destination, int width, int height) {
    if (destination.GetWidth() != width || destination.GetHeight() != height ||
        destination.GetSizeImage() == 0 || !destination.HoldsPixels()) {
        destination.Create(width, height);
    }
    return destination.HoldsPixels();
}

// The prepared destination warped with m0 = sw / width, m4 = sh / height, m8 = 1, for a
// source of another size than the target.
void ScaleOnto(const PictureRows& source, CDib& destination, int width, int height) {
    if (!PrepareDestination(destination, width, height)) {
        return;
    }
    const double m0 = static_cast<double>(source.GetWidth()) / width;
    const double m4 = static_cast<double>(source.GetHeight()) / height;
    WarpScale(source, destination, m0, m4);
}

}  // namespace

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
    ScaleOnto(RowsOf(source), destination, width, height);
}

void ResizeBilinear(const PictureRows& source, CDib& destination, int width, int height) {
    if (!source.HoldsPixels() || width <= 0 || height <= 0) {
        return;
    }
    if (source.GetWidth() != width || source.GetHeight() != height) {
        ScaleOnto(source, destination, width, height);
        return;
    }
    if (!PrepareDestination(destination, width, height)) {
        return;
    }
    const auto rowBytes = static_cast<std::size_t>(3 * width);
    for (int i = 0; i < height; ++i) {
        std::memcpy(destination.GetRow(i), source.GetRow(i), rowBytes);
    }
}

// The rows of WarpBilinear with the scaling matrix: destination row i mixes source rows fy and
// fy + 1, y = i m4, as long as fy + 1 lies inside. Where dy = 0 the lower row's terms are
// (bl - tl) 0 and k 0, signed zeros that change no bit of the mix (see the fast scaling warp
// above), so its bytes do not matter and it is not marked for that destination row.
void ResizeSourceRows(int sourceWidth, int sourceHeight, int width, int height,
                      std::vector<BYTE>& rowsRead) {
    rowsRead.assign(static_cast<std::size_t>(std::max(sourceHeight, 0)), 0);
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) {
        return;
    }
    if (sourceWidth == width && sourceHeight == height) {
        std::fill(rowsRead.begin(), rowsRead.end(), BYTE{1});
        return;
    }
    const double m4 = static_cast<double>(sourceHeight) / height;
    for (int i = 0; i < height; ++i) {
        const RowPlan row = PlanRow(i, m4, sourceHeight);
        if (!row.inside) {
            break;
        }
        rowsRead[static_cast<std::size_t>(row.top)] = 1;
        if (row.dy != 0.0) {
            rowsRead[static_cast<std::size_t>(row.top) + 1] = 1;
        }
    }
}
