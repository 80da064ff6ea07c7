#include "imaging/Composite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "ImageFixtures.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr RGBTRIPLE kTintBlue{0xe8, 0x62, 0x7c};  // blue, green, red bytes
constexpr RGBTRIPLE kTintGreen{0x17, 0xdf, 0x72};

TEST(ClampToByte, TruncatesAndClamps) {
    const struct {
        double value;
        int expected;
    } cases[] = {{255.5, 255}, {255.0, 255}, {254.999, 254}, {254.99, 254}, {0.99, 0},
                 {0.7, 0},     {-0.3, 0},    {-1000.0, 0},   {-0.0, 0},     {kNaN, 0},
                 {kInf, 255},  {-kInf, 0},   {1e300, 255},   {127.5, 127}};
    for (const auto& c : cases) {
        EXPECT_EQ(ClampToByte(c.value), c.expected) << c.value;
    }
}

TEST(SizeDiffers, ComparesWidthAndHeightOnly) {
    CDib a = FilledImage(5, 3, 0);
    EXPECT_EQ(SizeDiffers(a, FilledImage(5, 3, 1)), 0);
    EXPECT_EQ(SizeDiffers(a, FilledImage(6, 3, 0)), 1);
    EXPECT_EQ(SizeDiffers(a, FilledImage(5, 4, 0)), 1);
    CDib sameSizeOtherHeader = FilledImage(5, 3, 0);
    sameSizeOtherHeader.GetBitmapInfo()->bmiHeader.biSizeImage = 99;
    EXPECT_EQ(SizeDiffers(a, sameSizeOtherHeader), 0);
    EXPECT_EQ(SizeDiffers(CDib(), CDib()), 0);
}

// One frame pixel against one background pixel, the background pixel blue 10, green 20, red
// 30; every other pixel of the 3 x 2 images is equal in frame and background.
struct OnePixel {
    OnePixel(Pixel framePixel) : frame(FilledImage(3, 2, 50)), background(FilledImage(3, 2, 50)) {
        SetPixel(background, 1, 0, {10, 20, 30});
        SetPixel(frame, 1, 0, framePixel);
    }
    CDib frame;
    CDib background;
    CDib output;
};

TEST(CompositeThreshold, ForegroundIsStrictlyAboveThreshold) {
    const struct {
        Pixel framePixel;
        double threshold;
        bool foreground;
    } cases[] = {
        {{20, 30, 30}, 200.0, false},  // distance 200
        {{20, 30, 31}, 200.0, true},   // 201
        {{20, 30, 31}, 200.5, true},
        {{20, 30, 30}, 199.5, true},
        {{10, 20, 30}, 0.0, false},  // equal pixel
        {{10, 20, 31}, 0.0, true},   // 1
        {{10, 20, 30}, -0.5, true},  // every distance exceeds a negative threshold
        {{255, 255, 255}, 3 * 255 * 255, false},
        {{255, 255, 255}, 1e9, false},
        {{255, 255, 255}, kInf, false},
        {{255, 255, 255}, kNaN, false},  // nothing compares above NaN
        {{10, 20, 30}, -kInf, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "threshold " << c.threshold << " pixel " << int(c.framePixel[0]) << ","
                     << int(c.framePixel[1]) << "," << int(c.framePixel[2]));
        OnePixel t(c.framePixel);
        CompositeTint(t.frame, t.background, t.output, c.threshold, kTintBlue);
        const Pixel expected = c.foreground ? Pixel{121, 59, 77} : Pixel{10, 20, 30};
        EXPECT_EQ(PixelAt(t.output, 1, 0), expected);
        if (c.threshold >= 0.0) {
            EXPECT_EQ(PixelAt(t.output, 0, 0), (Pixel{50, 50, 50})) << "equal pixels stay";
        }
    }
}

TEST(CompositeTint, PaintsEvenMixOfBackgroundAndTintChannelByChannel) {
    const struct {
        RGBTRIPLE tint;
        Pixel expected;
    } cases[] = {{kTintBlue, {121, 59, 77}}, {kTintGreen, {16, 121, 72}}};
    for (const auto& c : cases) {
        for (const Pixel framePixel : {Pixel{200, 0, 0}, Pixel{0, 0, 255}}) {
            OnePixel t(framePixel);
            CompositeTint(t.frame, t.background, t.output, 200.0, c.tint);
            EXPECT_EQ(PixelAt(t.output, 1, 0), c.expected) << "the frame's colour never shows";
        }
    }
}

TEST(CompositeBlend, PaintsEvenMixOfFrameAndBackground) {
    CDib frame = FilledImage(3, 2, 0);
    CDib background = FilledImage(3, 2, 0);
    SetPixel(frame, 2, 1, {255, 0, 1});  // distance 255^2 + 1
    SetPixel(frame, 0, 0, {101, 51, 255});
    SetPixel(background, 0, 0, {100, 50, 0});
    CDib output;
    CompositeBlend(frame, background, output, 200.0);
    EXPECT_EQ(PixelAt(output, 2, 1), (Pixel{127, 0, 0}));
    EXPECT_EQ(PixelAt(output, 0, 0), (Pixel{100, 50, 127}));
    EXPECT_EQ(PixelAt(output, 1, 0), (Pixel{0, 0, 0}));
}

TEST(Composite, ThresholdOfMaximumDistanceCopiesBackground) {
    CDib frame = RandomImage(7, 5, 1);
    CDib background = RandomImage(7, 5, 2);
    SetPixel(frame, 6, 4, {255, 255, 255});
    SetPixel(background, 6, 4, {0, 0, 0});  // the largest distance, 3 x 255^2
    CDib output = FilledImage(7, 5, 0xAB);
    CompositeBlend(frame, background, output, 3 * 255 * 255 - 0.5);
    EXPECT_EQ(PixelAt(output, 6, 4), (Pixel{127, 127, 127}));
    CompositeBlend(frame, background, output, 3 * 255 * 255);
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 7; ++j) {
            ASSERT_EQ(PixelAt(output, j, i), PixelAt(background, j, i));
        }
    }
}

// The output of a call that returns early stays byte for byte what it was, header included.
TEST(Composite, EmptyFrameOrSizeMismatchLeavesOutputUntouched) {
    const CDib background = RandomImage(5, 3, 3);
    const struct {
        const char* name;
        CDib frame;
    } cases[] = {
        {"empty frame", CDib()},
        {"frame wider than background", RandomImage(6, 3, 4)},
        {"frame taller than background", RandomImage(5, 4, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDib output = CorneredImage();
        output.GetBitmapInfo()->bmiHeader.biXPelsPerMeter = 77;
        output.GetRow(0)[0] ^= 1;
        const auto header = HeaderBytes(output);
        const auto pixels = StoreBytes(output);
        const BYTE* store = output.GetBits();
        CompositeTint(c.frame, background, output, 0.0, kTintGreen);
        CompositeBlend(c.frame, background, output, 0.0);
        EXPECT_EQ(HeaderBytes(output), header);
        EXPECT_EQ(output.GetBits(), store);
        EXPECT_EQ(StoreBytes(output), pixels);
    }
}

TEST(Composite, OutputTakesFrameFormatAndEveryPixelIsWritten) {
    CDib frame = RandomImage(320, 240, 5);
    frame.GetBitmapInfo()->bmiHeader.biXPelsPerMeter = 3780;
    const CDib background = RandomImage(320, 240, 6);
    const struct {
        const char* name;
        CDib output;
    } cases[] = {{"empty", CDib()},
                 {"smaller", FilledImage(5, 3, 0x11)},
                 {"larger", FilledImage(640, 480, 0x11)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDib output = c.output;
        CompositeBlend(frame, background, output, 1000.0);
        EXPECT_EQ(HeaderBytes(output), HeaderBytes(frame));
        // Compare with the same call into an output that already had the frame's format but
        // held other bytes: any pixel left unwritten would differ.
        CDib reference = FilledImage(320, 240, 0x22);
        CompositeBlend(frame, background, reference, 1000.0);
        EXPECT_EQ(StoreBytes(output), StoreBytes(reference));
    }
}

TEST(Composite, FillerBytesKeepWhatTheyHeld) {
    for (int width : {3, 5, 7, 9, 13, 67}) {
        SCOPED_TRACE(::testing::Message() << "width " << width);
        const CDib frame = FilledImage(width, 2, 0xF0);  // all foreground at threshold 0
        const CDib background = FilledImage(width, 2, 0x0F);
        CDib output = FilledImage(width, 2, 0x5A);
        CompositeBlend(frame, background, output, 0.0);
        for (int i = 0; i < 2; ++i) {
            const BYTE* row = output.GetRow(i);
            for (int n = 0; n < 3 * width; ++n) {
                ASSERT_EQ(row[n], (0xF0 + 0x0F) / 2) << "row " << i << " byte " << n;
            }
            for (int n = 3 * width; n < DibStrideBytes(width); ++n) {
                ASSERT_EQ(row[n], 0x5A) << "filler, row " << i << " byte " << n;
            }
        }
    }
}

// Both kernels on one frame, background and threshold against the rule written out per
// pixel in double arithmetic.
void ExpectRuleHolds(const CDib& frame, const CDib& background, double threshold) {
    const RGBTRIPLE tint{0x17, 0xdf, 0x72};
    const Pixel t{tint.rgbtBlue, tint.rgbtGreen, tint.rgbtRed};
    CDib tinted;
    CDib blended;
    CompositeTint(frame, background, tinted, threshold, tint);
    CompositeBlend(frame, background, blended, threshold);
    for (int i = 0; i < frame.GetHeight(); ++i) {
        for (int j = 0; j < frame.GetWidth(); ++j) {
            const Pixel f = PixelAt(frame, j, i), b = PixelAt(background, j, i);
            int d = 0;
            for (int c = 0; c < 3; ++c) {
                d += (f[c] - b[c]) * (f[c] - b[c]);
            }
            Pixel expectTint = b, expectBlend = b;
            if (d > threshold) {
                for (int c = 0; c < 3; ++c) {
                    expectTint[c] = ClampToByte((b[c] + t[c]) * 0.5);
                    expectBlend[c] = ClampToByte((b[c] + f[c]) * 0.5);
                }
            }
            ASSERT_EQ(PixelAt(tinted, j, i), expectTint) << j << "," << i;
            ASSERT_EQ(PixelAt(blended, j, i), expectBlend) << j << "," << i;
        }
    }
}

// Random pictures of many widths (whole groups of 4, 32 and 64 pixels and remainders), a frame that
// is the background plus small noise or noise of about the largest channel difference the
// 16-bit distances hold exactly (101), thresholds around the typical distance and around
// 101^2; the widest, the 256-bit and the portable kernels.
TEST(Composite, EveryPixelFollowsTheRule) {
    std::mt19937 generator(5);
    for (int amplitude : {12, 120}) {
        std::uniform_int_distribution<int> noise(-amplitude, amplitude);
        for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 31, 32, 33, 63, 64, 65, 95, 127, 320}) {
            const CDib background = RandomImage(width, 3, static_cast<std::uint32_t>(width));
            CDib frame = background;
            for (int i = 0; i < 3; ++i) {
                for (int n = 0; n < 3 * width; ++n) {
                    const int v = frame.GetRow(i)[n] + noise(generator);
                    frame.GetRow(i)[n] = static_cast<BYTE>(std::clamp(v, 0, 255));
                }
            }
            for (Kernels kernels : {Kernels::kWidest, Kernels::k256Bit, Kernels::kPortable}) {
                const ScopedKernels scoped(kernels);
                for (double threshold :
                     {0.0, 99.5, 100.0, 150.0, 400.0, 9999.5, 10000.0, 10200.0, 10201.0, 20000.0}) {
                    SCOPED_TRACE(::testing::Message()
                                 << width << " wide, noise " << amplitude << ", threshold "
                                 << threshold << ", " << KernelsName(kernels));
                    ExpectRuleHolds(frame, background, threshold);
                }
            }
        }
    }
}

// Single channel differences of 101 and 102 and a distance of 10001, in the 64- and 32-pixel
// steps (pixels 21 and 42 straddle the 64-pixel step's registers) and in the remainder:
// capped at 101, the distances still decide every pixel right around 101^2.
TEST(Composite, DistancesAroundTheCappedDifferenceAreExact) {
    CDib background = FilledImage(104, 1, 0);
    CDib frame = FilledImage(104, 1, 0);
    SetPixel(frame, 3, 0, {0, 101, 0});       // 10201
    SetPixel(frame, 21, 0, {100, 1, 0});      // 10001
    SetPixel(frame, 42, 0, {0, 0, 102});      // 10404
    SetPixel(frame, 20, 0, {255, 255, 255});  // 195075
    SetPixel(frame, 70, 0, {0, 101, 0});
    SetPixel(frame, 100, 0, {100, 1, 0});
    for (Kernels kernels : {Kernels::kWidest, Kernels::k256Bit}) {
        const ScopedKernels scoped(kernels);
        for (double threshold : {10000.0, 10001.0, 10200.0, 10201.0}) {
            SCOPED_TRACE(::testing::Message() << threshold << ", " << KernelsName(kernels));
            ExpectRuleHolds(frame, background, threshold);
        }
    }
}

TEST(Composite, ImagesWithoutRowsAreNeitherReadNorWritten) {
    BITMAPINFO bad = *FilledImage(5, 3, 0).GetBitmapInfo();
    bad.bmiHeader.biSizeImage = 20;  // below height x stride
    const CDib shortFrame(&bad);
    const CDib frame = RandomImage(5, 3, 8);
    CDib output = FilledImage(5, 3, 1);
    const auto pixels = StoreBytes(output);
    CompositeTint(shortFrame, frame, output, 0.0, kTintBlue);
    CompositeTint(frame, shortFrame, output, 0.0, kTintBlue);
    EXPECT_EQ(StoreBytes(output), pixels);

    // An output of the frame's size whose header does not fit its store takes the frame's.
    CDib shortOutput(&bad);
    CompositeBlend(frame, frame, shortOutput, 0.0);
    EXPECT_EQ(HeaderBytes(shortOutput), HeaderBytes(frame));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(PixelAt(shortOutput, j, i), PixelAt(frame, j, i));
        }
    }
}

}  // namespace
