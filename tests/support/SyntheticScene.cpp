// SPDX-License-Identifier: GPL-2.0-or-later
#include "SyntheticScene.h"

#include <algorithm>
#include <cmath>

namespace {

// Builds a repeatable artificial camera scene and measures masks against its truth. The
// constructor draws the background, the figure's texture and a noise table once from the seed; a
// frame then picks figure or background per pixel, darkens the shadow, applies the light and adds
// noise, writing the truth in the same pass. The random state runs on from the constructor through
// each frame, so equal pictures need the same seed and the same sequence of calls. The scoring
// functions at the end use only the images passed to them.
constexpr int NOISE_TABLE = 1 << 18;
constexpr float PI = 3.14159265f;

// An xorshift step: a state of 0 would stay 0 for good, so the state must start nonzero.
std::uint32_t Next(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Takes the top 24 bits and adds a half, so the result is never 0 and its logarithm stays finite.
float Uniform(std::uint32_t& state) {
    return (static_cast<float>(Next(state) >> 8) + 0.5f) / 16777216.0f;
}

// A smooth value noise: random levels on a grid of cell pixels, bilinear between them.
float ValueNoise(const std::vector<float>& grid, int gridWidth, float x, float y, int cell) {
    // For x = 15 and cell = 6, u is 2.5: halfway between grid columns 2 and 3. The casts truncate,
    // so coordinates must not be negative.
    const float u = x / cell;
    const float v = y / cell;
    const int i = static_cast<int>(u);
    const int j = static_cast<int>(v);
    const float fu = u - i;
    const float fv = v - j;
    const auto at = [&](int a, int b) { return grid[static_cast<std::size_t>(b * gridWidth + a)]; };
    return (at(i, j) * (1 - fu) + at(i + 1, j) * fu) * (1 - fv) +
           (at(i, j + 1) * (1 - fu) + at(i + 1, j + 1) * fu) * fv;
}

BYTE ToByte(float v) {
    return static_cast<BYTE>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

CSyntheticScene::CSyntheticScene(int width, int height, std::uint32_t seed)
    : m_width(width), m_height(height), m_state(seed * 2654435761u + 1u) {
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    m_plate.resize(3 * pixels);
    m_figure.resize(3 * pixels);
    constexpr int CELL = 6;
    // Interpolation reads one column past the pixel's own: at width 320 there are 55 columns, and
    // pixel 319 reads 53 and 54.
    const int gridWidth = width / CELL + 2;
    const int gridHeight = height / CELL + 2;
    std::vector<float> grids[3];
    for (auto& grid : grids) {
        grid.resize(static_cast<std::size_t>(gridWidth * gridHeight));
        for (float& level : grid) {
            level = Uniform(m_state) * 2.0f - 1.0f;
        }
    }
    // The plate: a wall of three tones in blocks with a fine texture, lighter towards the
    // floor; values stay within 55 ... 215, so a gain of 1.1 does not saturate.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t p = static_cast<std::size_t>(y * width + x);
            const float base =
                120.0f + 30.0f * std::sin(x * 0.045f) * std::cos(y * 0.06f) + 20.0f * y / height;
            // Blocks of 40 by 30 pixels get 0, 12 or 24 levels: x = 50, y = 10 gives 12, while x =
            // 85, y = 35 gives (2 + 1) % 3 = 0.
            const float tone = ((x / 40 + y / 30) % 3) * 12.0f;
            for (int c = 0; c < 3; ++c) {
                const float texture = 25.0f * ValueNoise(grids[c], gridWidth, x, y, CELL);
                m_plate[3 * p + c] = std::clamp(base + tone + texture + 8.0f * c, 55.0f, 215.0f);
            }
            // The figure: red-brown cloth with stripes and its own grain.
            const float grain = 12.0f * ValueNoise(grids[(x + y) % 3], gridWidth, x, y, CELL);
            m_figure[3 * p + 0] = 45.0f + 10.0f * std::sin(y * 0.5f) + grain;
            m_figure[3 * p + 1] = 60.0f + 15.0f * std::sin(x * 0.3f) + grain;
            m_figure[3 * p + 2] = 185.0f + 25.0f * std::sin(y * 0.21f + x * 0.05f) + grain;
        }
    }
    m_noise.resize(NOISE_TABLE);
    // Box-Muller turns two uniform numbers into two independent Gaussians, hence the step of 2;
    // the table's even size keeps k + 1 inside it.
    for (int k = 0; k < NOISE_TABLE; k += 2) {
        const float r = std::sqrt(-2.0f * std::log(Uniform(m_state)));
        const float a = 2.0f * PI * Uniform(m_state);
        m_noise[k] = r * std::cos(a);
        m_noise[k + 1] = r * std::sin(a);
    }
    m_shadow.Resize(width, height);
}

// At height 240 the feet are at row 228, the body is centred on 166 and reaches up to 104, and the
// head is centred on 92 and reaches down to 107, so the two overlap without a gap.
bool CSyntheticScene::InFigure(int x, int y, int figureX) const {
    // Body: an ellipse 26 wide and 62 high (half axes) standing on the floor; head: a circle
    // of 15 above it.
    const float feet = m_height * 0.95f;
    const float bodyY = feet - 62.0f;
    const float dx = (x - figureX) / 26.0f;
    const float dy = (y - bodyY) / 62.0f;
    if (dx * dx + dy * dy <= 1.0f) {
        return true;
    }
    const float hx = static_cast<float>(x - figureX);
    const float hy = y - (bodyY - 62.0f - 12.0f);
    return hx * hx + hy * hy <= 15.0f * 15.0f;
}

// The ellipse runs from 10 to 110 columns right of figureX and so starts behind the body; pixels
// of the figure are left out, which keeps the two masks disjoint.
bool CSyntheticScene::InShadow(int x, int y, int figureX) const {
    const float feet = m_height * 0.95f;
    const float dx = (x - (figureX + 60.0f)) / 50.0f;
    const float dy = (y - (feet - 8.0f)) / 12.0f;
    return dx * dx + dy * dy <= 1.0f && !InFigure(x, y, figureX);
}

void CSyntheticScene::Render(CDib& frame, const SceneLight& light, float sigma, int figureX,
                             bool figure, bool shadow, CMaskImage* truth) {
    if (frame.GetWidth() != m_width || frame.GetHeight() != m_height || !frame.HoldsPixels()) {
        frame.Create(m_width, m_height);
    }
    // A fresh start and stride for each frame vary the noise without drawing new Gaussians.
    std::uint32_t offset = Next(m_state) % NOISE_TABLE;
    // An odd stride, 1 to 127, shares no factor with the table's power-of-two size, so the walk
    // visits every entry before it repeats.
    const std::uint32_t stride = (Next(m_state) % 64u) * 2u + 1u;
    for (int y = 0; y < m_height; ++y) {
        BYTE* pRow = frame.GetRow(y);
        BYTE* pTruth = truth != nullptr ? truth->Row(y) : nullptr;
        BYTE* pShadow = m_shadow.Row(y);
        for (int x = 0; x < m_width; ++x) {
            const std::size_t p = static_cast<std::size_t>(y * m_width + x);
            const bool isFigure = figure && InFigure(x, y, figureX);
            const bool isShadow = shadow && !isFigure && InShadow(x, y, figureX);
            if (pTruth != nullptr) {
                pTruth[x] = isFigure ? 1 : 0;
            }
            // Written for every pixel in every frame, so a frame without a shadow clears the
            // previous one.
            pShadow[x] = isShadow ? 1 : 0;
            // The position across the picture, 0 at the left edge and 1 at the right; a single
            // column would otherwise divide by zero.
            const float t = m_width > 1 ? static_cast<float>(x) / (m_width - 1) : 0.0f;
            for (int c = 0; c < 3; ++c) {
                float v = isFigure ? m_figure[3 * p + c] : m_plate[3 * p + c];
                if (isShadow) {
                    v *= 0.6f;
                }
                // Gains of 1.0 at the left and 1.2 at the right give 1.1 in the middle.
                v *= light.left[c] + (light.right[c] - light.left[c]) * t;
                offset = (offset + stride) % NOISE_TABLE;
                // Noise comes after shadow and gain, so sigma keeps its size in output levels
                // whatever the light.
                pRow[3 * x + c] = ToByte(v + sigma * m_noise[offset]);
            }
        }
    }
}

// Column 0 has no effect, as both the figure and the shadow are off.
void CSyntheticScene::Empty(CDib& frame, const SceneLight& light, float sigma) {
    Render(frame, light, sigma, 0, false, false, nullptr);
}

void CSyntheticScene::WithFigure(CDib& frame, CMaskImage& truth, int figureX,
                                 const SceneLight& light, float sigma, bool shadow) {
    if (truth.GetWidth() != m_width || truth.GetHeight() != m_height) {
        truth.Resize(m_width, m_height);
    }
    Render(frame, light, sigma, figureX, true, shadow, &truth);
}

// Flood-fills each connected group of set pixels, diagonals included, and counts those smaller
// than below: with below = 10, a group of 9 counts and one of 10 does not.
int CountSpecks(const CMaskImage& mask, int below) {
    const int width = mask.GetWidth();
    const int height = mask.GetHeight();
    std::vector<BYTE> seen(static_cast<std::size_t>(width) * height, 0);
    std::vector<int> stack;
    int specks = 0;
    for (int start = 0; start < width * height; ++start) {
        if (mask.Bits()[start] == 0 || seen[start] != 0) {
            continue;
        }
        int size = 0;
        stack.assign(1, start);
        seen[start] = 1;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            ++size;
            const int px = p % width;
            const int py = p / width;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = px + dx;
                    const int ny = py + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) {
                        continue;
                    }
                    const int n = ny * width + nx;
                    if (mask.Bits()[n] != 0 && seen[n] == 0) {
                        // Marked when pushed, not when popped, so a pixel with several neighbours
                        // in the group enters the stack and the size only once.
                        seen[n] = 1;
                        stack.push_back(n);
                    }
                }
            }
        }
        specks += size < below ? 1 : 0;
    }
    return specks;
}

// Sums the mask's bytes, so they must be 0 or 1, and all images must have the mask's size. The
// region narrows only the background; figure pixels and specks are taken from the whole picture.
MaskScore ScoreMask(const CMaskImage& mask, const CMaskImage& truth, const CMaskImage* region) {
    long background = 0, falseFigure = 0, figure = 0, found = 0;
    const std::size_t pixels = static_cast<std::size_t>(mask.GetWidth()) * mask.GetHeight();
    for (std::size_t p = 0; p < pixels; ++p) {
        if (truth.Bits()[p] != 0) {
            ++figure;
            found += mask.Bits()[p];
        } else if (region == nullptr || region->Bits()[p] != 0) {
            ++background;
            falseFigure += mask.Bits()[p];
        }
    }
    MaskScore score;
    // 20 flagged out of 1000 background pixels give 0.02. With nothing to measure, the scores are
    // the perfect ones, 0 and 1.
    score.backgroundAsFigure = background > 0 ? double(falseFigure) / double(background) : 0.0;
    score.figureFound = figure > 0 ? double(found) / double(figure) : 1.0;
    score.specks = CountSpecks(mask, 10);
    return score;
}

// The threshold applies to the sum of squared channel differences, without a root: 10 in each
// channel gives 300, which is figure at threshold 299 but not at 300. The background must cover
// the frame's size.
void PlainMask(const CDib& frame, const CDib& background, int threshold, CMaskImage& mask) {
    mask.Resize(frame.GetWidth(), frame.GetHeight());
    for (int y = 0; y < frame.GetHeight(); ++y) {
        const BYTE* f = frame.GetRow(y);
        const BYTE* b = background.GetRow(y);
        for (int x = 0; x < frame.GetWidth(); ++x) {
            int d = 0;
            for (int c = 0; c < 3; ++c) {
                const int diff = f[3 * x + c] - b[3 * x + c];
                d += diff * diff;
            }
            mask.Row(y)[x] = d > threshold ? 1 : 0;
        }
    }
}
