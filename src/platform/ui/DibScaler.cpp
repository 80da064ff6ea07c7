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

// The row loops are compiled twice, for AVX2 (sixteen 16-bit values at a time) and for the
// baseline (eight), and the loader picks the one the processor runs.
#define VELMORA_ROW_LOOP __attribute__((target_clones("avx2", "default")))

// out[i] = a[i] + (b[i] - a[i]) * w[i] / 256, rounded. The products wrap in 16 bits, but
// each true 256-fold value lies in 0 ... 65280, so the wrapped sum is exact.
VELMORA_ROW_LOOP void InterpolateBytes(const BYTE* __restrict a, const BYTE* __restrict b,
                                       const std::uint16_t* __restrict w, std::size_t values,
                                       BYTE* __restrict out) {
    for (std::size_t i = 0; i < values; ++i) {
        const std::uint16_t low = a[i];
        const std::uint16_t high = b[i];
        const auto sum = static_cast<std::uint16_t>(
            static_cast<std::uint16_t>(low << 8) +
            static_cast<std::uint16_t>(static_cast<std::uint16_t>(high - low) * w[i]));
        out[i] = static_cast<BYTE>((sum + 128u) >> 8);
    }
}

// The two source pixels of each tap, gathered (AVX2 has a gather instruction).
VELMORA_ROW_LOOP void GatherWords(const std::uint32_t* __restrict words,
                                  const std::int32_t* __restrict index,
                                  const std::int32_t* __restrict next, std::size_t count,
                                  std::uint32_t* __restrict first,
                                  std::uint32_t* __restrict second) {
    for (std::size_t d = 0; d < count; ++d) {
        first[d] = words[index[d]];
        second[d] = words[next[d]];
    }
}

// One source row scaled across: four bytes per destination pixel (blue, green, red, and
// 255 for the unused byte). First the two pixels of each tap are gathered as 32-bit words
// (the fourth byte 255), then one loop over the bytes does the arithmetic.
class RowScaler {
public:
    explicit RowScaler(const std::vector<Tap>& taps, int sourceWidth)
        : m_taps(taps), m_sourceWidth(sourceWidth) {
        const std::size_t count = taps.size();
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

    void Scale(const BYTE* row, BYTE* __restrict out) {
        for (int x = 0; x < m_sourceWidth; ++x) {
            m_words[std::size_t(x)] = PixelWord(row, x);
        }
        GatherWords(m_words.data(), m_index.data(), m_next.data(), m_taps.size(), m_first.data(),
                    m_second.data());
        InterpolateBytes(reinterpret_cast<const BYTE*>(m_first.data()),
                         reinterpret_cast<const BYTE*>(m_second.data()), m_weights.data(),
                         4 * m_taps.size(), out);
    }

private:
    // Blue, green, red of pixel x and 255, in memory order. The last pixel of a row is read
    // byte by byte: a word would reach past the row (and, for the store's last row, past
    // the store).
    std::uint32_t PixelWord(const BYTE* row, int x) const {
        static_assert(std::endian::native == std::endian::little, "bytes in memory order");
        const BYTE* p = row + 3 * x;
        if (x + 1 < m_sourceWidth) {
            std::uint32_t word = 0;
            std::memcpy(&word, p, 4);
            return (word & 0x00FFFFFFu) | 0xFF000000u;
        }
        return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
               0xFF000000u;
    }

    const std::vector<Tap>& m_taps;
    int m_sourceWidth;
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
// The same with AVX2: the bytes of both rows interleaved and multiplied by the interleaved
// weights (both below 128, as the signed factor of the instruction must be) and summed in
// one instruction, 32 bytes at a time.
__attribute__((target("avx2"))) void MixRowsAvx2(const BYTE* __restrict upper,
                                                 const BYTE* __restrict lower, std::uint16_t wl,
                                                 std::size_t values, BYTE* __restrict out) {
    const auto wu = static_cast<std::uint16_t>(128 - wl);
    const __m256i weights = _mm256_set1_epi16(static_cast<short>(wu | (wl << 8)));
    const __m256i half = _mm256_set1_epi16(64);
    std::size_t i = 0;
    for (; i + 32 <= values; i += 32) {
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + i));
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + i));
        const __m256i low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(u, l), weights);
        const __m256i high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(u, l), weights);
        const __m256i lowBytes = _mm256_srli_epi16(_mm256_add_epi16(low, half), 7);
        const __m256i highBytes = _mm256_srli_epi16(_mm256_add_epi16(high, half), 7);
        // The unpacks and the pack work within each 128-bit half, so the order comes back.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_packus_epi16(lowBytes, highBytes));
    }
    MixRowsPortable(upper + i, lower + i, wl, values - i, out + i);
}

#endif

void MixRows(const BYTE* upper, const BYTE* lower, unsigned weight, std::size_t values, BYTE* out) {
    const auto wl = static_cast<std::uint16_t>((weight + 1) >> 1);
    if (wl == 0 || wl == 128) {
        std::memcpy(out, wl == 0 ? upper : lower, values);
        return;
    }
#if defined(__x86_64__)
    if (CpuHas(CpuLevel::Avx2)) {
        MixRowsAvx2(upper, lower, wl, values, out);
        return;
    }
#endif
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

void ScaleSmooth(const DibRows& source, const std::vector<Tap>& across,
                 const std::vector<Tap>& down, const ScaleTarget& target) {
    const std::size_t values = std::size_t(target.width) * 4;
    // Each source row is scaled across once, when a destination row first needs it.
    static std::vector<BYTE> rows;
    static std::vector<int> done;
    rows.resize(values * std::size_t(source.height));
    done.assign(std::size_t(source.height), 0);
    RowScaler scaler(across, source.width);
    auto scaledRow = [&](int r) {
        BYTE* scaled = rows.data() + values * std::size_t(r);
        if (!done[r]) {
            scaler.Scale(source.Row(r), scaled);
            done[r] = 1;
        }
        return scaled;
    };
    for (int y = 0; y < target.height; ++y) {
        const Tap& tap = down[y];
        MixRows(scaledRow(tap.index), scaledRow(tap.next), tap.weight, values, LineOf(target, y));
    }
}

}  // namespace

void AfxScaleDib(const DibRows& source, const ScaleTarget& target, bool smooth) {
    AfxScaleDibAt(source, target, smooth, Cpu().level);
}

void AfxScaleDibAt(const DibRows& source, const ScaleTarget& target, bool smooth,
                   CpuLevel /*level*/) {
    assert(source.width > 0 && source.height > 0 && target.width > 0 && target.height > 0);
    static std::vector<Tap> across;
    static std::vector<Tap> down;
    if (smooth) {
        BilinearTaps(source.width, target.width, across);
        BilinearTaps(source.height, target.height, down);
        ScaleSmooth(source, across, down, target);
    } else {
        NearestTaps(source.width, target.width, across);
        NearestTaps(source.height, target.height, down);
        ScaleNearest(source, across, down, target);
    }
}
