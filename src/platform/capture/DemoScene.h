// SPDX-License-Identifier: GPL-2.0-or-later
// The demo scene: a still, textured room (a brick wall above a wooden floor) that a figure
// walks into, stands in, and walks out of again every ten seconds, under a few levels of
// sensor noise. Each frame is a function of its number alone, so the same number always
// gives the same picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"

class DemoScene {
public:
    static constexpr int WIDTH = 640;
    static constexpr int HEIGHT = 480;
    static constexpr int FRAMES_PER_SECOND = 30;
    // One walk: empty room, walk in, stand, walk out, empty room again.
    static constexpr int CYCLE_FRAMES = 10 * FRAMES_PER_SECOND;

    // Builds the still room once; rendering frames allocates nothing. The noise is added with
    // the processor's vector instructions where it has them, unless vectorNoise is false
    // (tests check that the portable code gives the same bytes).
    explicit DemoScene(bool vectorNoise = true);

    // Writes frame frameNumber as 24-bit BGR, rows top-down, strideBytes apart (at least
    // 3 * WIDTH).
    void Render(std::uint64_t frameNumber, BYTE* pixels, std::ptrdiff_t strideBytes) const;

    // Where the figure stands in a frame: the column of its centre, or -1 when the room is
    // empty (the figure wholly outside the picture).
    static int FigureCentreX(std::uint64_t frameNumber);

    // The noise-free room.
    const BYTE* Background() const { return m_background.data(); }

private:
    void DrawFigure(std::uint64_t frameNumber, BYTE* pixels, std::ptrdiff_t strideBytes) const;

    std::vector<BYTE> m_background;  // WIDTH x HEIGHT x 3, top-down, rows 3 * WIDTH apart
    bool m_vectorNoise;
};
