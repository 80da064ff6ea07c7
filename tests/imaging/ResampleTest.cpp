// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/Resample.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "ImageFixtures.h"
#include "imaging/ResampleReference.h"

namespace {

using Position = std::pair<int, int>;  // (column, row)

Pixel Grey(int v) {
    return {static_cast<BYTE>(v), static_cast<BYTE>(v), static_cast<BYTE>(v)};
}

TEST(InterpolatePixel, MixesEachChannelInTheFixedGrouping) {
    const struct {
        int tl, tr, bl, br;
        double dx, dy;
        int expected;
    } cases[] = {
        {10, 20, 30, 40, 0.5, 0.5, 25},
        {255, 0, 0, 255, 0.5, 0.5, 127},
        {0, 100, 7, 9, 0.25, 0.0, 25},
        {0, 255, 0, 0, 0.5, 0.0, 127},  // 127.5 is truncated
        {200, 0, 0, 0, 0.0, 0.0, 200},
        {200, 0, 100, 0, 0.0, 0.5, 150},
        // From the 352 x 288 resize: column 55 + 2^-47 of a whole row, right neighbour darker.
        {100, 50, 0, 0, std::ldexp(1.0, -47), 0.0, 99},
        {100, 150, 0, 0, std::ldexp(1.0, -47), 0.0, 100},
        // Weights of the 352 x 288 resize where a fused multiply-add would give another level.
        {202, 60, 67, 180, 0.5, 0.80000000000000071, 124},
        {232, 131, 81, 35, 0.30000000000001137, 0.59999999999999432, 121},
        {60, 176, 31, 5, 0.50000000000002842, 0.80000000000000071, 37},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tl << " " << c.tr << " " << c.bl << " " << c.br
                                          << " dx " << c.dx << " dy " << c.dy);
        const Pixel tl = Grey(c.tl), tr = Grey(c.tr), bl = Grey(c.bl), br = Grey(c.br);
        Pixel out{1, 2, 3};
        InterpolatePixel(tl.data(), tr.data(), bl.data(), br.data(), c.dx, c.dy, out.data());
        EXPECT_EQ(out, Grey(c.expected));
    }
}

TEST(InterpolatePixel, ChannelsStayApart) {
    const RGBTRIPLE tl{10, 0, 255}, tr{20, 100, 0}, bl{30, 0, 0}, br{40, 0, 255};
    RGBTRIPLE out{};
    InterpolatePixel(tl, tr, bl, br, 0.5, 0.5, out);
    EXPECT_EQ(out.rgbtBlue, 25);
    EXPECT_EQ(out.rgbtGreen, 25);
    EXPECT_EQ(out.rgbtRed, 127);
}

// Pixels a resize leaves unwritten: the same call into two 320 x 240 destinations whose every
// byte differs; a written pixel gets the same value in both.
std::set<Position> UnwrittenPixels(const CDib& source) {
    CDib a = FilledImage(320, 240, 0);
    CDib b = FilledImage(320, 240, 0);
    FillPattern(a, 1);
    FillPattern(b, 2);
    const auto before = StoreBytes(a);
    ResizeBilinear(source, a, 320, 240);
    ResizeBilinear(source, b, 320, 240);
    std::set<Position> unwritten;
    for (int i = 0; i < 240; ++i) {
        for (int j = 0; j < 320; ++j) {
            if (PixelAt(a, j, i) != PixelAt(b, j, i)) {
                unwritten.insert({j, i});
                const std::size_t at = (239 - i) * 960 + 3 * j;
                EXPECT_EQ(PixelAt(a, j, i), (Pixel{before[at], before[at + 1], before[at + 2]}));
            }
        }
    }
    return unwritten;
}

TEST(ResizeBilinear, WritesExactlyThePixelsWithFourSourceNeighbours) {
    const struct {
        int width, height, firstUnwrittenColumn, firstUnwrittenRow;
    } cases[] = {
        {640, 480, 320, 240}, {720, 480, 320, 240}, {352, 288, 320, 240}, {321, 241, 320, 240},
        {176, 144, 319, 239}, {160, 120, 318, 238}, {80, 60, 316, 236},   {320, 180, 319, 239},
        {320, 241, 319, 240}, {400, 240, 320, 239},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        std::set<Position> expected;
        for (int i = 0; i < 240; ++i) {
            for (int j = 0; j < 320; ++j) {
                if (j >= c.firstUnwrittenColumn || i >= c.firstUnwrittenRow) {
                    expected.insert({j, i});
                }
            }
        }
        EXPECT_EQ(UnwrittenPixels(RandomImage(c.width, c.height, 7)), expected);
    }
}

TEST(ResizeBilinear, HalvingCopiesEveryOtherPixel) {
    const CDib source = RandomImage(640, 480, 8);
    CDib destination;
    ResizeBilinear(source, destination, 320, 240);
    ASSERT_EQ(destination.GetWidth(), 320);
    ASSERT_EQ(destination.GetHeight(), 240);
    for (int i = 0; i < 240; ++i) {
        for (int j = 0; j < 320; ++j) {
            ASSERT_EQ(PixelAt(destination, j, i), PixelAt(source, 2 * j, 2 * i)) << j << "," << i;
        }
    }
}

TEST(ResizeBilinear, SourceOfTargetSizeIsAssigned) {
    CDib source = RandomImage(320, 240, 9);
    source.GetBitmapInfo()->bmiHeader.biXPelsPerMeter = 3780;
    for (CDib destination : {CDib(), FilledImage(320, 240, 1), FilledImage(5, 3, 1)}) {
        ResizeBilinear(source, destination, 320, 240);
        EXPECT_EQ(HeaderBytes(destination), HeaderBytes(source));
        EXPECT_EQ(StoreBytes(destination), StoreBytes(source));
    }
    const auto pixels = StoreBytes(source);
    ResizeBilinear(source, source, 320, 240);
    EXPECT_EQ(StoreBytes(source), pixels);
}

TEST(ResizeBilinear, KnownMixesOfTheScalingRatios) {
    // 720 x 480: m0 = 2.25; destination (1, 0) is source column 2.25 of row 0.
    CDib wide = FilledImage(720, 480, 0);
    SetPixel(wide, 3, 0, Grey(100));
    // 160 x 120: destination (1, 0) is source column 0.5.
    CDib small = FilledImage(160, 120, 0);
    SetPixel(small, 1, 0, Grey(255));
    // 352 x 288: m0 is slightly above 1.1, so column 50 samples just right of source column 55.
    CDib cif = FilledImage(352, 288, 0);
    SetPixel(cif, 55, 0, Grey(100));
    SetPixel(cif, 56, 0, Grey(50));
    CDib cifBrighter = cif;
    SetPixel(cifBrighter, 56, 0, Grey(150));

    const struct {
        const char* name;
        const CDib& source;
        Position at;
        int expected;
    } cases[] = {{"720x480", wide, {1, 0}, 25},
                 {"160x120", small, {1, 0}, 127},
                 {"352x288 darker right", cif, {50, 0}, 99},
                 {"352x288 brighter right", cifBrighter, {50, 0}, 100}};
    for (const auto& c : cases) {
        CDib destination;
        ResizeBilinear(c.source, destination, 320, 240);
        EXPECT_EQ(PixelAt(destination, c.at.first, c.at.second), Grey(c.expected)) << c.name;
    }
}

struct Size {
    int width, height;
};

struct ComparisonCase {
    Size size;
    std::uint32_t seed;
    Kernels kernels;
};

// Two random pictures of every size, through the widest and the 256-bit vector kernels and
// the portable ones.
template <std::size_t N>
std::vector<ComparisonCase> Cases(const Size (&sizes)[N]) {
    std::vector<ComparisonCase> cases;
    for (const Size& s : sizes) {
        for (std::uint32_t seed : {1u, 2u}) {
            for (Kernels kernels : {Kernels::Widest, Kernels::Avx2, Kernels::Portable}) {
                cases.push_back({s, seed, kernels});
            }
        }
    }
    return cases;
}

// The fast resize must give the literal warp's bytes, and leave unwritten pixels alone.
TEST(ResizeBilinear, MatchesLiteralWarpOnRandomPictures) {
    // Whole multiples, quarter weights (720 x 480, 800 x 600, 1920 x 1080), runs of adjacent
    // source pixels (352 x 288), single columns (1024 x 768), an enlargement (176 x 144),
    // zero column weights with other row weights (640 x 400) and tiny pictures.
    const Size sizes[] = {{640, 480},   {720, 480}, {352, 288},  {176, 144}, {160, 120},
                          {80, 60},     {320, 180}, {320, 241},  {321, 241}, {1280, 720},
                          {1920, 1080}, {800, 600}, {1024, 768}, {640, 400}, {3, 2},
                          {2, 2},       {1, 1},     {1000, 3},   {4, 4},     {8, 2}};
    for (const auto& [s, seed, kernels] : Cases(sizes)) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " seed " << seed << " "
                                          << KernelsName(kernels));
        const ScopedKernels scoped(kernels);
        const CDib source = RandomImage(s.width, s.height, seed);
        CDib fast = FilledImage(320, 240, 0);
        FillPattern(fast, seed);
        CDib literal = fast;
        ResizeBilinear(source, fast, 320, 240);
        ResizeBilinearReference(source, literal, 320, 240);
        ASSERT_EQ(HeaderBytes(fast), HeaderBytes(literal));
        ASSERT_EQ(StoreBytes(fast), StoreBytes(literal));
    }
}

// The working sizes other than 320 x 240 from the capture sizes, enlargements (640 x 480 to
// 1280 x 960 and 1920 x 1080), the same size (1:1) and 4:3 from 16:9 among them, and an odd
// destination with padded rows: every kernel gives the literal warp's bytes.
TEST(ResizeBilinear, MatchesLiteralWarpAtLargerWorkingSizes) {
    const Size sources[] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};
    const Size destinations[] = {{640, 480}, {1280, 960}, {1920, 1080}, {322, 241}};
    for (const Size& s : sources) {
        const CDib source = RandomImage(s.width, s.height, 5);
        for (const Size& d : destinations) {
            SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " to " << d.width
                                              << "x" << d.height);
            CDib literal;
            ResizeBilinearReference(source, literal, d.width, d.height);
            for (Kernels kernels : {Kernels::Widest, Kernels::Avx2, Kernels::Portable}) {
                SCOPED_TRACE(KernelsName(kernels));
                const ScopedKernels scoped(kernels);
                CDib fast;
                ResizeBilinear(source, fast, d.width, d.height);
                ASSERT_EQ(HeaderBytes(fast), HeaderBytes(literal));
                ASSERT_EQ(StoreBytes(fast), StoreBytes(literal));
            }
        }
    }
}

// A picture whose every byte is 0, 255 or a column-and-row pattern of both: the mixes of
// such pixels are whole numbers in most values, and the sums of the integer mix reach their
// largest values.
CDib ExtremeImage(int width, int height, int kind) {
    CDib image = FilledImage(width, height, kind == 0 ? 0 : 255);
    if (kind == 2) {
        for (int i = 0; i < height; ++i) {
            for (int j = 0; j < width; ++j) {
                SetPixel(image, j, i, Grey((i + j) % 2 == 0 ? 255 : 0));
            }
        }
    }
    return image;
}

// Sizes at the edges of the rational weights (a / Dx, b / Dy, D = Dx Dy): 448 x 336 has
// columns and rows where j m0 and i m4 round to just below a whole number (a = Dx, b = Dy),
// 736 x 520 as well with D = 60; 325 x 360 has the largest D the integer mix takes (128),
// 336 x 256 one it does not (300); the capture sizes with D = 50, 100 and 25. Rows scaled by
// 2 or more, each source row read by one destination row alone: 335 x 600 with D = 128 and
// row weights 0 and 1/2, 650 x 720 with every row weight 0.
TEST(ResizeBilinear, MatchesLiteralWarpAtTheEdgesOfTheRationalWeights) {
    const Size sizes[] = {{448, 336}, {736, 520},  {325, 360}, {336, 256}, {352, 288},
                          {176, 144}, {1024, 768}, {335, 600}, {650, 720}};
    for (const Size& s : sizes) {
        for (int kind = 0; kind < 4; ++kind) {
            for (Kernels kernels : {Kernels::Widest, Kernels::Avx2, Kernels::Portable}) {
                SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " picture "
                                                  << kind << " " << KernelsName(kernels));
                const ScopedKernels scoped(kernels);
                const CDib source = kind < 3 ? ExtremeImage(s.width, s.height, kind)
                                             : RandomImage(s.width, s.height, 13);
                CDib fast = FilledImage(320, 240, 7);
                CDib literal = fast;
                ResizeBilinear(source, fast, 320, 240);
                ResizeBilinearReference(source, literal, 320, 240);
                ASSERT_EQ(StoreBytes(fast), StoreBytes(literal));
            }
        }
    }
}

// The scaling of source to width x height under each of the kernels gives the literal warp's
// bytes, into a new destination.
void ExpectLiteralBytes(const CDib& source, int width, int height,
                        std::initializer_list<Kernels> kernels) {
    for (const Kernels k : kernels) {
        SCOPED_TRACE(KernelsName(k));
        const ScopedKernels scoped(k);
        CDib fast;
        CDib literal;
        ResizeBilinear(source, fast, width, height);
        ResizeBilinearReference(source, literal, width, height);
        ASSERT_EQ(StoreBytes(fast), StoreBytes(literal));
    }
}

// Flat grey with a lone pixel of another value here and there: most neighbourhoods are flat
// (their mix is exact, but no weight error proves it), and many have three equal neighbours
// and a fourth apart, whose whole mixes the double chain may miss. Sizes for each way the
// mix reads its rows: runs of pixels with rows scaled by 2 or more (352 x 576), kept rows
// (352 x 288, 176 x 144) and single columns (1024 x 768).
TEST(ResizeBilinear, FlatPicturesWithLonePixelsMatchLiteralWarp) {
    for (const Size s : {Size{352, 576}, Size{352, 288}, Size{176, 144}, Size{1024, 768}}) {
        CDib source = FilledImage(s.width, s.height, 128);
        std::mt19937 generator(s.width);
        std::uniform_int_distribution<int> place(0, 6);
        std::uniform_int_distribution<int> value(0, 255);
        for (int i = 0; i < s.height; ++i) {
            for (int j = 0; j < s.width; ++j) {
                if (place(generator) == 0) {
                    SetPixel(source, j, i, Grey(value(generator)));
                }
            }
        }
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
        ExpectLiteralBytes(source, 320, 240, {Kernels::Widest, Kernels::Avx2, Kernels::Portable});
    }
}

// Neighbourhoods of the capture sizes whose exact rational mix is a whole number and where
// the double chain's roundings outweigh the weights' errors: it lands below the whole number
// although the weights lie above their rationals, or on it although they lie below (found by
// search; for a row or column whose weight is exactly 0, only one product is rounded). They
// are set, grey, into a random picture; expected is the literal warp's value.
TEST(ResizeBilinear, MatchesLiteralWarpWhereRoundingsDecideAWholeMix) {
    const struct {
        Size size;
        Position at;
        int tl, tr, bl, br, expected;
    } cases[] = {
        {{352, 288}, {47, 24}, 220, 12, 39, 146, 105},   // weights above, below the whole 106
        {{352, 288}, {189, 24}, 238, 16, 51, 174, 137},  // weights below, the whole 137
        {{352, 288}, {8, 19}, 61, 193, 163, 115, 133},
        {{352, 288}, {9, 0}, 174, 124, 0, 0, 129},  // dy = 0
        {{352, 288}, {0, 4}, 37, 0, 152, 0, 129},   // dx = 0
        {{176, 144}, {54, 83}, 17, 231, 192, 76, 121},
        {{176, 144}, {265, 33}, 161, 21, 226, 31, 74},
        {{176, 144}, {169, 203}, 230, 58, 27, 185, 155},
        {{176, 144}, {12, 98}, 237, 18, 10, 241, 140},
        {{176, 144}, {3, 0}, 220, 80, 0, 0, 129},
        {{1024, 768}, {9, 19}, 60, 151, 242, 123, 143},
        {{1024, 768}, {7, 9}, 18, 57, 206, 120, 144},
        {{1024, 768}, {304, 8}, 8, 166, 246, 139, 150},
        {{1024, 768}, {1, 0}, 147, 57, 0, 0, 129},
    };
    for (const Size size : {Size{352, 288}, Size{176, 144}, Size{1024, 768}}) {
        CDib source = RandomImage(size.width, size.height, 5);
        const double m0 = static_cast<double>(size.width) / 320;
        const double m4 = static_cast<double>(size.height) / 240;
        for (const auto& c : cases) {
            if (c.size.width == size.width) {
                const int fx = static_cast<int>(std::floor(c.at.first * m0));
                const int fy = static_cast<int>(std::floor(c.at.second * m4));
                SetPixel(source, fx, fy, Grey(c.tl));
                SetPixel(source, fx + 1, fy, Grey(c.tr));
                SetPixel(source, fx, fy + 1, Grey(c.bl));
                SetPixel(source, fx + 1, fy + 1, Grey(c.br));
            }
        }
        for (Kernels kernels : {Kernels::Widest, Kernels::Avx2, Kernels::Portable}) {
            SCOPED_TRACE(::testing::Message()
                         << size.width << "x" << size.height << " " << KernelsName(kernels));
            const ScopedKernels scoped(kernels);
            CDib fast = FilledImage(320, 240, 7);
            CDib literal = fast;
            ResizeBilinear(source, fast, 320, 240);
            ResizeBilinearReference(source, literal, 320, 240);
            for (const auto& c : cases) {
                if (c.size.width == size.width) {
                    EXPECT_EQ(PixelAt(literal, c.at.first, c.at.second), Grey(c.expected));
                    EXPECT_EQ(PixelAt(fast, c.at.first, c.at.second), Grey(c.expected))
                        << c.at.first << "," << c.at.second;
                }
            }
            ASSERT_EQ(StoreBytes(fast), StoreBytes(literal));
        }
    }
}

TEST(ResizeBilinear, MatchesLiteralWarpForOtherTargetSizes) {
    const CDib source = RandomImage(351, 287, 3);
    for (const auto& [width, height] :
         {Position{1, 1}, Position{7, 5}, Position{700, 9}, Position{1000, 600}}) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height);
        CDib fast = RandomImage(width, height, 4);
        CDib literal = fast;
        ResizeBilinear(source, fast, width, height);
        ResizeBilinearReference(source, literal, width, height);
        ASSERT_EQ(StoreBytes(fast), StoreBytes(literal));
    }
    // More rows than a scaling plans ahead, with rational weights in both directions.
    ExpectLiteralBytes(RandomImage(350, 1300, 5), 10, 1200, {Kernels::Widest, Kernels::Avx2});
}

// A scaling keeps its plans for the next one on the same thread. Each scaling here differs
// from the one before in one respect only (or in none), and each must still give the literal
// warp's bytes: a plan kept past a change, or a wide row's last chunk taken for its first,
// changes pixels.
TEST(ResizeBilinear, EachScalingInTurnMatchesLiteralWarp) {
    struct Step {
        Size source, target;
        Kernels kernels;
    };
    const Step steps[] = {
        {{352, 288}, {320, 240}, Kernels::Widest},  {{352, 288}, {320, 240}, Kernels::Widest},
        {{360, 288}, {320, 240}, Kernels::Widest},  {{360, 300}, {320, 240}, Kernels::Widest},
        {{360, 300}, {300, 240}, Kernels::Widest},  {{360, 300}, {300, 200}, Kernels::Widest},
        {{360, 300}, {300, 200}, Kernels::Avx2},    {{1000, 300}, {800, 200}, Kernels::Widest},
        {{1000, 300}, {800, 200}, Kernels::Widest}, {{1024, 768}, {320, 240}, Kernels::Widest},
        {{1024, 768}, {320, 240}, Kernels::Widest}, {{1024, 768}, {320, 240}, Kernels::Avx2},
        // Rows wider than one chunk of columns.
        {{1000, 30}, {2011, 20}, Kernels::Widest},  {{1000, 30}, {2011, 20}, Kernels::Widest},
        {{4100, 40}, {2050, 30}, Kernels::Avx2},
    };
    for (std::size_t n = 0; n < std::size(steps); ++n) {
        const Step& step = steps[n];
        SCOPED_TRACE(::testing::Message() << "step " << n);
        const ScopedKernels scoped(step.kernels);
        const CDib source =
            RandomImage(step.source.width, step.source.height, static_cast<std::uint32_t>(n));
        CDib fast = FilledImage(step.target.width, step.target.height, 7);
        CDib literal = fast;
        ResizeBilinear(source, fast, step.target.width, step.target.height);
        ResizeBilinearReference(source, literal, step.target.width, step.target.height);
        ASSERT_EQ(StoreBytes(fast), StoreBytes(literal));
    }
}

// The last level is decided by the rounded double steps: against the exact rational mix,
// a few pixels of a random 352 x 288 picture come out one level lower, none otherwise.
TEST(ResizeBilinear, DiffersFromExactMixByAtMostOneLevelInAFewPixels) {
    const CDib source = RandomImage(352, 288, 12);
    CDib destination;
    ResizeBilinear(source, destination, 320, 240);
    int differing = 0;
    for (int i = 0; i < 240; ++i) {
        for (int j = 0; j < 320; ++j) {
            // x = 11 j / 10 and y = 6 i / 5 exactly; weights a / 10 and b / 5.
            const int fx = 11 * j / 10, a = 11 * j % 10;
            const int fy = 6 * i / 5, b = 6 * i % 5;
            const Pixel tl = PixelAt(source, fx, fy), tr = PixelAt(source, fx + 1, fy);
            const Pixel bl = PixelAt(source, fx, fy + 1), br = PixelAt(source, fx + 1, fy + 1);
            const Pixel got = PixelAt(destination, j, i);
            bool differs = false;
            for (int c = 0; c < 3; ++c) {
                const int exact = (tl[c] * (10 - a) * (5 - b) + tr[c] * a * (5 - b) +
                                   bl[c] * (10 - a) * b + br[c] * a * b) /
                                  50;
                ASSERT_LE(exact - got[c], 1) << j << "," << i;
                ASSERT_GE(exact - got[c], 0) << j << "," << i;
                differs = differs || exact != got[c];
            }
            differing += differs ? 1 : 0;
        }
    }
    EXPECT_GT(differing, 320 * 240 / 20);
    EXPECT_LT(differing, 320 * 240 / 5);
}

TEST(ResizeBilinear, NothingHappensWithoutSourcePixelsOrWithoutTargetSize) {
    BITMAPINFO shortHeader = *FilledImage(640, 480, 0).GetBitmapInfo();
    shortHeader.bmiHeader.biSizeImage = 1000;  // rows do not fit the store
    const struct {
        const char* name;
        CDib source;
        int width, height;
    } cases[] = {{"empty source", CDib(), 320, 240},
                 {"source rows outside store", CDib(&shortHeader), 320, 240},
                 {"zero width", RandomImage(640, 480, 1), 0, 240},
                 {"negative height", RandomImage(640, 480, 1), 320, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDib destination = CorneredImage();
        const auto header = HeaderBytes(destination);
        const auto pixels = StoreBytes(destination);
        ResizeBilinear(c.source, destination, c.width, c.height);
        EXPECT_EQ(HeaderBytes(destination), header);
        EXPECT_EQ(StoreBytes(destination), pixels);
    }
}

TEST(ResizeBilinear, DestinationIsRemadeWhenItCannotHoldTheTarget) {
    const CDib source = RandomImage(640, 480, 2);
    BITMAPINFO shortHeader = *FilledImage(320, 240, 0).GetBitmapInfo();
    shortHeader.bmiHeader.biSizeImage = 100;
    for (CDib destination : {CDib(), FilledImage(5, 3, 1), CDib(&shortHeader)}) {
        ResizeBilinear(source, destination, 320, 240);
        EXPECT_EQ(destination.GetSizeImage(), 230400);
        EXPECT_EQ(PixelAt(destination, 319, 239), PixelAt(source, 638, 478));
    }
}

TEST(ResizeBilinear, SourceMayAlsoBeTheDestination) {
    CDib image = RandomImage(720, 480, 5);
    CDib expected = FilledImage(320, 240, 0);
    ResizeBilinearReference(image, expected, 320, 240);
    ResizeBilinear(image, image, 320, 240);
    EXPECT_EQ(StoreBytes(image), StoreBytes(expected));
}

// ---- The general warp ----

ProjectiveMatrix Matrix(double m0, double m1, double m2, double m3, double m4, double m5, double m6,
                        double m7, double m8) {
    return ProjectiveMatrix{{m0, m1, m2, m3, m4, m5, m6, m7, m8}};
}

TEST(WarpBilinear, MirrorMapsColumnsRightToLeft) {
    const CDib source = CorneredImage();
    CDib destination = FilledImage(5, 3, 0xEE);
    WarpBilinear(source, destination, Matrix(-1, 0, 4, 0, 1, 0, 0, 0, 1));
    // x = 4 - j: column 0 samples the last source column, which lacks a right neighbour.
    EXPECT_EQ(PixelAt(destination, 0, 0), Grey(0xEE));
    EXPECT_EQ(PixelAt(destination, 4, 0), TOP_LEFT);
    EXPECT_EQ(PixelAt(destination, 4, 1), PixelAt(source, 0, 1));
    EXPECT_EQ(PixelAt(destination, 1, 1), PixelAt(source, 3, 1));
    EXPECT_EQ(PixelAt(destination, 4, 2), Grey(0xEE)) << "the last source row is not written";
}

TEST(WarpBilinear, DividesByTheHomogeneousW) {
    const CDib source = CorneredImage();
    CDib destination = FilledImage(5, 3, 0xEE);
    WarpBilinear(source, destination, Matrix(2, 0, 0, 0, 2, 0, 0, 0, 2));
    EXPECT_EQ(PixelAt(destination, 0, 0), TOP_LEFT);
    EXPECT_EQ(PixelAt(destination, 3, 1), PixelAt(source, 3, 1));
    EXPECT_EQ(PixelAt(destination, 4, 0), Grey(0xEE));
}

TEST(WarpBilinear, HalfPixelShiftMixesNeighbours) {
    const CDib source = CorneredImage();
    CDib destination = FilledImage(5, 3, 0xEE);
    WarpBilinear(source, destination, Matrix(1, 0, -0.5, 0, 1, 0, 0, 0, 1));
    EXPECT_EQ(PixelAt(destination, 0, 0), Grey(0xEE)) << "x = -0.5 is left of the source";
    // Between TOP_LEFT {10, 20, 30} and source (1, 0) {101, 102, 103}.
    EXPECT_EQ(PixelAt(destination, 1, 0), (Pixel{55, 61, 66}));
}

TEST(WarpBilinear, PositionsThatAreNotPixelsAreOutside) {
    constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
    constexpr double INF = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        ProjectiveMatrix matrix;
    } cases[] = {
        {"W = 0", Matrix(1, 0, 0, 0, 1, 0, 0, 0, 0)},
        {"W = -0", Matrix(1, 0, 0, 0, 1, 0, 0, 0, -0.0)},
        {"NaN x", Matrix(1, 0, NOT_A_NUMBER, 0, 1, 0, 0, 0, 1)},
        {"NaN W", Matrix(1, 0, 0, 0, 1, 0, 0, 0, NOT_A_NUMBER)},
        {"infinite y", Matrix(1, 0, 0, 0, 1, INF, 0, 0, 1)},
        {"x beyond int", Matrix(1, 0, 3e9, 0, 1, 0, 0, 0, 1)},
        {"x below int", Matrix(1, 0, -3e9, 0, 1, 0, 0, 0, 1)},
        {"x at INT_MAX", Matrix(0, 0, INT_MAX, 0, 1, 0, 0, 0, 1)},
        {"y at INT_MAX + 0.5", Matrix(1, 0, 0, 0, 0, INT_MAX + 0.5, 0, 0, 1)},
        {"y at INT_MIN", Matrix(1, 0, 0, 0, 0, INT_MIN, 0, 0, 1)},
        {"huge y", Matrix(1, 0, 0, 0, 1, 1e300, 0, 0, 1)},
        {"tiny W", Matrix(1, 0, 1, 0, 1, 0, 0, 0, 1e-320)},
    };
    const CDib source = RandomImage(5, 3, 1);
    for (const auto& c : cases) {
        CDib destination = FilledImage(4, 4, 0x3C);
        const auto before = StoreBytes(destination);
        WarpBilinear(source, destination, c.matrix);
        EXPECT_EQ(StoreBytes(destination), before) << c.name;
    }
}

TEST(WarpBilinear, ImagesWithoutPixelsAreLeftAlone) {
    BITMAPINFO shortHeader = *FilledImage(4, 4, 0).GetBitmapInfo();
    shortHeader.bmiHeader.biSizeImage = 20;
    const ProjectiveMatrix identity = Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1);
    const CDib source = RandomImage(4, 4, 1);
    CDib shortDestination(&shortHeader);
    WarpBilinear(source, shortDestination, identity);
    EXPECT_EQ(StoreBytes(shortDestination), std::vector<BYTE>(20, 0));
    CDib destination = FilledImage(4, 4, 9);
    WarpBilinear(CDib(&shortHeader), destination, identity);
    WarpBilinear(CDib(), destination, identity);
    EXPECT_EQ(StoreBytes(destination), std::vector<BYTE>(48, 9));
}

// Rows the plan leaves out may hold anything: scrambling every one of them changes no byte of
// the result, and the plan leaves out rows where the scaling skips them.
TEST(ResizeSourceRows, RowsLeftOutAreNeverRead) {
    const struct {
        int width, height, maxRowsRead;
    } cases[] = {{1920, 1080, 360}, {1280, 720, 240}, {640, 480, 240},
                 {352, 288, 288},   {176, 144, 144},  {1024, 768, 432},
                 {320, 240, 240},   {321, 241, 241},  {3, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        std::vector<BYTE> rowsRead;
        ResizeSourceRows(c.width, c.height, 320, 240, rowsRead);
        ASSERT_EQ(rowsRead.size(), static_cast<std::size_t>(c.height));
        int count = 0;
        for (BYTE r : rowsRead) {
            count += r != 0 ? 1 : 0;
        }
        EXPECT_LE(count, c.maxRowsRead);

        const CDib source = RandomImage(c.width, c.height, 21);
        CDib scrambled = source;
        const CDib noise = RandomImage(c.width, c.height, 22);
        for (int i = 0; i < c.height; ++i) {
            if (rowsRead[static_cast<std::size_t>(i)] == 0) {
                std::copy_n(noise.GetRow(i), 3 * c.width, scrambled.GetRow(i));
            }
        }
        CDib whole, partial;
        ResizeBilinear(source, whole, 320, 240);
        ResizeBilinear(scrambled, partial, 320, 240);
        ASSERT_EQ(StoreBytes(partial), StoreBytes(whole));
        CDib literal;
        ResizeBilinearReference(scrambled, literal, 320, 240);
        ASSERT_EQ(StoreBytes(literal), StoreBytes(whole));
    }
}

// Columns the plan leaves out may hold anything too, and rows read through a row table give
// the bytes of the same rows a stride apart: a picture whose left-out rows all share one row of
// noise and whose left-out columns are noise scales to the bytes of the whole picture.
TEST(ResizeSourceColumns, ColumnsLeftOutAreNeverReadAndRowTablesReadLikeStrides) {
    const struct {
        int width, height, maxColumnsRead;
    } cases[] = {{3840, 2160, 320}, {1920, 1080, 480}, {1280, 720, 320}, {641, 481, 640},
                 {640, 480, 320},   {321, 241, 321},   {320, 240, 320},  {3, 2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        std::vector<BYTE> rowsRead, columnsRead;
        ResizeSourceRows(c.width, c.height, 320, 240, rowsRead);
        ResizeSourceColumns(c.width, c.height, 320, 240, columnsRead);
        ASSERT_EQ(columnsRead.size(), static_cast<std::size_t>(c.width));
        EXPECT_LE(std::count(columnsRead.begin(), columnsRead.end(), BYTE{1}), c.maxColumnsRead);

        const CDib source = RandomImage(c.width, c.height, 23);
        CDib scrambled = source;
        const CDib noise = RandomImage(c.width, c.height, 24);
        std::vector<const BYTE*> rowTable(static_cast<std::size_t>(c.height));
        for (int i = 0; i < c.height; ++i) {
            for (int x = 0; x < c.width; ++x) {
                if (columnsRead[static_cast<std::size_t>(x)] == 0) {
                    std::copy_n(noise.GetRow(i) + 3 * x, 3, scrambled.GetRow(i) + 3 * x);
                }
            }
            rowTable[static_cast<std::size_t>(i)] =
                rowsRead[static_cast<std::size_t>(i)] != 0 ? scrambled.GetRow(i) : noise.GetRow(0);
        }
        PictureRows tabled;
        tabled.width = c.width;
        tabled.height = c.height;
        tabled.pRowTable = rowTable.data();
        CDib whole, partial;
        ResizeBilinear(source, whole, 320, 240);
        ResizeBilinear(tabled, partial, 320, 240);
        ASSERT_EQ(StoreBytes(partial), StoreBytes(whole));
    }
}

// Pixel bytes that end where an unreadable page begins.
class GuardedBytes {
public:
    explicit GuardedBytes(std::size_t bytes) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        m_length = (bytes + page - 1) / page * page + page;
        void* p =
            mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_pMap = p == MAP_FAILED ? nullptr : static_cast<BYTE*>(p);
        if (m_pMap != nullptr && mprotect(m_pMap + m_length - page, page, PROT_NONE) == 0) {
            m_pBytes = m_pMap + m_length - page - bytes;
        }
    }
    ~GuardedBytes() {
        if (m_pMap != nullptr) {
            munmap(m_pMap, m_length);
        }
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    BYTE* Bytes() const { return m_pBytes; }  // null when the pages could not be made

private:
    BYTE* m_pMap = nullptr;
    BYTE* m_pBytes = nullptr;
    std::size_t m_length = 0;
};

// Rows packed without filler up to an unreadable page, top row last in memory (as a CDib
// keeps them) or bottom row last: the whole-vector reads of every path stay inside the
// pixels, and the bytes are those of the same picture read from its CDib.
TEST(ResizeBilinear, ReadsNoByteAfterTheLastSourceRow) {
    const Size sizes[] = {{1920, 1080}, {800, 600}, {1024, 768}, {512, 384},
                          {320, 480},   {641, 479}, {1000, 3},   {600, 480}};
    for (const Size& s : sizes) {
        const CDib image = RandomImage(s.width, s.height, 41);
        const auto rowBytes = static_cast<std::size_t>(3 * s.width);
        const GuardedBytes guarded(rowBytes * static_cast<std::size_t>(s.height));
        ASSERT_NE(guarded.Bytes(), nullptr);
        for (const bool topLast : {true, false}) {
            const std::ptrdiff_t stride = topLast ? -static_cast<std::ptrdiff_t>(rowBytes)
                                                  : static_cast<std::ptrdiff_t>(rowBytes);
            BYTE* pTop = topLast ? guarded.Bytes() + rowBytes * (s.height - 1) : guarded.Bytes();
            for (int i = 0; i < s.height; ++i) {
                std::memcpy(pTop + i * stride, image.GetRow(i), rowBytes);
            }
            for (Kernels kernels : {Kernels::Widest, Kernels::Avx2, Kernels::Portable}) {
                SCOPED_TRACE(::testing::Message()
                             << s.width << "x" << s.height << " top "
                             << (topLast ? "last " : "first ") << KernelsName(kernels));
                const ScopedKernels scoped(kernels);
                CDib fromRows, literal;
                ResizeBilinear(PictureRows{pTop, stride, s.width, s.height}, fromRows, 320, 240);
                ResizeBilinearReference(image, literal, 320, 240);
                ASSERT_EQ(StoreBytes(fromRows), StoreBytes(literal));
            }
        }
    }
}

// Rows read where they lie (top-down, padded, as a capture lends them) scale to the bytes the
// same picture scales to from its CDib, for every path of the kernel and a source of the
// target's size. The CDib's rows lie bottom up, and are walked bottom first; rows lent top down
// are walked top first.
TEST(ResizeBilinear, RowsReadInPlaceScaleLikeTheImage) {
    const struct {
        Size source, target;
    } cases[] = {{{641, 479}, {320, 240}},   {{352, 288}, {320, 240}},  {{720, 480}, {320, 240}},
                 {{1280, 720}, {320, 240}},  {{320, 240}, {320, 240}},  {{3, 2}, {320, 240}},
                 {{1920, 1080}, {1280, 960}}, {{1001, 751}, {641, 481}}, {{500, 300}, {1200, 700}}};
    for (const auto& [s, target] : cases) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " to " << target.width
                                          << "x" << target.height);
        const CDib image = RandomImage(s.width, s.height, 31);
        const auto rowBytes = static_cast<std::size_t>(3 * s.width);
        const std::size_t strideBytes = rowBytes + 7;
        std::vector<BYTE> lent(strideBytes * static_cast<std::size_t>(s.height), 0xEE);
        for (int i = 0; i < s.height; ++i) {
            std::copy_n(image.GetRow(i), rowBytes,
                        &lent[static_cast<std::size_t>(i) * strideBytes]);
        }
        CDib fromImage, fromRows;
        ResizeBilinear(image, fromImage, target.width, target.height);
        ResizeBilinear(
            PictureRows{lent.data(), static_cast<std::ptrdiff_t>(strideBytes), s.width, s.height},
            fromRows, target.width, target.height);
        ASSERT_EQ(StoreBytes(fromRows), StoreBytes(fromImage));
        const PictureRows rows = RowsOf(image);
        ASSERT_EQ(rows.GetRow(s.height - 1), image.GetRow(s.height - 1));
    }
}

}  // namespace
