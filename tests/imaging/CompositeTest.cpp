// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/Composite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ImageFixtures.h"
#include "imaging/CompositeKernels.h"

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr RGBTRIPLE TINT_BLUE{0xe8, 0x62, 0x7c};  // blue, green, red bytes
constexpr RGBTRIPLE TINT_GREEN{0x17, 0xdf, 0x72};

TEST(ClampToByte, TruncatesAndClamps) {
    const struct {
        double value;
        int expected;
    } cases[] = {{255.5, 255}, {255.0, 255}, {254.999, 254}, {254.99, 254}, {0.99, 0},
                 {0.7, 0},     {-0.3, 0},    {-1000.0, 0},   {-0.0, 0},     {NOT_A_NUMBER, 0},
                 {INF, 255},   {-INF, 0},    {1e300, 255},   {127.5, 127}};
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
    // Writing through the header pointer changes the field alone and leaves the store as it was.
    // The size comparison must ignore biSizeImage, as it ignores the pixel values 0 and 1 above.
    sameSizeOtherHeader.GetBitmapInfo()->bmiHeader.biSizeImage = 99;
    EXPECT_EQ(SizeDiffers(a, sameSizeOtherHeader), 0);
    EXPECT_EQ(SizeDiffers(CDib(), CDib()), 0);
}

// One frame pixel against one background pixel, the background pixel blue 10, green 20, red
// 30; every other pixel of the 3 x 2 images is equal in frame and background.
struct OnePixel {
    OnePixel(Pixel framePixel) : frame(FilledImage(3, 2, 50)), background(FilledImage(3, 2, 50)) {
        // Column 1, row 0 is the one place where the two images may differ. SetPixel takes the
        // column first, and a Pixel lists blue, green, red.
        SetPixel(background, 1, 0, {10, 20, 30});
        SetPixel(frame, 1, 0, framePixel);
    }
    CDib frame;
    CDib background;
    // Starts empty, so the call under test has to give it the frame's format before any pixel can
    // be read from it.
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
        {{255, 255, 255}, INF, false},
        {{255, 255, 255}, NOT_A_NUMBER, false},  // nothing compares above NaN
        {{10, 20, 30}, -INF, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "threshold " << c.threshold << " pixel " << int(c.framePixel[0]) << ","
                     << int(c.framePixel[1]) << "," << int(c.framePixel[2]));
        OnePixel t(c.framePixel);
        CompositeTint(t.frame, t.background, t.output, c.threshold, TINT_BLUE);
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
    } cases[] = {{TINT_BLUE, {121, 59, 77}}, {TINT_GREEN, {16, 121, 72}}};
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
    // The distance, 65026, is above what a signed 16-bit number holds, so a sum that wrapped there
    // would turn this pixel into background. The mix also shows truncation: 127.5 becomes 127 and
    // 0.5 becomes 0.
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
    // The limit is 195074.5, half below the largest possible distance of 195075, so the black and
    // white pair is still foreground. At exactly 195075 no pixel can be above it. The second call
    // reuses the output, so the 127s from the first must be overwritten by the background.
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
        CompositeTint(c.frame, background, output, 0.0, TINT_GREEN);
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
        // Works on a copy because the table is const. The three starting states make the call
        // build a store from nothing, grow one and shrink one.
        CDib output = c.output;
        CompositeBlend(frame, background, output, 1000.0);
        EXPECT_EQ(HeaderBytes(output), HeaderBytes(frame));
        // Compare with the same call into an output that already had the frame's format but
        // held other bytes: any pixel left unwritten would differ.
        CDib reference = FilledImage(320, 240, 0x22);
        CompositeBlend(frame, background, reference, 1000.0);
        // Whole stores can be compared here because 320 pixels take 960 bytes, already a multiple
        // of 4. With filler bytes in the rows, the two outputs could differ outside the pixels.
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

// What the rule written out per pixel in double arithmetic makes of frame pixel f over
// background pixel b: the even mix of b and x (the tint or f) above the threshold, else b.
Pixel RulePixel(Pixel f, Pixel b, double threshold, Pixel x) {
    int d = 0;
    for (int c = 0; c < 3; ++c) {
        d += (f[c] - b[c]) * (f[c] - b[c]);
    }
    Pixel expected = b;
    if (d > threshold) {
        for (int c = 0; c < 3; ++c) {
            expected[c] = ClampToByte((b[c] + x[c]) * 0.5);
        }
    }
    return expected;
}

// Both kernels on one frame, background and threshold against the rule.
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
            ASSERT_EQ(PixelAt(tinted, j, i), RulePixel(f, b, threshold, t)) << j << "," << i;
            ASSERT_EQ(PixelAt(blended, j, i), RulePixel(f, b, threshold, f)) << j << "," << i;
        }
    }
}

// Random pictures of many widths (whole groups of 4, 32 and 64 pixels and remainders), a frame that
// is the background plus small noise or noise of about the largest channel difference the
// 16-bit distances hold exactly (101), thresholds around the typical distance and around
// 101^2; the kernels of every level the machine runs.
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
            for (CpuLevel level : MachineKernelLevels()) {
                const ScopedKernelLevel scoped(level);
                for (double threshold :
                     {0.0, 99.5, 100.0, 150.0, 400.0, 9999.5, 10000.0, 10200.0, 10201.0, 20000.0}) {
                    SCOPED_TRACE(::testing::Message()
                                 << width << " wide, noise " << amplitude << ", threshold "
                                 << threshold << ", " << CpuLevelName(level));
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
    for (CpuLevel level : MachineKernelLevels()) {
        const ScopedKernelLevel scoped(level);
        for (double threshold : {10000.0, 10001.0, 10200.0, 10201.0}) {
            SCOPED_TRACE(::testing::Message() << threshold << ", " << CpuLevelName(level));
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
    CompositeTint(shortFrame, frame, output, 0.0, TINT_BLUE);
    CompositeTint(frame, shortFrame, output, 0.0, TINT_BLUE);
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

// Every table of row kernels this machine runs: each level's, and the AVX-512 one with the
// byte permutes where the processor has them.
std::vector<const CompositeKernels*> MachineTables() {
    std::vector<const CompositeKernels*> tables;
    for (CpuLevel level : MachineKernelLevels()) {
        tables.push_back(&CompositeKernelsFor(level, false));
    }
    if (Cpu().avx512Vbmi) {
        tables.push_back(&CompositeKernelsFor(CpuLevel::Avx512, true));
    }
    return tables;
}

TEST(CompositeKernels, EachLevelTakesTheWidestTableItHas) {
#if defined(__x86_64__) || defined(__i386__)
    const char* const widest[4][2] = {{"portable", "portable"},
                                      {"sse41", "sse41"},
                                      {"avx2", "avx2"},
                                      {"avx2", "avx512vbmi"}};  // without VBMI, the AVX2 step
#else
    const char* const widest[4][2] = {{"portable", "portable"},
                                      {"portable", "portable"},
                                      {"portable", "portable"},
                                      {"portable", "portable"}};
#endif
    for (int level = 0; level < 4; ++level) {
        for (int vbmi = 0; vbmi < 2; ++vbmi) {
            EXPECT_STREQ(CompositeKernelsFor(static_cast<CpuLevel>(level), vbmi != 0).name,
                         widest[level][vbmi])
                << CpuLevelName(static_cast<CpuLevel>(level)) << (vbmi != 0 ? " with VBMI" : "");
        }
    }
    for (CpuLevel level : MachineKernelLevels()) {
        const ScopedKernelLevel scoped(level);
        const bool vbmi = level == CpuLevel::Avx512 && Cpu().avx512Vbmi;
        EXPECT_EQ(&ImagingCompositeKernels(), &CompositeKernelsFor(level, vbmi))
            << "the operations run the table of the level in use, " << CpuLevelName(level);
    }
}

// One row's bytes with guard bytes on both sides that no row kernel may write.
class GuardedRow {
public:
    static constexpr int GUARD = 16;
    static constexpr BYTE GUARD_BYTE = 0xA5;

    explicit GuardedRow(int pixels) : m_bytes(3 * pixels + 2 * GUARD, GUARD_BYTE) {}
    BYTE* Pixels() { return m_bytes.data() + GUARD; }
    Pixel At(int n) const {
        const BYTE* p = m_bytes.data() + GUARD + 3 * n;
        return {p[0], p[1], p[2]};
    }
    bool GuardsKept() const {
        const auto kept = [](BYTE b) { return b == GUARD_BYTE; };
        return std::all_of(m_bytes.begin(), m_bytes.begin() + GUARD, kept) &&
               std::all_of(m_bytes.end() - GUARD, m_bytes.end(), kept);
    }
    bool operator==(const GuardedRow& other) const { return m_bytes == other.m_bytes; }

private:
    std::vector<BYTE> m_bytes;
};

// Channel differences whose squares lie around the largest capped distance: 101^2, 102^2,
// 10001 and 10201 + 1, in every channel.
constexpr Pixel AROUND_THE_CAP[] = {{0, 101, 0}, {0, 0, 102}, {100, 1, 0}, {101, 0, 1},
                                    {102, 0, 0}, {1, 100, 0}, {0, 1, 101}, {0, 0, 101}};

// Every row of every table of the machine against the portable row and the rule, as the
// operations would call it and in place (the output being the background or the frame): rows
// of single pixels up to several steps and a remainder of each narrower step, frames with
// small, capped-size and any channel differences and differences right around the cap, limits
// around 101^2 and beyond the 16-bit distances. No row writes a byte outside its pixels.
TEST(CompositeKernels, EveryRowOfEveryTableFollowsThePortableRowAndTheRule) {
    const RGBTRIPLE tint{0xe8, 0x62, 0x7c};
    const Pixel t{tint.rgbtBlue, tint.rgbtGreen, tint.rgbtRed};
    const CompositeKernels& portable = CompositeKernelsFor(CpuLevel::Portable, false);
    std::mt19937 generator(17);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const CompositeKernels* table : MachineTables()) {
        const int s = table->step;
        for (int pixels : {1, 2, 3, 5, s - 1, s, s + 1, s + s / 2 + 7, 3 * s + 5}) {
            if (pixels < 1) {
                continue;
            }
            for (int amplitude : {12, 120, 255}) {
                std::uniform_int_distribution<int> noise(-amplitude, amplitude);
                GuardedRow frame(pixels), background(pixels);
                for (int n = 0; n < 3 * pixels; ++n) {
                    background.Pixels()[n] = static_cast<BYTE>(byte(generator));
                    frame.Pixels()[n] = static_cast<BYTE>(
                        std::clamp(background.Pixels()[n] + noise(generator), 0, 255));
                }
                // Every third pixel differs by exactly one of the differences around the cap.
                for (int n = 0; n < pixels; n += 3) {
                    const Pixel& difference = AROUND_THE_CAP[(n / 3) % std::size(AROUND_THE_CAP)];
                    for (int c = 0; c < 3; ++c) {
                        const int b = background.Pixels()[3 * n + c];
                        frame.Pixels()[3 * n + c] = static_cast<BYTE>(
                            b + difference[c] <= 255 ? b + difference[c] : b - difference[c]);
                    }
                }
                for (int limit : {-1, 0, 150, 10000, 10199, 10200, 10201, 20000, 3 * 255 * 255}) {
                    for (CompositePaint paint : {CompositePaint::TINT, CompositePaint::BLEND}) {
                        SCOPED_TRACE(::testing::Message()
                                     << table->name << ", " << pixels << " pixels, noise "
                                     << amplitude << ", limit " << limit << ", "
                                     << (paint == CompositePaint::TINT ? "tint" : "blend"));
                        const auto run = [&](const CompositeKernels& kernels, GuardedRow& f,
                                             GuardedRow& b, GuardedRow& o) {
                            const CompositeRowJob job{f.Pixels(), b.Pixels(), o.Pixels(),
                                                      pixels,     limit,      tint};
                            kernels.row[static_cast<int>(paint)](job);
                        };
                        GuardedRow f = frame, b = background, expected(pixels), output(pixels);
                        run(portable, f, b, expected);
                        run(*table, f, b, output);
                        EXPECT_TRUE(output.GuardsKept());
                        EXPECT_TRUE(f == frame && b == background) << "inputs are only read";
                        for (int n = 0; n < pixels; ++n) {
                            const Pixel x = paint == CompositePaint::TINT ? t : frame.At(n);
                            ASSERT_EQ(output.At(n),
                                      RulePixel(frame.At(n), background.At(n), limit, x))
                                << "pixel " << n;
                        }
                        EXPECT_TRUE(output == expected) << "as the portable row";

                        GuardedRow inBackground = background;
                        run(*table, f, inBackground, inBackground);
                        EXPECT_TRUE(inBackground == expected) << "written over the background";
                        GuardedRow inFrame = frame;
                        run(*table, inFrame, b, inFrame);
                        EXPECT_TRUE(inFrame == expected) << "written over the frame";
                    }
                }
            }
        }
    }
}

}  // namespace
