// SPDX-License-Identifier: GPL-2.0-or-later
// The pieces of the steady figure mask: the morphology's shapes and edges, the grab's mean and
// per-pixel limits, the adaptation, the gain's robustness, the shadow test, and the masked
// composite against the plain composite's bytes, and the row kernels of every instruction set
// against their arithmetic written out.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ImageFixtures.h"
#include "imaging/BackgroundModel.h"
#include "imaging/Composite.h"
#include "imaging/FigureMask.h"
#include "imaging/GainEstimate.h"
#include "imaging/MaskBits.h"
#include "imaging/MaskImage.h"
#include "imaging/MaskMorphology.h"
#include "imaging/MaskedComposite.h"
#include "imaging/ShadowTest.h"
#include "imaging/SteadyKernels.h"
#include "imaging/SteadyMask.h"

namespace {

// A mask from rows of '#' (figure) and '.' (background), top row first.
CMaskImage MaskOf(const std::vector<std::string>& rows) {
    CMaskImage mask;
    // The first row sets the width, so the list must hold at least one row and no row may be
    // shorter than the first.
    mask.Resize(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < mask.GetHeight(); ++y) {
        for (int x = 0; x < mask.GetWidth(); ++x) {
            mask.Row(y)[x] = rows[y][x] == '#' ? 1 : 0;
        }
    }
    return mask;
}

// The reverse of MaskOf: any non-zero byte becomes '#', so a comparison through it tells figure
// from background and not one non-zero value from another. As strings, the rows of a failed check
// print as pictures.
std::vector<std::string> RowsOf(const CMaskImage& mask) {
    std::vector<std::string> rows;
    for (int y = 0; y < mask.GetHeight(); ++y) {
        std::string row;
        for (int x = 0; x < mask.GetWidth(); ++x) {
            row += mask.Row(y)[x] != 0 ? '#' : '.';
        }
        rows.push_back(row);
    }
    return rows;
}

// The expected pictures fit a 3 x 3 square. Opening wipes out what no such square fits into, so
// the speck, the sliver and the two-row band go. It leaves the pinhole open, and the closing after
// it fills that. Were the outside taken as background, the closing's last minimum would strip row
// 0 and column 0 from the corner block; with the edge pixels repeated it keeps them.
TEST(MaskMorphology, OpenThenCloseDropsSpecksAndSliversFillsPinholesAndKeepsEdges) {
    struct Case {
        const char* name;
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {"a lone speck and a 2-pixel sliver go",
         {".........", ".#.......", ".......##", ".........", "........."},
         {".........", ".........", ".........", ".........", "........."}},
        {"a pinhole inside a figure fills, its corners stay",
         {"...........", "...........", "..#######..", "..#######..", "..#######..", "..###.###..",
          "..#######..", "..#######..", "..#######..", "...........", "..........."},
         {"...........", "...........", "..#######..", "..#######..", "..#######..", "..#######..",
          "..#######..", "..#######..", "..#######..", "...........", "..........."}},
        {"a block on the corner survives: the edges repeat",
         {"###......", "###......", "###......", ".........", "........."},
         {"###......", "###......", "###......", ".........", "........."}},
        {"a two-row band is too thin",
         {".........", "#########", "#########", ".........", "........."},
         {".........", ".........", ".........", ".........", "........."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMaskImage mask = MaskOf(c.in);
        CMaskImage scratch;
        // The mask is worked on in place, and scratch is handed over without a size.
        OpenCloseMask(mask, scratch);
        EXPECT_EQ(RowsOf(mask), c.out);
    }
}

TEST(MaskMorphology, DilationReachesItsRadiusAndStopsAtThePictureEdge) {
    const CMaskImage mask = MaskOf({"#......", ".......", ".......", "....#..", "......."});
    CMaskImage out;
    DilateMask(mask, 2, out);
    // The pixel at (0, 0) covers columns 0 to 2 of rows 0 to 2, the one at (4, 3) columns 2 to 6
    // of rows 1 to 4. Both squares are cut off at the edge and do not wrap round to the other
    // side.
    EXPECT_EQ(RowsOf(out),
              (std::vector<std::string>{"###....", "#######", "#######", "..#####", "..#####"}));
}

// The band passes take the masks as bits, 64 pixels a word: packed, passed and spread back,
// every pass must give the byte pass's mask, at widths of one word, a whole number of words
// and a word and a few bits beyond, on masks dense enough for both the minimum and the maximum
// to meet both values at the edges.
TEST(MaskMorphology, TheBitPassesGiveTheBytePassesMasks) {
    // The widths 83 and 129 leave 19 bits and 1 bit in the last word. The low heights matter too:
    // with 3 rows, radius 2 reaches past the top and the bottom at once from the middle row.
    const int sizes[][2] = {{7, 5}, {64, 3}, {83, 6}, {129, 4}};
    std::mt19937 random(11);
    for (const auto& size : sizes) {
        CMaskImage mask;
        mask.Resize(size[0], size[1]);
        for (int p = 0; p < size[0] * size[1]; ++p) {
            mask.Bits()[p] = random() % 4 != 0 ? 1 : 0;
        }
        CMaskBits bits;
        CMaskBits passed;
        bits.ResizeRing(size[0], size[1], 8);
        passed.ResizeRing(size[0], size[1], 8);
        PackMaskRows(mask, 0, size[1], bits);
        // The bits are packed once for all the passes: each pass reads them and writes to passed,
        // so every operation and radius starts from the same mask.
        for (const MaskOp op : {MaskOp::Min, MaskOp::Max}) {
            // Radius 0 looks at the pixel alone, so both the minimum and the maximum must hand the
            // mask back as it was.
            for (int radius = 0; radius <= 2; ++radius) {
                SCOPED_TRACE(std::to_string(size[0]) + " wide, radius " + std::to_string(radius) +
                             (op == MaskOp::Min ? " min" : " max"));
                CMaskImage expected;
                expected.Resize(size[0], size[1]);
                std::vector<BYTE> rowScratch;
                SquarePassRows(mask, op, radius, 0, size[1], rowScratch, expected);
                std::vector<std::uint64_t> wordScratch;
                BitSquarePassRows(bits, op, radius, 0, size[1], wordScratch, passed);
                CMaskImage got;
                got.Resize(size[0], size[1]);
                UnpackMaskRows(passed, 0, size[1], got);
                EXPECT_EQ(RowsOf(got), RowsOf(expected));
            }
        }
    }
}

// A frame of width x height with every pixel's channels at value.
CDib Flat(int width, int height, Pixel value) {
    CDib image;
    image.Create(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            SetPixel(image, x, y, value);
        }
    }
    return image;
}

// Feeds four frames of known values and checks three things in turn: when the grab ends, the
// rounded means it writes to the background, and the limits derived from the noise it saw.
TEST(BackgroundModel, AGrabIsTheMeanRoundedAndEachPixelsLimitFollowsItsNoise) {
    CBackgroundModel model;
    model.BeginGrab(4);
    CDib background;
    // Pixel (0, 0): green 100, 104, 100, 104 (variance 4); pixel (2, 1): blue 100 and 101 in
    // turn (mean 100.5, rounded up); every other pixel still.
    int done = 0;
    for (int k = 0; k < 4; ++k) {
        CDib frame = Flat(3, 2, {50, 60, 70});
        SetPixel(frame, 0, 0, {50, static_cast<BYTE>(k % 2 == 0 ? 100 : 104), 70});
        SetPixel(frame, 2, 1, {static_cast<BYTE>(100 + k % 2), 60, 70});
        // The sum must end at 1: the frame that completes the grab reports it, and the earlier
        // ones return 0. Grabbing() must turn false on that same frame, the fourth.
        done += model.AddGrabFrame(frame, background);
        EXPECT_EQ(model.Grabbing(), k < 3);
    }
    EXPECT_EQ(done, 1);
    EXPECT_EQ(PixelAt(background, 0, 0), (Pixel{50, 102, 70}));
    EXPECT_EQ(PixelAt(background, 2, 1), (Pixel{101, 60, 70}));
    EXPECT_EQ(PixelAt(background, 1, 1), (Pixel{50, 60, 70}));
    // Noise 6 x 4 x (1 + 1/4) = 30 at pixel 0: the limit is 30 between threshold and 4 x it.
    EXPECT_FLOAT_EQ(model.Limit(0, 10.0f), 30.0f);
    // The noise of 30 is above four times this threshold, so the cap of 20 holds. With a threshold
    // of 200 the noise is below it and the threshold itself is the limit. Pixel 1 never changed
    // during the grab and gets the plain threshold as well.
    EXPECT_FLOAT_EQ(model.Limit(0, 5.0f), 20.0f);
    EXPECT_FLOAT_EQ(model.Limit(0, 200.0f), 200.0f);
    EXPECT_FLOAT_EQ(model.Limit(1, 10.0f), 10.0f);
}

// With rate 4 a pixel moves a quarter of the gap to the frame: blue from 100 towards 140 gives
// 110, green from 100 towards 60 gives 90, and red is already there. The middle pixel is kept and
// must not move, though the frame differs there too.
TEST(BackgroundModel, AdaptationMovesOnlyUnkeptPixelsAStepOfOneOverRate) {
    CBackgroundModel model;
    CDib background = Flat(3, 1, {100, 100, 100});
    model.SetFrom(background);
    const CMaskImage keep = MaskOf({".#."});
    const CDib frame = Flat(3, 1, {140, 60, 100});
    model.Adapt(frame, keep, 4, background);
    EXPECT_EQ(PixelAt(background, 0, 0), (Pixel{110, 90, 100}));
    EXPECT_EQ(PixelAt(background, 1, 0), (Pixel{100, 100, 100}));
    // The second step starts from where the first one ended, so it is smaller: 110 + 30 / 4 =
    // 117.5 and 90 - 30 / 4 = 82.5. Pixel 2 is not kept either and went through the same two steps
    // as pixel 0.
    model.Adapt(frame, keep, 4, background);
    EXPECT_EQ(PixelAt(background, 2, 0), (Pixel{118, 83, 100}));  // 117.5 and 82.5 rounded
}

// A frame of the room: background times light, seeded noise of +-3, a patch of its own
// content at (left, top), and a shadow (0.7 of the light) beside it.
CDib RoomFrame(const CDib& back, float light, int left, int top, std::uint32_t seed) {
    // The patch's content comes from a seed of its own, 1000 above the noise's, so it changes from
    // frame to frame with the seed.
    const CDib patch = RandomImage(back.GetWidth(), back.GetHeight(), seed + 1000);
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> noise(-3, 3);
    CDib frame;
    frame.Create(back.GetWidth(), back.GetHeight());
    for (int y = 0; y < back.GetHeight(); ++y) {
        for (int x = 0; x < back.GetWidth(); ++x) {
            // The patch is 9 x 7 pixels and the shadow the 5 columns to its right. A left and top
            // of -100 put both outside the picture, which is how the grab gets an empty room.
            const bool inPatch = x >= left && x < left + 9 && y >= top && y < top + 7;
            const bool inShadow = x >= left + 9 && x < left + 14 && y >= top && y < top + 7;
            const float gain = inShadow ? 0.7f * light : light;
            Pixel p = PixelAt(inPatch ? patch : back, x, y);
            for (BYTE& v : p) {
                // The patch keeps its own brightness whatever the light is; only the room and the
                // shadow on it are scaled. The noise is drawn for each channel separately.
                const int scaled = static_cast<int>(v * (inPatch ? 1.0f : gain)) + noise(generator);
                // Bright light or noise can push a value below 0 or above 255, and without the
                // clamp it would wrap round in the byte.
                v = static_cast<BYTE>(std::clamp(scaled, 0, 255));
            }
            SetPixel(frame, x, y, p);
        }
    }
    return frame;
}

// Composites the rows a steady mask reports done, as the tick does, and checks that each comes
// once, the bottom rows first.
class BandComposite final : public CSteadyRowsSink {
public:
    // Holds references, so the frame, the background, the mask and the output must outlive the
    // sink, and the mask must be the very object that the update fills.
    BandComposite(const CDib& frame, const CDib& background, const CMaskImage& mask, CDib& output)
        : m_frame(frame), m_background(background), m_mask(mask), m_output(output) {}
    void RowsDone(int y0, int y1) override {
        // Each band must end at the row where the one before it began. Together with a start at
        // the picture's height and an end at 0 this rules out gaps, overlaps and bands out of
        // order.
        EXPECT_EQ(y1, top);
        EXPECT_LT(y0, y1);
        CompositeMaskedRows(m_frame, m_background, m_mask, CompositePaint::BLEND, RGBTRIPLE{}, y0,
                            y1, m_output);
        top = y0;
    }
    // The first row done.
    int top = 0;

private:
    const CDib& m_frame;
    const CDib& m_background;
    const CMaskImage& m_mask;
    CDib& m_output;
};

// The tick's mask runs its steps band by band; the bytes of the mask, the near pixels, the
// means and the painted background must be those of the whole-picture steps run one after the
// other, at sizes whose heights are no multiple of a band and below the steps' reach; a
// composite of the rows as they are reported done must be that of the finished frame.
TEST(SteadyMask, TheBandedStepsGiveTheBytesOfTheWholePictureSteps) {
    // Between them the cases run block gain, global gain and no gain, with adaptation at two rates
    // and, at rate 0, without it.
    const SteadyOptions everything{3, GainCompensation::Blocks, true, 4, true};
    const SteadyOptions cases[] = {
        everything,
        {3, GainCompensation::Global, true, 0, false},
        {3, GainCompensation::Off, false, 8, false},
        {3, GainCompensation::Off, true, 0, true},
    };
    const int sizes[][2] = {{131, 97}, {13, 3}, {20, 17}};
    for (const auto& size : sizes) {
        const int w = size[0];
        const int h = size[1];
        const CDib room = RandomImage(w, h, 7);
        for (const SteadyOptions& options : cases) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " clean " +
                         std::to_string(options.cleanMask) + " adapt " +
                         std::to_string(options.adaptRate));
            CSteadyMask steady;
            CDib background;
            CBackgroundModel model;
            CDib modelBackground;
            // The whole-picture side has a model and a background of its own. Both sides are fed
            // the same grab frames, so they start equal, and a later difference comes from the
            // steps.
            steady.BeginGrab(options.grabFrames);
            model.BeginGrab(options.grabFrames);
            for (int k = 0; k < options.grabFrames; ++k) {
                const CDib grab = RoomFrame(room, 1.0f, -100, -100, 50 + k);
                steady.AddGrabFrame(grab, background);
                model.AddGrabFrame(grab, modelBackground);
            }
            CGainEstimate gain;
            CMaskImage raw;
            CMaskImage figure;
            // This mask lives across the frames: the gain of one frame is estimated away from the
            // pixels near the figure of the frame before. On the first frame it is passed on as
            // Resize left it.
            CMaskImage near;
            CMaskImage scratch;
            raw.Resize(w, h);
            figure.Resize(w, h);
            near.Resize(w, h);
            std::vector<float> rowGains;
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(k);
                // The light rises by 4 % a frame, from 1.00 to 1.12. The patch starts two columns
                // outside the left edge and moves 3 to the right and a quarter of the height down
                // each time, so it visits different bands: rows 0, 24, 48 and 72 at height 97.
                const CDib frame = RoomFrame(room, 1.0f + 0.04f * k, 3 * k - 2, k * h / 4, k);
                CDib banded;
                // The output must be ready before the update, because the rows are composited from
                // inside it.
                ASSERT_TRUE(PrepareMaskedComposite(frame, background, banded));
                BandComposite sink(frame, background, steady.Mask(), banded);
                // The sink starts with top at 0, so it has to be set to the height before the
                // first band arrives from the bottom.
                sink.top = h;
                const CMaskImage& mask = steady.Update(frame, background, 60.0, options, &sink);
                EXPECT_EQ(sink.top, 0);
                CDib whole;
                // This composite runs after the update, with the final mask and the adapted
                // background. The bands match it only if a row is reported once neither its mask
                // nor its background will change any more.
                CompositeMasked(frame, background, mask, whole, CompositePaint::BLEND, RGBTRIPLE{});
                EXPECT_TRUE(std::equal(banded.GetBits(), banded.GetBits() + banded.GetSizeImage(),
                                       whole.GetBits()));
                const bool gained = options.gain != GainCompensation::Off;
                if (gained) {
                    // The order of the reference steps matters: the gain and the mask are worked
                    // out from the mean before this frame's adaptation, and the near mask is
                    // renewed only after the gain has used the old one.
                    gain.Estimate(frame, model.Mean(), near,
                                  options.gain == GainCompensation::Blocks);
                }
                MakeFigureMask(frame, model, gained ? &gain : nullptr, 60.0f, options.shadows,
                               rowGains, raw, figure);
                if (options.cleanMask) {
                    OpenCloseMask(figure, scratch);
                }
                // The cleaning can remove raw pixels and can also fill pixels that raw did not
                // have. Joining the two masks keeps both kinds out of the background, together
                // with everything within 2 pixels of them.
                for (int p = 0; p < w * h; ++p) {
                    raw.Bits()[p] |= figure.Bits()[p];
                }
                DilateMask(raw, 2, near);
                if (options.adaptRate > 0) {
                    model.Adapt(frame, near, options.adaptRate, modelBackground);
                }
                EXPECT_EQ(RowsOf(mask), RowsOf(figure));
                EXPECT_EQ(RowsOf(steady.Mask()), RowsOf(figure));
                // The means are finer than the painted bytes, so this also catches a drift that
                // rounding would still hide in the background.
                EXPECT_TRUE(
                    std::equal(model.Mean(), model.Mean() + 3 * w * h, steady.Model().Mean()));
                EXPECT_TRUE(std::equal(background.GetBits(),
                                       background.GetBits() + background.GetSizeImage(),
                                       modelBackground.GetBits()));
            }
            // Guards against a hollow pass: two empty masks would agree as well. In the last frame
            // the patch lies at least partly inside the picture at all three sizes.
            EXPECT_GT(steady.Mask().Count(), 0);
        }
    }
}

// Rows of odd widths (the vector blocks' ends and the plain tails), random values, against the
// arithmetic of SteadyKernels.h evaluated one value at a time.
TEST(SteadyKernels, EveryInstructionSetGivesTheWrittenArithmetic) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> meanUnits(0, 255 * CBackgroundModel::MEAN_ONE);
    // The noise runs from 0 to 2000 around the limits of 200 and 800 used below, so a pixel's
    // limit may be the threshold, its own noise or the upper bound.
    std::uniform_int_distribution<int> noiseUnits(0, 2000);
    std::uniform_real_distribution<float> gain(0.7f, 1.4f);
    for (const CpuLevel level : {CpuLevel::Portable, CpuLevel::Avx2}) {
        // A level that this machine cannot run is passed over and does not fail the test.
        if (!CpuHas(level)) {
            continue;
        }
        const SteadyKernels& kernels = SteadyKernelsFor(level);
        for (const int width : {1, 7, 8, 17, 45}) {
            SCOPED_TRACE(std::string(kernels.name) + " " + std::to_string(width));
            const std::size_t values = 3 * static_cast<std::size_t>(width);
            std::vector<BYTE> frame(values);
            std::vector<std::uint16_t> mean(values);
            std::vector<std::uint16_t> noise(static_cast<std::size_t>(width));
            std::vector<float> gains(values);
            std::vector<BYTE> keep(static_cast<std::size_t>(width));
            for (std::size_t k = 0; k < values; ++k) {
                // Frames near their means, so that the distances straddle the limits.
                mean[k] = static_cast<std::uint16_t>(meanUnits(random));
                // The frame's byte lies between 16 below and 15 above its mean's, before the gain,
                // and is clamped to a byte's range.
                frame[k] = static_cast<BYTE>(std::clamp(
                    mean[k] / CBackgroundModel::MEAN_ONE + byte(random) / 8 - 16, 0, 255));
                // Dividing by MEAN_ONE lets one multiplication apply the gain and bring the mean
                // back to the scale of the frame's bytes.
                gains[k] = gain(random) / CBackgroundModel::MEAN_ONE;
            }
            for (int x = 0; x < width; ++x) {
                noise[x] = static_cast<std::uint16_t>(noiseUnits(random));
                keep[x] = static_cast<BYTE>(byte(random) & 1);
            }
            const float threshold = 200.0f;
            const float high = 800.0f;
            std::vector<float> squares(values);
            // Filled with 7, which is neither answer, so a pixel that the kernel leaves unwritten
            // shows up.
            std::vector<BYTE> raw(static_cast<std::size_t>(width), 7);
            kernels.decideRow(frame.data(), mean.data(), noise.data(), gains.data(), threshold,
                              high, width, squares.data(), raw.data());
            int above = 0;
            for (int x = 0; x < width; ++x) {
                float sq[3];
                for (int c = 0; c < 3; ++c) {
                    const float diff = static_cast<float>(frame[3 * x + c]) -
                                       static_cast<float>(mean[3 * x + c]) * gains[3 * x + c];
                    sq[c] = diff * diff;
                }
                const float limit =
                    std::min(std::max(static_cast<float>(noise[x]), threshold), high);
                // Float sums depend on their order, so the three squares are added in a fixed one:
                // another order could tip a pixel that lies right at its limit. The comparison is
                // strict, and a distance equal to the limit is background.
                const int expected = sq[2] + sq[1] + sq[0] > limit ? 1 : 0;
                EXPECT_EQ(raw[x], expected) << "pixel " << x;
                above += expected;
            }
            // The kernel updates the means in place, so it gets a copy; the check below needs the
            // old values.
            std::vector<std::uint16_t> adapted = mean;
            std::vector<BYTE> back(values, 7);
            const std::int16_t step = AdaptStep(3);
            kernels.adaptRow(frame.data(), keep.data(), step, width, adapted.data(), back.data());
            for (std::size_t k = 0; k < values; ++k) {
                // A kept pixel has step 0. The rounding term alone shifts out to 0, so its mean
                // stays exactly as it was, but its byte in the background row is still written.
                const int s = keep[k / 3] != 0 ? 0 : step;
                // This is half the gap between frame and mean in the mean's units, which keeps it
                // within a signed 16-bit value: 255 * 128 = 32640 at most. As the gap is halved, a
                // move of a quarter takes a step of 65536 / 4 = 16384. From mean 25600 (100)
                // towards 140, a is 5120 and the move 2560, giving 110.
                const int a = frame[k] * 128 - (mean[k] >> 1);
                const int moved = mean[k] + ((a * s + (1 << 14)) >> 15);
                EXPECT_EQ(adapted[k], moved) << "value " << k;
                // Adding half a unit rounds to the nearest byte: 117.5 is 30080, and 30208 >> 8 is
                // 118.
                EXPECT_EQ(back[k], (moved + 128) >> 8) << "value " << k;
            }
            // The composite of the frame's row and of a repeated tint pattern.
            std::vector<BYTE> pattern(3 * SteadyKernels::REPEAT_PIXELS);
            for (BYTE& v : pattern) {
                v = static_cast<BYTE>(byte(random));
            }
            for (const bool repeat : {false, true}) {
                std::vector<BYTE> out(values, 7);
                const BYTE* pX = repeat ? pattern.data() : frame.data();
                kernels.compositeRow(back.data(), pX, repeat, keep.data(), width, out.data());
                for (std::size_t k = 0; k < values; ++k) {
                    const BYTE x = repeat ? pattern[k % pattern.size()] : frame[k];
                    // A figure pixel is the average of both sources, rounded down: 101 and 60 give
                    // 80. The other pixels take the background's byte unchanged.
                    EXPECT_EQ(out[k], keep[k / 3] != 0 ? (back[k] + x) >> 1 : back[k])
                        << "value " << k << (repeat ? " of the tint" : "");
                }
            }
            // Wide rows must contain both figure and background, or the decisions above would
            // prove little. In the narrow rows chance alone may give just one of them.
            if (width > 16) {
                EXPECT_GT(above, 0);
                EXPECT_LT(above, width);
            }
        }
    }
}

TEST(GainEstimate, TheMedianIgnoresTheFigureSaturationAndBlackAndIsClamped) {
    constexpr int W = 160;
    constexpr int H = 120;
    CBackgroundModel model;
    CDib back = RandomImage(W, H, 3);
    // Keep the plate within 40 ... 200 so 1.2 x it never saturates.
    for (int n = 0; n < back.GetSizeImage(); ++n) {
        // Maps 0 to 40 and 255 to 200, in whole numbers, which also keeps the plate clear of
        // black.
        back.GetBits()[n] = static_cast<BYTE>(40 + back.GetBits()[n] * 160 / 255);
    }
    model.SetFrom(back);
    // Gives the plate under a light with its own gain for blue, green and red. Each call starts
    // from a fresh copy, so the lights do not add up.
    const auto lit = [&](float b, float g, float r) {
        CDib frame = back;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const Pixel p = PixelAt(back, x, y);
                SetPixel(frame, x, y,
                         {ClampToByte(p[0] * b + 0.5), ClampToByte(p[1] * g + 0.5),
                          ClampToByte(p[2] * r + 0.5)});
            }
        }
        return frame;
    };
    CMaskImage avoid;
    avoid.Resize(W, H);
    CGainEstimate gain;
    // A figure of 255s over a third of the picture, avoided, and a saturated stripe.
    CDib frame = lit(1.2f, 0.9f, 1.05f);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W / 3; ++x) {
            // The figure is saturated in blue and green and nearly black in red, so counting it
            // would spoil all three channels.
            SetPixel(frame, x, y, {255, 255, 10});
            avoid.Row(y)[x] = 1;
        }
        // This column is not marked in avoid, so the estimate has to cope with its saturated
        // pixels by itself.
        SetPixel(frame, W - 2, y, {255, 255, 255});
    }
    gain.Estimate(frame, model.Mean(), avoid, false);
    EXPECT_NEAR(gain.Global()[0], 1.2f, 0.01f);
    EXPECT_NEAR(gain.Global()[1], 0.9f, 0.01f);
    EXPECT_NEAR(gain.Global()[2], 1.05f, 0.01f);

    CMaskImage none;
    none.Resize(W, H);
    // Both demands lie outside the permitted range: blue is doubled and green halved.
    gain.Estimate(lit(2.0f, 0.5f, 1.0f), model.Mean(), none, false);
    EXPECT_FLOAT_EQ(gain.Global()[0], CGainEstimate::MAX_GAIN);  // mostly saturated, clamped
    EXPECT_FLOAT_EQ(gain.Global()[1], CGainEstimate::MIN_GAIN);

    // With every pixel avoided nothing is left to measure. The same object still held the clamped
    // gains of the call before, so the 1.0 at both ends of the row also shows that old gains are
    // not carried over.
    CMaskImage all;
    all.Resize(W, H);
    std::fill(all.Bits(), all.Bits() + W * H, 1);
    gain.Estimate(frame, model.Mean(), all, true);
    std::vector<float> row(3 * W);
    gain.RowGains(H / 2, row.data());
    EXPECT_EQ(row[0], 1.0f) << "too few pixels: no gain";
    EXPECT_EQ(row[3 * W - 1], 1.0f);
}

TEST(ShadowTest, OnlyDarkerCopiesOfTheBackgroundAreShadows) {
    struct Case {
        float f[3];
        bool shadow;
    };
    const float b[3] = {100, 150, 200};
    const Case cases[] = {
        {{60, 90, 120}, true},     // 0.6 of the background
        {{51, 76, 101}, true},     // just above half
        {{45, 67, 90}, false},     // 0.45: too dark
        {{97, 145, 194}, false},   // 0.97: too light
        {{60, 90, 150}, false},    // darker and redder: a colour of its own
        {{100, 150, 200}, false},  // the background itself
    };
    // The fifth case shows that darkness alone does not decide: its channels are 0.6, 0.6 and 0.75
    // of the background, so it is no evenly darkened copy.
    for (const Case& c : cases) {
        EXPECT_EQ(IsCastShadow(c.f[0], c.f[1], c.f[2], b[0], b[1], b[2]), c.shadow)
            << c.f[0] << " " << c.f[1] << " " << c.f[2];
    }
}

TEST(MaskedComposite, WithoutNoiseOrGainItGivesThePlainCompositesBytesInEveryMode) {
    const CDib frame = RandomImage(37, 11, 21);
    CDib back = RandomImage(37, 11, 22);
    // Some pixels close to the frame, so that low thresholds split them.
    for (int x = 0; x < 37; x += 3) {
        Pixel p = PixelAt(frame, x, x % 11);
        // The changed bits are the lowest four, so the channel moves by at most 15 and the squared
        // distance is at most 225, around the thresholds 40 and 200. At x = 0 nothing changes,
        // which gives a distance of exactly 0 to meet the threshold 0.
        p[x % 3] = static_cast<BYTE>(p[x % 3] ^ (x % 16));
        SetPixel(back, x, x % 11, p);
    }
    CBackgroundModel model;
    // A model set from a single picture has seen no noise, so each pixel's limit is the bare
    // threshold, as in the plain composites.
    model.SetFrom(back);
    CMaskImage raw;
    CMaskImage figure;
    raw.Resize(37, 11);
    figure.Resize(37, 11);
    std::vector<float> rowGains;
    const RGBTRIPLE tint{0xe8, 0x62, 0x7c};
    // The largest possible distance is 3 x 255 x 255 = 195075, so at 200000 no pixel is figure and
    // both composites must give the background.
    for (const int threshold : {0, 40, 200, 50000, 200000}) {
        SCOPED_TRACE(threshold);
        MakeFigureMask(frame, model, nullptr, static_cast<float>(threshold), false, rowGains, raw,
                       figure);
        CDib plain;
        CDib masked;
        CompositeTint(frame, back, plain, threshold, tint);
        // One mask serves both paints, as the decision does not depend on how the figure is shown.
        CompositeMasked(frame, back, figure, masked, CompositePaint::TINT, tint);
        EXPECT_EQ(std::vector<BYTE>(masked.GetBits(), masked.GetBits() + masked.GetSizeImage()),
                  std::vector<BYTE>(plain.GetBits(), plain.GetBits() + plain.GetSizeImage()));
        CompositeBlend(frame, back, plain, threshold);
        CompositeMasked(frame, back, figure, masked, CompositePaint::BLEND, tint);
        EXPECT_EQ(std::vector<BYTE>(masked.GetBits(), masked.GetBits() + masked.GetSizeImage()),
                  std::vector<BYTE>(plain.GetBits(), plain.GetBits() + plain.GetSizeImage()));
    }
}

TEST(MaskedComposite, TheMaskPaintsWhiteOnBlack) {
    const CMaskImage mask = MaskOf({"#....", "....#", "..#.."});
    CDib picture;
    PaintMask(mask, picture);
    // A wrong width ends the test here, before pixels are read at places the picture may not have.
    ASSERT_EQ(picture.GetWidth(), 5);
    EXPECT_EQ(PixelAt(picture, 0, 0), (Pixel{255, 255, 255}));
    EXPECT_EQ(PixelAt(picture, 4, 1), (Pixel{255, 255, 255}));
    EXPECT_EQ(PixelAt(picture, 2, 2), (Pixel{255, 255, 255}));
    // The two black corners face white ones, (0, 0) across and (0, 0) down, so a picture mirrored
    // or turned upside down would fail.
    EXPECT_EQ(PixelAt(picture, 4, 0), (Pixel{0, 0, 0}));
    EXPECT_EQ(PixelAt(picture, 0, 2), (Pixel{0, 0, 0}));
}

}  // namespace
