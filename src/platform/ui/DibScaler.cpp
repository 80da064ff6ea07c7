#include "platform/ui/DibScaler.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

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

// One source row scaled across: four values per destination pixel (blue, green, red, and
// 255 for the unused byte), each 256 times the interpolated byte. First the two pixels of
// each tap are gathered as 32-bit words (the fourth byte 255), then one loop over the bytes
// does the arithmetic, which the vector unit takes eight at a time. The products wrap in 16
// bits, but each true value lies in 0 ... 65280, so the wrapped sum is exact.
class RowScaler {
public:
    explicit RowScaler(const std::vector<Tap>& taps, int sourceWidth)
        : m_taps(taps), m_sourceWidth(sourceWidth) {
        const std::size_t count = taps.size();
        m_first.resize(count);
        m_second.resize(count);
        m_weights.resize(4 * count);
        for (std::size_t d = 0; d < count; ++d) {
            for (int c = 0; c < 4; ++c) {
                m_weights[4 * d + c] = static_cast<std::uint16_t>(taps[d].weight);
            }
        }
    }

    void Scale(const BYTE* row, std::uint16_t* __restrict out) {
        const std::size_t count = m_taps.size();
        for (std::size_t d = 0; d < count; ++d) {
            m_first[d] = PixelWord(row, m_taps[d].index);
            m_second[d] = PixelWord(row, m_taps[d].next);
        }
        const auto* __restrict a = reinterpret_cast<const BYTE*>(m_first.data());
        const auto* __restrict b = reinterpret_cast<const BYTE*>(m_second.data());
        const std::uint16_t* __restrict w = m_weights.data();
        for (std::size_t i = 0; i < 4 * count; ++i) {
            const std::uint16_t low = a[i];
            const std::uint16_t high = b[i];
            out[i] = static_cast<std::uint16_t>(
                static_cast<std::uint16_t>(low << 8) +
                static_cast<std::uint16_t>(static_cast<std::uint16_t>(high - low) * w[i]));
        }
    }

private:
    // Blue, green, red of pixel x and 255, in memory order. The last pixel of a row is read
    // byte by byte: a word would reach past the row (and, for the store's last row, past
    // the store).
    std::uint32_t PixelWord(const BYTE* row, int x) const {
        const BYTE* p = row + 3 * x;
        std::uint32_t word = 0;
        if (x + 1 < m_sourceWidth) {
            std::memcpy(&word, p, 4);
        } else {
            const BYTE bytes[4] = {p[0], p[1], p[2], 0};
            std::memcpy(&word, bytes, 4);
        }
        const BYTE opaque[4] = {0, 0, 0, 0xFF};
        std::uint32_t top = 0;
        std::memcpy(&top, opaque, 4);
        const BYTE keep[4] = {0xFF, 0xFF, 0xFF, 0};
        std::uint32_t mask = 0;
        std::memcpy(&mask, keep, 4);
        return (word & mask) | top;
    }

    const std::vector<Tap>& m_taps;
    int m_sourceWidth;
    std::vector<std::uint32_t> m_first;
    std::vector<std::uint32_t> m_second;
    std::vector<std::uint16_t> m_weights;
};

// Two scaled rows mixed down with weights in 1/256, all in 16 bits so that the vector unit
// does eight values at a time (the high half of a 16 x 16 product); the truncations cost at
// most one level in 128.
void MixRows(const std::uint16_t* __restrict upper, const std::uint16_t* __restrict lower,
             unsigned weight, std::size_t values, BYTE* __restrict out) {
    if (weight == 0) {
        for (std::size_t i = 0; i < values; ++i) {
            out[i] = static_cast<BYTE>((upper[i] + 128u) >> 8);
        }
        return;
    }
    const std::uint16_t wl = static_cast<std::uint16_t>(weight << 8);
    const std::uint16_t wu = static_cast<std::uint16_t>((256 - weight) << 8);
    for (std::size_t i = 0; i < values; ++i) {
        const auto u = static_cast<std::uint16_t>((std::uint32_t{upper[i]} * wu) >> 16);
        const auto l = static_cast<std::uint16_t>((std::uint32_t{lower[i]} * wl) >> 16);
        out[i] = static_cast<BYTE>((std::uint32_t{u} + l + 128u) >> 8);
    }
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
    static std::vector<std::uint16_t> rows;
    static std::vector<int> done;
    rows.resize(values * std::size_t(source.height));
    done.assign(std::size_t(source.height), 0);
    RowScaler scaler(across, source.width);
    auto scaledRow = [&](int r) {
        std::uint16_t* scaled = rows.data() + values * std::size_t(r);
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
