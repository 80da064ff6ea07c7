// SPDX-License-Identifier: GPL-2.0-or-later
// The steady figure mask on a synthetic room of known truth at the default threshold 200: a
// grab of the empty room, then a figure walking across it under changed light, noise or its
// own cast shadow. Each case also runs the plain rule on the same frames, to show the case is
// one the plain rule fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "SyntheticScene.h"
#include "imaging/SteadyMask.h"

namespace {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;
constexpr int THRESHOLD = 200;

struct Worst {
    double backgroundAsFigure = 0;
    double figureFound = 1;
    int specks = 0;
    double plainBackgroundAsFigure = 0;  // the plain rule's share, at its worst frame
    void Take(const MaskScore& score) {
        backgroundAsFigure = std::max(backgroundAsFigure, score.backgroundAsFigure);
        figureFound = std::min(figureFound, score.figureFound);
        specks = std::max(specks, score.specks);
    }
};

struct Room {
    SceneLight light;     // after the grab
    float grabSigma = 0;  // noise of the grab frames
    float liveSigma = 0;  // noise of the live frames
};

// A grab of the empty room under SceneLight() and grabSigma, then frames live frames with the
// figure walking from the left to the right under light(frame).
Worst Walk(const SteadyOptions& options, const Room& room, int frames,
           const std::function<SceneLight(int)>& lightAt = nullptr, bool shadow = false,
           bool scoreShadowOnly = false) {
    CSyntheticScene scene(WIDTH, HEIGHT, 7);
    CSteadyMask steady;
    CDib frame;
    CDib background;
    background.Create(WIDTH, HEIGHT);
    // The plain rule's background: one grabbed frame.
    CDib plainBackground;
    scene.Empty(plainBackground, SceneLight(), room.grabSigma);
    steady.BeginGrab(options.grabFrames);
    do {
        scene.Empty(frame, SceneLight(), room.grabSigma);
    } while (steady.AddGrabFrame(frame, background) == 0);
    Worst worst;
    CMaskImage truth;
    CMaskImage plain;
    for (int k = 0; k < frames; ++k) {
        const SceneLight light = lightAt ? lightAt(k) : room.light;
        const int figureX = 40 + (WIDTH - 80) * k / std::max(frames - 1, 1);
        scene.WithFigure(frame, truth, figureX, light, room.liveSigma, shadow);
        const CMaskImage& mask = steady.Update(frame, background, THRESHOLD, options);
        const CMaskImage* region = scoreShadowOnly ? &scene.Shadow() : nullptr;
        worst.Take(ScoreMask(mask, truth, region));
        PlainMask(frame, plainBackground, THRESHOLD, plain);
        worst.plainBackgroundAsFigure = std::max(
            worst.plainBackgroundAsFigure, ScoreMask(plain, truth, region).backgroundAsFigure);
    }
    return worst;
}

struct TargetCase {
    const char* name;
    Room room;
    double maxBackgroundAsFigure;
    double plainAtLeast;  // the plain rule's share is at least this
};

TEST(SteadyTargets, TheSteadySetHoldsUnderGainWhiteBalanceAndNoise) {
    const TargetCase cases[] = {
        {"gain 0.90", {SceneLight::Uniform(0.90f, 0.90f, 0.90f), 2, 2}, 0.015, 0.10},
        {"gain 0.95", {SceneLight::Uniform(0.95f, 0.95f, 0.95f), 2, 2}, 0.015, 0.05},
        {"gain 1.05", {SceneLight::Uniform(1.05f, 1.05f, 1.05f), 2, 2}, 0.015, 0.05},
        {"gain 1.10", {SceneLight::Uniform(1.10f, 1.10f, 1.10f), 2, 2}, 0.015, 0.10},
        {"6 % warmer", {SceneLight::Uniform(0.94f, 1.0f, 1.06f), 2, 2}, 0.015, 0.02},
        {"6 % cooler", {SceneLight::Uniform(1.06f, 1.0f, 0.94f), 2, 2}, 0.015, 0.02},
        {"noise 4", {SceneLight(), 4, 4}, 0.005, 0.05},
        {"noise 8", {SceneLight(), 8, 8}, 0.01, 0.3},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Worst worst = Walk(STEADY_SET, c.room, 24);
        EXPECT_LE(worst.backgroundAsFigure, c.maxBackgroundAsFigure);
        EXPECT_LE(worst.specks, 25);
        EXPECT_GE(worst.figureFound, 0.99);
        EXPECT_GE(worst.plainBackgroundAsFigure, c.plainAtLeast);
    }
}

TEST(SteadyTargets, AGainRampOverTwoSecondsStaysUnderOnePercentInEveryFrame) {
    static constexpr int RAMP_TICKS = 67;  // 2 s at 30 ms a tick
    const auto ramp = [](int k) {
        const float g = 1.0f + 0.1f * std::min(k, RAMP_TICKS) / RAMP_TICKS;
        return SceneLight::Uniform(g, g, g);
    };
    const Worst worst = Walk(STEADY_SET, {SceneLight(), 2, 2}, RAMP_TICKS + 10, ramp);
    EXPECT_LE(worst.backgroundAsFigure, 0.01);
    EXPECT_LE(worst.specks, 25);
    EXPECT_GE(worst.figureFound, 0.99);
    EXPECT_GE(worst.plainBackgroundAsFigure, 0.10);
}

TEST(SteadyTargets, BlocksFollowLightThatChangesAcrossTheRoom) {
    // The right side of the room 15 % brighter, the left as grabbed.
    SceneLight light;
    light.right[0] = light.right[1] = light.right[2] = 1.15f;
    SteadyOptions blocks = STEADY_SET;
    blocks.gain = GainCompensation::Blocks;
    const Worst withBlocks = Walk(blocks, {light, 2, 2}, 16);
    const Worst global = Walk(STEADY_SET, {light, 2, 2}, 16);
    EXPECT_LE(withBlocks.backgroundAsFigure, 0.015);
    EXPECT_GE(withBlocks.figureFound, 0.99);
    EXPECT_GT(global.backgroundAsFigure, 2 * withBlocks.backgroundAsFigure);
}

TEST(SteadyTargets, WithShadowsACastShadowStaysBackgroundAndTheFigureIsFound) {
    SteadyOptions options = STEADY_SET;
    options.shadows = true;
    const Room room{SceneLight(), 2, 2};
    const Worst onShadow = Walk(options, room, 16, nullptr, true, true);
    EXPECT_LE(onShadow.backgroundAsFigure, 0.05);
    EXPECT_GE(onShadow.figureFound, 0.90);
    EXPECT_GE(onShadow.plainBackgroundAsFigure, 0.95);
    const Worst withoutShadows = Walk(STEADY_SET, room, 16, nullptr, true, true);
    EXPECT_GE(withoutShadows.backgroundAsFigure, 0.5);
}

TEST(SteadyTargets, AFigureStandingStillForTenSecondsKeepsItsPixels) {
    constexpr int TICKS = 333;  // 10 s at 30 ms a tick
    CSyntheticScene scene(WIDTH, HEIGHT, 11);
    CSteadyMask steady;
    CDib frame;
    CDib background;
    background.Create(WIDTH, HEIGHT);
    steady.BeginGrab(STEADY_SET.grabFrames);
    do {
        scene.Empty(frame, SceneLight(), 2);
    } while (steady.AddGrabFrame(frame, background) == 0);
    CMaskImage truth;
    MaskScore last;
    for (int k = 0; k < TICKS; ++k) {
        scene.WithFigure(frame, truth, WIDTH / 2, SceneLight(), 2, false);
        last = ScoreMask(steady.Update(frame, background, THRESHOLD, STEADY_SET), truth);
    }
    EXPECT_GE(last.figureFound, 0.95);
    EXPECT_LE(last.backgroundAsFigure, 0.005);
}

}  // namespace
