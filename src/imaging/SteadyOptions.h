// SPDX-License-Identifier: GPL-2.0-or-later
// SteadyOptions: how the figure mask is made when the plain per-pixel rule is not enough for a
// room: a background of several frames with each pixel's own noise, the camera's gain followed,
// the mask cleaned, the background adapted and cast shadows left out. The defaults switch
// everything off; then the frame pipeline composites exactly as it always has.
#pragma once

// How the gain of the picture against the background is followed.
enum class GainCompensation { Off, Global, Blocks };

struct SteadyOptions {
    // Frames a background grab averages, 1 ... 120; 1 takes the next frame alone.
    int grabFrames = 1;
    GainCompensation gain = GainCompensation::Off;
    // The mask is opened and then closed with a 3x3 square.
    bool cleanMask = false;
    // Background pixels move 1/adaptRate of the way towards the frame at every frame,
    // 2 ... 1024; 0 keeps the background as grabbed.
    int adaptRate = 0;
    // Darker copies of the background stay background.
    bool shadows = false;

    bool Active() const {
        return grabFrames > 1 || gain != GainCompensation::Off || cleanMask || adaptRate > 0 ||
               shadows;
    }
    bool operator==(const SteadyOptions&) const = default;
};

// The limits of the values, as the command line checks them.
inline constexpr int MIN_GRAB_FRAMES = 1;
inline constexpr int MAX_GRAB_FRAMES = 120;
inline constexpr int MIN_ADAPT_RATE = 2;
inline constexpr int MAX_ADAPT_RATE = 1024;

// The set that suits most rooms: 16 grab frames, global gain, a clean mask, adaptation at 1/16.
inline constexpr SteadyOptions STEADY_SET = {16, GainCompensation::Global, true, 16, false};
