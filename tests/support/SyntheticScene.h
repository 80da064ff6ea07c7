// SPDX-License-Identifier: GPL-2.0-or-later
// CSyntheticScene: a room of known truth for the figure-mask tests and the benchmark. A
// textured background plate, a textured figure (body and head) standing on the floor at any
// column, an optional cast shadow on the floor beside it 40 % darker, the camera's per-channel
// gain (exposure, white balance; also varying across the picture) and seeded Gaussian noise.
// Every frame comes with its true mask. Scores count what a mask got right against it.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/Dib.h"
#include "imaging/MaskImage.h"

struct SceneLight {
    // Blue, green, red gains at the left edge and at the right edge, linear between.
    float left[3] = {1.0f, 1.0f, 1.0f};
    float right[3] = {1.0f, 1.0f, 1.0f};
    static SceneLight Uniform(float b, float g, float r) {
        SceneLight light;
        light.left[0] = light.right[0] = b;
        light.left[1] = light.right[1] = g;
        light.left[2] = light.right[2] = r;
        return light;
    }
};

class CSyntheticScene {
public:
    CSyntheticScene(int width, int height, std::uint32_t seed);

    // The empty room (a frame of the grab); noise sigma in levels per channel.
    void Empty(CDib& frame, const SceneLight& light, float sigma);
    // The figure with its feet at the bottom, centred on column figureX; with shadow, the
    // shadow it casts on the floor to its right. truth: 1 on the figure's pixels only.
    void WithFigure(CDib& frame, CMaskImage& truth, int figureX, const SceneLight& light,
                    float sigma, bool shadow);
    // The shadow's pixels of the last WithFigure with a shadow.
    const CMaskImage& Shadow() const { return m_shadow; }

private:
    void Render(CDib& frame, const SceneLight& light, float sigma, int figureX, bool figure,
                bool shadow, CMaskImage* truth);
    bool InFigure(int x, int y, int figureX) const;
    bool InShadow(int x, int y, int figureX) const;

    int m_width;
    int m_height;
    std::vector<float> m_plate;   // blue, green, red per pixel
    std::vector<float> m_figure;  // the figure's texture, everywhere
    std::vector<float> m_noise;   // a table of unit Gaussians
    std::uint32_t m_state;
    CMaskImage m_shadow;
};

struct MaskScore {
    double backgroundAsFigure = 0;  // share of the true background flagged
    double figureFound = 1;         // share of the true figure flagged
    int specks = 0;                 // 8-connected components of under 10 pixels
};

// The score of mask against truth; only pixels whose region byte is 1 count as background
// when region is given (the shadow, say).
MaskScore ScoreMask(const CMaskImage& mask, const CMaskImage& truth,
                    const CMaskImage* region = nullptr);
int CountSpecks(const CMaskImage& mask, int below);

// The plain rule on whole frames: distance to background above threshold.
void PlainMask(const CDib& frame, const CDib& background, int threshold, CMaskImage& mask);
