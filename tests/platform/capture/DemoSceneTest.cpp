// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/DemoScene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::ptrdiff_t STRIDE_BYTES = 3 * DemoScene::WIDTH + 8;  // padded, as buffers may be

std::vector<BYTE> Render(const DemoScene& scene, std::uint64_t frame) {
    std::vector<BYTE> pixels(STRIDE_BYTES * DemoScene::HEIGHT, 0xEE);
    scene.Render(frame, pixels.data(), STRIDE_BYTES);
    return pixels;
}

// Largest per-channel distance of a frame from the noise-free room, and how many pixels
// stand out from it by more than the noise can.
struct Difference {
    int largest = 0;
    int pixelsStandingOut = 0;
};

Difference FromBackground(const DemoScene& scene, const std::vector<BYTE>& frame) {
    Difference d;
    for (int y = 0; y < DemoScene::HEIGHT; ++y) {
        for (int x = 0; x < DemoScene::WIDTH; ++x) {
            int pixel = 0;
            for (int c = 0; c < 3; ++c) {
                const int v = frame[y * STRIDE_BYTES + 3 * x + c];
                const int b = scene.Background()[(y * DemoScene::WIDTH + x) * 3 + c];
                pixel = std::max(pixel, std::abs(v - b));
            }
            d.largest = std::max(d.largest, pixel);
            d.pixelsStandingOut += pixel > 2;
        }
    }
    return d;
}

class DemoSceneTest : public ::testing::Test {
protected:
    static const DemoScene& Scene() {
        static const DemoScene scene;
        return scene;
    }
};

TEST_F(DemoSceneTest, SameFrameNumberGivesTheSamePicture) {
    EXPECT_EQ(Render(Scene(), 1234), Render(Scene(), 1234));
    EXPECT_NE(Render(Scene(), 1234), Render(Scene(), 1235));
}

TEST_F(DemoSceneTest, EmptyRoomDiffersOnlyByAFewLevelsOfNoise) {
    for (const std::uint64_t frame : {0ULL, 59ULL, 280ULL, 300ULL + 10}) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(DemoScene::FigureCentreX(frame), -1);
        const Difference d = FromBackground(Scene(), Render(Scene(), frame));
        EXPECT_EQ(d.pixelsStandingOut, 0);
        EXPECT_EQ(d.largest, 2);  // the noise is there, and no larger
    }
}

TEST_F(DemoSceneTest, FigureWalksInStandsAndWalksOut) {
    const int entering = DemoScene::FigureCentreX(90);
    const int standing = DemoScene::FigureCentreX(150);
    const int leaving = DemoScene::FigureCentreX(240);
    EXPECT_LT(entering, standing);
    EXPECT_EQ(standing, DemoScene::FigureCentreX(200));
    EXPECT_GT(leaving, standing);
    // The next cycle repeats the walk.
    EXPECT_EQ(DemoScene::FigureCentreX(150 + DemoScene::CYCLE_FRAMES), standing);

    const Difference d = FromBackground(Scene(), Render(Scene(), 150));
    // A person-sized silhouette, well above any threshold a user would set.
    EXPECT_GT(d.pixelsStandingOut, 10000);
    EXPECT_LT(d.pixelsStandingOut, DemoScene::WIDTH * DemoScene::HEIGHT / 4);
    EXPECT_GT(d.largest, 60);
}

// FNV-1a over a rendered frame's bytes, padding included.
std::uint64_t Fingerprint(const std::vector<BYTE>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const BYTE b : bytes) {
        h = (h ^ b) * 0x100000001b3ULL;
    }
    return h;
}

// The pictures are part of what the program shows and records: frames of the empty room, of
// the figure walking in, standing and walking out, and of a late frame number keep their
// bytes exactly, whatever the rendering code does to be fast, with vector or portable noise.
TEST_F(DemoSceneTest, FramesKeepTheirExactBytes) {
    const struct {
        std::uint64_t frame;
        std::uint64_t fingerprint;
    } cases[] = {
        {0, 0xecb5770f46eab23fULL},   {75, 0x75abfb956cea7d7eULL},
        {150, 0xc331e0ec11dcbebcULL}, {240, 0x0734dc2892aa3966ULL},
        {299, 0xb68b8f8cdda755edULL}, {(1ULL << 40) + 17, 0x447a9fe404c20671ULL},
    };
    static const DemoScene portable(false);
    for (const auto& c : cases) {
        EXPECT_EQ(Fingerprint(Render(Scene(), c.frame)), c.fingerprint) << "frame " << c.frame;
        EXPECT_EQ(Fingerprint(Render(portable, c.frame)), c.fingerprint)
            << "frame " << c.frame << ", portable noise";
    }
}

TEST_F(DemoSceneTest, RowPaddingIsLeftAlone) {
    const std::vector<BYTE> frame = Render(Scene(), 150);
    for (int y = 0; y < DemoScene::HEIGHT; ++y) {
        for (std::ptrdiff_t i = 3 * DemoScene::WIDTH; i < STRIDE_BYTES; ++i) {
            ASSERT_EQ(frame[y * STRIDE_BYTES + i], 0xEE);
        }
    }
}

}  // namespace
