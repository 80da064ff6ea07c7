// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/DibScaler.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <vector>

#include "platform/Cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The source position of each destination pixel along one axis: the index and the weight
// (0 ... 255, in 1/256) of the next pixel.
struct Tap {
    int index;
    int next;
    unsigned weight;
};

void NearestTaps(int sourceSize, int destSize, std::vector<Tap>& taps) {
    taps.resize(static_cast<std::size_t>(destSize));
    for (int d = 0; d < destSize; ++d) {
        const std::int64_t s =
            (std::int64_t{2} * d + 1) * sourceSize / (std::int64_t{2} * destSize);
        const int index = static_cast<int>(std::min<std::int64_t>(s, sourceSize - 1));
        taps[d] = Tap{index, index, 0};
    }
}

void BilinearTaps(int sourceSize, int destSize, std::vector<Tap>& taps) {
    taps.resize(static_cast<std::size_t>(destSize));
    for (int d = 0; d < destSize; ++d) {
        // The centre's source position in 1/256 of a pixel, rounded to nearest.
        const std::int64_t numerator = ((std::int64_t{2} * d + 1) * sourceSize - destSize) * 256;
        const std::int64_t denominator = std::int64_t{2} * destSize;
        std::int64_t position =
            numerator >= 0 ? (numerator + destSize) / denominator : 0;  // left edge: pixel 0
        int index = static_cast<int>(position >> 8);
        unsigned weight = static_cast<unsigned>(position & 0xFF);
        if (index >= sourceSize - 1) {
            index = sourceSize - 1;
            weight = 0;
        }
        taps[d] = Tap{index, std::min(index + 1, sourceSize - 1), weight};
    }
}

// The portable row loops, written so that the compiler vectorises them for the baseline.

// out[i] = a[i] + (b[i] - a[i]) * w[i] / 256, rounded. The products wrap in 16 bits, but
// each true 256-fold value lies in 0 ... 65280, so the wrapped sum is exact.
void InterpolateBytes(const BYTE* __restrict a, const BYTE* __restrict b,
                      const std::uint16_t* __restrict w, std::size_t values, BYTE* __restrict out) {
    for (std::size_t i = 0; i < values; ++i) {
        const std::uint16_t low = a[i];
        const std::uint16_t high = b[i];
        const auto sum = static_cast<std::uint16_t>(
            static_cast<std::uint16_t>(low << 8) +
            static_cast<std::uint16_t>(static_cast<std::uint16_t>(high - low) * w[i]));
        out[i] = static_cast<BYTE>((sum + 128u) >> 8);
    }
}

// The two source pixels of each tap, gathered.
void GatherWords(const std::uint32_t* __restrict words, const std::int32_t* __restrict index,
                 const std::int32_t* __restrict next, std::size_t count,
                 std::uint32_t* __restrict first, std::uint32_t* __restrict second) {
    for (std::size_t d = 0; d < count; ++d) {
        first[d] = words[index[d]];
        second[d] = words[next[d]];
    }
}

// Blue, green, red of pixel x of a row sourceWidth pixels wide, and 255, in memory order. The
// last pixel of a row is read byte by byte: a word would reach past the row (and, for the
// store's last row, past the store).
std::uint32_t PixelWord(const BYTE* row, int x, int sourceWidth) {
    static_assert(std::endian::native == std::endian::little, "bytes in memory order");
    const BYTE* p = row + 3 * x;
    if (x + 1 < sourceWidth) {
        std::uint32_t word = 0;
        std::memcpy(&word, p, 4);
        return (word & 0x00FFFFFFu) | 0xFF000000u;
    }
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           0xFF000000u;
}

// One destination pixel of one source row scaled across, byte by byte as the header says.
void AcrossPixel(const BYTE* row, const Tap& tap, BYTE* out) {
    const BYTE* a = row + 3 * tap.index;
    const BYTE* b = row + 3 * tap.next;
    for (int c = 0; c < 3; ++c) {
        const int low = a[c];
        const int high = b[c];
        out[c] =
            static_cast<BYTE>((low * 256 + (high - low) * static_cast<int>(tap.weight) + 128) >> 8);
    }
    out[3] = 255;
}

// One source row scaled across: four bytes per destination pixel (blue, green, red, and 255
// for the unused byte), for the taps it was made for.
//
// Portable: first the source row as one 32-bit word per pixel (the fourth byte 255), then
// the two pixels of each tap gathered, then one loop over the bytes does the arithmetic.
//
// AVX2 (upscaling, and downscaling by less than 4:3): four destination pixels at a time take
// their source pixels from one 16-byte window of the 24-bit row, which a byte shuffle spreads
// into 16-bit values of the tap's first pixel; the same shuffle three bytes on gives the
// second (a weight-0 tap at the right edge reads a byte of the window that counts for
// nothing). a + (b - a) * w / 256 rounded is one rounding high multiply of (b - a) by
// w * 128: ((b - a) * w * 128 + 2^14) >> 15 = floor(((b - a) * w + 128) / 256), and 256 * a
// adds exactly. The windows stop where 16 bytes would reach past the row; the pixels from
// there on are done one by one.
class RowScaler {
public:
    RowScaler(const std::vector<Tap>& taps, int sourceWidth, CpuLevel level)
        : m_taps(taps), m_sourceWidth(sourceWidth) {
        const std::size_t count = taps.size();
#if defined(__x86_64__)
        if (level >= CpuLevel::Avx2) {
            PlanWindows();
        }
#else
        (void)level;
#endif
        if (m_windowPixels >= count) {
            return;
        }
        m_words.resize(std::size_t(sourceWidth));
        m_index.resize(count);
        m_next.resize(count);
        m_first.resize(count);
        m_second.resize(count);
        m_weights.resize(4 * count);
        for (std::size_t d = 0; d < count; ++d) {
            m_index[d] = taps[d].index;
            m_next[d] = taps[d].next;
            for (int c = 0; c < 4; ++c) {
                m_weights[4 * d + c] = static_cast<std::uint16_t>(taps[d].weight);
            }
        }
    }

    // Writes 4 * taps bytes to out, which has room for 32 more.
    void Scale(const BYTE* row, BYTE* __restrict out) {
        const std::size_t count = m_taps.size();
#if defined(__x86_64__)
        if (m_windowPixels > 0) {
            ScaleWindowsAvx2(row, out);
            // The last pixels, one by one, unless enough are left for the gathering pass.
            if (count - m_windowPixels < count / 2) {
                for (std::size_t d = m_windowPixels; d < count; ++d) {
                    AcrossPixel(row, m_taps[d], out + 4 * d);
                }
                return;
            }
        }
#endif
        for (int x = 0; x < m_sourceWidth; ++x) {
            m_words[std::size_t(x)] = PixelWord(row, x, m_sourceWidth);
        }
        GatherWords(m_words.data(), m_index.data(), m_next.data(), count, m_first.data(),
                    m_second.data());
        InterpolateBytes(reinterpret_cast<const BYTE*>(m_first.data()),
                         reinterpret_cast<const BYTE*>(m_second.data()), m_weights.data(),
                         4 * count, out);
    }

private:
#if defined(__x86_64__)
    // The window of each group of four pixels, as long as the groups fit theirs: the shuffle
    // and the weights (w * 128 in each colour's 16-bit value, 0 in the fourth) of each group,
    // in pairs of groups.
    void PlanWindows() {
        const std::size_t count = m_taps.size();
        const std::int64_t rowBytes = std::int64_t{3} * m_sourceWidth;
        std::size_t groups = 0;
        for (; 4 * groups + 4 <= count; ++groups) {
            const int first = m_taps[4 * groups].index;
            bool fits = std::int64_t{3} * first + 16 <= rowBytes;
            for (int k = 0; k < 4 && fits; ++k) {
                fits = m_taps[4 * groups + k].index - first <= 3;  // 3 * 3 + 2 + 3 < 16
            }
            if (!fits) {
                break;
            }
        }
        groups &= ~std::size_t{1};
        m_windowPixels = 4 * groups;
        m_windowStart.resize(groups);
        m_shuffles.resize(32 * groups);
        m_windowWeights.resize(16 * groups);
        for (std::size_t g = 0; g < groups; ++g) {
            const int first = m_taps[4 * g].index;
            m_windowStart[g] = 3 * first;
            for (int k = 0; k < 4; ++k) {
                const Tap& tap = m_taps[4 * g + std::size_t(k)];
                // Pixels 0 and 1 in the low 128 bits, 2 and 3 in the high: 8 bytes each.
                BYTE* shuffle =
                    &m_shuffles[32 * g + 16 * std::size_t(k / 2) + 8 * std::size_t(k % 2)];
                std::int16_t* weight = &m_windowWeights[16 * g + 4 * std::size_t(k)];
                for (int c = 0; c < 4; ++c) {
                    shuffle[2 * c] = c < 3 ? static_cast<BYTE>(3 * (tap.index - first) + c) : 0x80;
                    shuffle[2 * c + 1] = 0x80;
                    weight[c] = c < 3 ? static_cast<std::int16_t>(tap.weight * 128) : 0;
                }
            }
        }
    }

    // Group g's four pixels as 16-bit values.
    __attribute__((target("avx2"))) __m256i WindowGroupAvx2(const BYTE* row, std::size_t g) const {
        const __m256i window = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + m_windowStart[g])));
        const __m256i shuffle =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&m_shuffles[32 * g]));
        const __m256i weight =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&m_windowWeights[16 * g]));
        const __m256i a = _mm256_shuffle_epi8(window, shuffle);
        const __m256i b =
            _mm256_shuffle_epi8(window, _mm256_add_epi8(shuffle, _mm256_set1_epi8(3)));
        return _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, a), weight));
    }

    __attribute__((target("avx2"))) void ScaleWindowsAvx2(const BYTE* row, BYTE* __restrict out) {
        const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
        const std::size_t groups = m_windowPixels / 4;
        for (std::size_t g = 0; g < groups; g += 2) {
            // The pack works within each 128-bit half: pixels 0, 1, 4, 5 | 2, 3, 6, 7, put
            // back in order by the 64-bit permute.
            const __m256i packed =
                _mm256_packus_epi16(WindowGroupAvx2(row, g), WindowGroupAvx2(row, g + 1));
            const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * g),
                                _mm256_or_si256(ordered, opaque));
        }
    }
#endif

    const std::vector<Tap>& m_taps;
    int m_sourceWidth;
    std::size_t m_windowPixels = 0;  // the pixels the AVX2 windows do, from the left
    std::vector<std::int32_t> m_windowStart;
    std::vector<BYTE> m_shuffles;
    std::vector<std::int16_t> m_windowWeights;
    std::vector<std::uint32_t> m_words;  // the source row, one word a pixel
    std::vector<std::int32_t> m_index;
    std::vector<std::int32_t> m_next;
    std::vector<std::uint32_t> m_first;
    std::vector<std::uint32_t> m_second;
    std::vector<std::uint16_t> m_weights;
};

// Two scaled rows mixed down with the weight taken to 1/128: (upper * (128 - w) + lower *
// w) / 128, rounded; in 16 bits, as the sum stays below 2^15.
void MixRowsPortable(const BYTE* __restrict upper, const BYTE* __restrict lower, std::uint16_t wl,
                     std::size_t values, BYTE* __restrict out) {
    const auto wu = static_cast<std::uint16_t>(128 - wl);
    for (std::size_t i = 0; i < values; ++i) {
        const std::uint16_t u = upper[i];
        const std::uint16_t l = lower[i];
        const auto a = static_cast<std::uint16_t>(u * wu);
        const auto b = static_cast<std::uint16_t>(l * wl);
        const auto sum = static_cast<std::uint16_t>(static_cast<std::uint16_t>(a + b) + 64u);
        out[i] = static_cast<BYTE>(sum >> 7);
    }
}

#if defined(__x86_64__)
// 32 bytes of two rows mixed (below).
__attribute__((target("avx2"), always_inline)) inline __m256i MixedAvx2(const BYTE* upper,
                                                                        const BYTE* lower,
                                                                        std::uint16_t wl,
                                                                        __m256i weights) {
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper));
    if (wl == 0) {
        return u;
    }
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower));
    if (wl == 128) {
        return l;
    }
    const __m256i half = _mm256_set1_epi16(64);
    const __m256i low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(u, l), weights);
    const __m256i high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(u, l), weights);
    const __m256i lowBytes = _mm256_srli_epi16(_mm256_add_epi16(low, half), 7);
    const __m256i highBytes = _mm256_srli_epi16(_mm256_add_epi16(high, half), 7);
    // The unpacks and the pack work within each 128-bit half, so the order comes back.
    return _mm256_packus_epi16(lowBytes, highBytes);
}

// The same with AVX2: the bytes of both rows interleaved and multiplied by the interleaved
// weights (both below 128, as the signed factor of the instruction must be) and summed in
// one instruction, 32 bytes at a time. A weight of 0 or 128 copies one row. With stream set
// the 32-byte aligned part of the line is written past the caches (a picture of a large
// screen is written once and read by the display, not by this thread); the caller fences.
__attribute__((target("avx2"))) void MixRowsAvx2(const BYTE* __restrict upper,
                                                 const BYTE* __restrict lower, std::uint16_t wl,
                                                 std::size_t values, BYTE* __restrict out,
                                                 bool stream) {
    const auto wu = static_cast<std::uint16_t>(128 - wl);
    const __m256i weights = _mm256_set1_epi16(static_cast<short>(wu | (wl << 8)));
    std::size_t i = 0;
    if (stream) {
        // Up to the first 32-byte boundary in the ordinary way (the line is 4-byte aligned).
        const std::size_t head = (32 - (reinterpret_cast<std::uintptr_t>(out) & 31)) & 31;
        if (head + 32 <= values) {
            MixRowsPortable(upper, lower, wl, head, out);
            for (i = head; i + 32 <= values; i += 32) {
                _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i),
                                    MixedAvx2(upper + i, lower + i, wl, weights));
            }
        }
    }
    for (; i + 32 <= values; i += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            MixedAvx2(upper + i, lower + i, wl, weights));
    }
    MixRowsPortable(upper + i, lower + i, wl, values - i, out + i);
}

#endif

void MixRows(const BYTE* upper, const BYTE* lower, unsigned weight, std::size_t values, BYTE* out,
             CpuLevel level, bool stream) {
    const auto wl = static_cast<std::uint16_t>((weight + 1) >> 1);
#if defined(__x86_64__)
    if (level >= CpuLevel::Avx2) {
        MixRowsAvx2(upper, lower, wl, values, out, stream);
        return;
    }
#else
    (void)level;
    (void)stream;
#endif
    if (wl == 0 || wl == 128) {
        std::memcpy(out, wl == 0 ? upper : lower, values);
        return;
    }
    MixRowsPortable(upper, lower, wl, values, out);
}

BYTE* LineOf(const ScaleTarget& target, int y) {
    return target.firstLine + target.bytesPerLine * y;
}

void ScaleNearest(const DibRows& source, const std::vector<Tap>& across,
                  const std::vector<Tap>& down, const ScaleTarget& target) {
    int previous = -1;
    for (int y = 0; y < target.height; ++y) {
        BYTE* line = LineOf(target, y);
        const int sourceRow = down[y].index;
        if (sourceRow == previous) {
            std::memcpy(line, LineOf(target, y - 1), std::size_t(target.width) * 4);
            continue;
        }
        const BYTE* row = source.Row(sourceRow);
        for (int x = 0; x < target.width; ++x) {
            const BYTE* p = row + 3 * across[x].index;
            const std::uint32_t pixel = 0xFF000000u | (std::uint32_t{p[2]} << 16) |
                                        (std::uint32_t{p[1]} << 8) | std::uint32_t{p[0]};
            std::memcpy(line + 4 * x, &pixel, 4);
        }
        previous = sourceRow;
    }
}

// A picture at least this large is written past the caches (AVX2 and up).
constexpr std::int64_t STREAM_FROM_BYTES = std::int64_t{8} << 20;

// Down, each destination row mixes the two source rows of its tap, scaled across. Those
// rows are kept in two slots, each scaled when a destination row first needs it: growing,
// consecutive destination rows share their source rows, and each source row is scaled once.
void ScaleSmooth(const DibRows& source, const std::vector<Tap>& across,
                 const std::vector<Tap>& down, const ScaleTarget& target, CpuLevel level) {
    const std::size_t values = std::size_t(target.width) * 4;
    static std::vector<BYTE> rows;
    rows.resize(2 * (values + 32));
    BYTE* slot[2] = {rows.data(), rows.data() + values + 32};
    int held[2] = {-1, -1};  // the source row in each slot
    RowScaler scaler(across, source.width, level);
    const auto scaledRow = [&](int r, int keep) {
        for (int s = 0; s < 2; ++s) {
            if (held[s] == r) {
                return slot[s];
            }
        }
        const int s = held[0] == keep ? 1 : 0;
        scaler.Scale(source.Row(r), slot[s]);
        held[s] = r;
        return slot[s];
    };
    const bool stream =
        std::int64_t{target.height} * static_cast<std::int64_t>(values) >= STREAM_FROM_BYTES;
    for (int y = 0; y < target.height; ++y) {
        const Tap& tap = down[y];
        const BYTE* upper = scaledRow(tap.index, tap.next);
        const BYTE* lower = scaledRow(tap.next, tap.index);
        MixRows(upper, lower, tap.weight, values, LineOf(target, y), level, stream);
    }
#if defined(__x86_64__)
    if (stream && level >= CpuLevel::Avx2) {
        _mm_sfence();  // the streamed lines before whatever reads the picture
    }
#endif
}

}  // namespace

void AfxScaleDib(const DibRows& source, const ScaleTarget& target, bool smooth) {
    AfxScaleDibAt(source, target, smooth, Cpu().level);
}

void AfxScaleDibAt(const DibRows& source, const ScaleTarget& target, bool smooth, CpuLevel level) {
    level = std::min(level, Cpu().level);
    assert(source.width > 0 && source.height > 0 && target.width > 0 && target.height > 0);
    static std::vector<Tap> across;
    static std::vector<Tap> down;
    if (smooth) {
        BilinearTaps(source.width, target.width, across);
        BilinearTaps(source.height, target.height, down);
        ScaleSmooth(source, across, down, target, level);
    } else {
        NearestTaps(source.width, target.width, across);
        NearestTaps(source.height, target.height, down);
        ScaleNearest(source, across, down, target);
    }
}
