// SPDX-License-Identifier: GPL-2.0-or-later
// The scaling of StretchDIBits, byte for byte against a literal evaluation of its documented
// arithmetic, at every kernel level the processor offers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/Cpu.h"
#include "platform/ui/DibScaler.h"

namespace {

// A 24-bit store of width x storedHeight pixels with padded rows and bytes that follow no
// pattern, so that a swapped channel, row or tap shows.
struct Store {
    // Size of the whole stored picture; the tests may scale only a part of it.
    int width;
    int storedHeight;
    // Bytes from one stored row to the next, padding included.
    std::int64_t strideBytes;
    std::vector<BYTE> bytes;

    // Rows take three bytes a pixel, padded up to a multiple of four: a width of 5 gives 15 bytes
    // and a stride of 16, a width of 7 gives 21 and 24. The seed alone decides the bytes, so a
    // failing case fails the same way on the next run.
    Store(int w, int h, unsigned seed)
        : width(w), storedHeight(h), strideBytes((std::int64_t{w} * 3 + 3) / 4 * 4) {
        bytes.resize(static_cast<std::size_t>(strideBytes * h));
        std::uint32_t state = seed;
        for (BYTE& b : bytes) {
            // The unsigned multiplication wraps at 32 bits by design. The top byte is taken
            // because the low bits of such a generator repeat after a short period.
            state = state * 1664525u + 1013904223u;
            b = static_cast<BYTE>(state >> 24);
        }
    }
};

// The two source positions that one destination column or row mixes. At the edges both the weight
// and the step to next collapse, so that no position outside the source is ever named.
struct Tap {
    int index;
    int next;
    int weight;  // of next, in 1/256
};

// The destination pixel's centre mapped into the source, in 1/256 rounded to nearest,
// clamped at both edges.
Tap LiteralBilinearTap(int d, int sourceSize, int destSize) {
    // For 5 source and 13 destination pixels, d = 0 gives (5 - 13) / 26, left of the first centre,
    // and d = 1 gives (15 - 13) / 26 = 0.077.
    const double centre = ((2.0 * d + 1) * sourceSize - destSize) / (2.0 * destSize);
    if (centre <= 0) {
        // Leaving here keeps the numerator below positive, which the rounding needs: integer
        // division truncates toward zero, not downward. A source of one pixel has no position 1,
        // so next stays 0.
        return {0, sourceSize > 1 ? 1 : 0, 0};
    }
    // Adding half the divisor before dividing rounds to nearest. With 5 onto 13 and d = 1 it is (2
    // * 256 + 13) / 26 = 20, so index 0 with weight 20.
    const std::int64_t position =
        ((((std::int64_t{2} * d + 1) * sourceSize - destSize) * 256) + destSize) /
        (std::int64_t{2} * destSize);
    int index = static_cast<int>(position / 256);
    int weight = static_cast<int>(position % 256);
    // At the last source pixel there is no neighbour to mix in. With 5 onto 13, d = 12 gives
    // position 1103, index 4, and the result is pixel 4 alone.
    if (index >= sourceSize - 1) {
        return {sourceSize - 1, sourceSize - 1, 0};
    }
    return {index, index + 1, weight};
}

// The source pixel that holds the destination pixel's centre, rounded down: 7 onto 3 picks 1, 3
// and 5. For d below destSize the quotient is already below sourceSize, so the minimum only bounds
// other input.
int LiteralNearest(int d, int sourceSize, int destSize) {
    return static_cast<int>(std::min<std::int64_t>(
        (std::int64_t{2} * d + 1) * sourceSize / (std::int64_t{2} * destSize), sourceSize - 1));
}

// Each destination pixel as the header states it: across, a + (b - a) * w / 256 rounded to a
// byte per source row; down, the weight halved to 1/128 (rounded) and the two rows' bytes
// mixed and rounded.
std::vector<std::uint32_t> LiteralScale(const DibRows& source, int destWidth, int destHeight,
                                        bool smooth) {
    std::vector<std::uint32_t> out(std::size_t(destWidth) * std::size_t(destHeight));
    std::vector<Tap> across;
    std::vector<Tap> down;
    for (int x = 0; x < destWidth; ++x) {
        // Taps for the unsmoothed case fill only index. Their next of 0 is a filler which the
        // loops below don't read when smooth is false.
        across.push_back(smooth ? LiteralBilinearTap(x, source.width, destWidth)
                                : Tap{LiteralNearest(x, source.width, destWidth), 0, 0});
    }
    for (int y = 0; y < destHeight; ++y) {
        down.push_back(smooth ? LiteralBilinearTap(y, source.height, destHeight)
                              : Tap{LiteralNearest(y, source.height, destHeight), 0, 0});
    }
    for (int y = 0; y < destHeight; ++y) {
        const Tap& ty = down[y];
        const BYTE* upper = source.Row(ty.index);
        const BYTE* lower = source.Row(smooth ? ty.next : ty.index);
        // Weight 20 becomes 10 of 128, and 255 becomes 128, which leaves the upper row no share at
        // all.
        const int wl = (ty.weight + 1) / 2;
        for (int x = 0; x < destWidth; ++x) {
            const Tap& tx = across[x];
            // The fourth byte is always 0xFF. Channel c goes to bits 8 * c, so the channels keep
            // the order they have in the source.
            std::uint32_t pixel = 0xFF000000u;
            for (int c = 0; c < 3; ++c) {
                int value = upper[3 * tx.index + c];
                if (smooth) {
                    auto mix = [&](const BYTE* row) {
                        const int a = row[3 * tx.index + c];
                        const int b = row[3 * tx.next + c];
                        // The sum equals a * (256 - w) + b * w + 128, so it can't be negative and
                        // the shift rounds properly. With a = 10, b = 20 and w = 20 it is 2888 >>
                        // 8 = 11.
                        return (a * 256 + (b - a) * tx.weight + 128) >> 8;
                    };
                    // Both rows are already rounded to bytes here. Mixing unrounded values would
                    // differ in some pixels, and the comparison allows no difference. With 11
                    // above, 30 below and wl = 10 it is 1662 >> 7 = 12.
                    value = (mix(upper) * (128 - wl) + mix(lower) * wl + 64) >> 7;
                }
                pixel |= std::uint32_t(value) << (8 * c);
            }
            out[std::size_t(y) * std::size_t(destWidth) + std::size_t(x)] = pixel;
        }
    }
    return out;
}

TEST(DibScaler, EveryKernelLevelGivesTheLiteralArithmeticsBytes) {
    const struct Case {
        const char* name;
        int storeWidth, storeHeight;
        bool bottomUp;
        // The part of the store to scale; its rows and columns must lie within storeWidth and
        // storeHeight.
        int left, top, width, height;
        int destWidth, destHeight;
        int destLeft;  // pixels left of the scaled picture on its lines
    } cases[] = {
        {"5x3 up to 13x7", 5, 3, true, 0, 0, 5, 3, 13, 7, 0},
        {"7x5 down to 3x2", 7, 5, true, 0, 0, 7, 5, 3, 2, 1},
        {"part of a top-down store", 11, 9, false, 2, 3, 6, 5, 17, 11, 3},
        {"one column and one row", 1, 1, true, 0, 0, 1, 1, 9, 4, 0},
        {"33x2 to an odd width", 33, 2, true, 0, 0, 33, 2, 1001, 3, 5},
        {"320x240 on 1920x1080", 320, 240, true, 0, 0, 320, 240, 1440, 1080, 240},
        {"320x240 on 3840x2160", 320, 240, true, 0, 0, 320, 240, 2880, 2160, 480},
        {"1280x960 on 3840x2160", 1280, 960, true, 0, 0, 1280, 960, 2880, 2160, 480},
        {"1280x960 in a small window", 1280, 960, true, 0, 0, 1280, 960, 401, 301, 7},
    };
    // The portable level is tested on every machine, the others only where the processor has them,
    // since their instructions would fault elsewhere.
    std::vector<CpuLevel> levels = {CpuLevel::Portable};
    for (CpuLevel level : {CpuLevel::Sse41, CpuLevel::Avx2, CpuLevel::Avx512}) {
        if (CpuHas(level)) {
            levels.push_back(level);
        }
    }
    for (const Case& c : cases) {
        const Store store(c.storeWidth, c.storeHeight, unsigned(c.destWidth * 31 + c.width));
        // Holds a pointer into the store's bytes, so the store has to live as long as it does.
        const DibRows source{store.bytes.data(),
                             store.strideBytes,
                             store.storedHeight,
                             c.bottomUp,
                             c.left,
                             c.top,
                             c.width,
                             c.height};
        // Two spare words follow the picture on each line, and destLeft words come before it. The
        // first case has 0 + 13 + 2 = 15 words, a stride of 60 bytes.
        const int lineWords = c.destLeft + c.destWidth + 2;
        for (const bool smooth : {true, false}) {
            const std::vector<std::uint32_t> want =
                LiteralScale(source, c.destWidth, c.destHeight, smooth);
            for (CpuLevel level : levels) {
                SCOPED_TRACE(testing::Message() << c.name << (smooth ? " smooth " : " pixels ")
                                                << CpuLevelName(level));
                // Lines wider than the picture, filled with a mark that must stay beside it.
                constexpr std::uint32_t MARK = 0x12345678u;
                // A new buffer for each level, so that no level can pass on pixels another one
                // wrote. The mark's top byte is 0x12 while an expected pixel's is 0xFF, so a pixel
                // left unwritten always shows.
                std::vector<std::uint32_t> lines(std::size_t(lineWords) * c.destHeight, MARK);
                AfxScaleDibAt(source,
                              ScaleTarget{reinterpret_cast<BYTE*>(lines.data() + c.destLeft),
                                          std::int64_t{lineWords} * 4, c.destWidth, c.destHeight},
                              smooth, level);
                int wrong = 0;
                for (int y = 0; y < c.destHeight; ++y) {
                    for (int x = 0; x < lineWords; ++x) {
                        const bool inside = x >= c.destLeft && x < c.destLeft + c.destWidth;
                        const std::uint32_t expected =
                            inside ? want[std::size_t(y) * c.destWidth + (x - c.destLeft)] : MARK;
                        const std::uint32_t got = lines[std::size_t(y) * lineWords + x];
                        // Each mismatch is counted, but only the first three are printed; a wrong
                        // kernel could otherwise print millions of lines. The increment runs only
                        // when the words differ.
                        if (got != expected && wrong++ < 3) {
                            ADD_FAILURE() << "at " << x - c.destLeft << "," << y << ": " << std::hex
                                          << got << " not " << expected;
                        }
                    }
                }
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

}  // namespace
