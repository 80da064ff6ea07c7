// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/GainEstimate.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "imaging/BackgroundModel.h"
#include "imaging/MaskImage.h"

namespace {

// The mean's unit in levels (a power of two: exact).
constexpr float MEAN_TO_LEVELS = 1.0f / CBackgroundModel::MEAN_ONE;
// The sample grid: every sixth pixel of every sixth row, from (3, 3): about 2,100 pixels at
// 320x240, some 44 a cell.
constexpr int GRID_STEP = 6;
constexpr int GRID_OFFSET = 3;
// Values left out of a ratio: near black (too few levels for a ratio) and near saturation.
constexpr float DARK_LIMIT = 20.0f;
constexpr int SATURATED = 250;
// Fewer ratios than these give no estimate.
constexpr std::size_t MIN_GLOBAL_SAMPLES = 200;
constexpr std::size_t MIN_CELL_SAMPLES = 16;
// How far a cell's ratio may lie from the global gain, as a share of it.
constexpr float CELL_SPREAD = 0.25f;

// The median of many ratios from a histogram of bins of 1/1024 over the clamp's range (the
// median of a clamped estimate only needs the order within it): the lower middle value's bin
// centre. Values outside the range count in its end bins. The ratios of a room cluster in a
// few bins, so the counts go to HISTOGRAM_WAYS histograms in turn (summed bin by bin for the
// median): successive increments of one bin would otherwise wait on each other's stores.
constexpr int HISTOGRAM_BINS = 1024;
constexpr int HISTOGRAM_WAYS = 4;
constexpr float HISTOGRAM_LOW = 0.5f;
constexpr float HISTOGRAM_HIGH = 1.5f;

float HistogramMedian(const float* values, std::size_t count, std::vector<int>& bins,
                      std::vector<int>& binOf) {
    bins.assign(HISTOGRAM_WAYS * HISTOGRAM_BINS, 0);
    constexpr float scale = HISTOGRAM_BINS / (HISTOGRAM_HIGH - HISTOGRAM_LOW);
    // Each value's bin first, in one loop that runs in vectors (the ratios are finite: the
    // clamps are those of the truncation's range), then the counts.
    int* __restrict pBinOf = binOf.data();
    for (std::size_t i = 0; i < count; ++i) {
        const float at = (values[i] - HISTOGRAM_LOW) * scale;
        const float low = at > 0.0f ? at : 0.0f;
        pBinOf[i] = static_cast<int>(low < HISTOGRAM_BINS - 1 ? low : HISTOGRAM_BINS - 1);
    }
    std::size_t i = 0;
    for (; i + HISTOGRAM_WAYS <= count; i += HISTOGRAM_WAYS) {
        for (int way = 0; way < HISTOGRAM_WAYS; ++way) {
            ++bins[static_cast<std::size_t>(way * HISTOGRAM_BINS + pBinOf[i + way])];
        }
    }
    for (; i < count; ++i) {
        ++bins[static_cast<std::size_t>(pBinOf[i])];
    }
    const std::size_t middle = count / 2;
    std::size_t seen = 0;
    for (int bin = 0; bin < HISTOGRAM_BINS; ++bin) {
        for (int way = 0; way < HISTOGRAM_WAYS; ++way) {
            seen += static_cast<std::size_t>(
                bins[static_cast<std::size_t>(way * HISTOGRAM_BINS + bin)]);
        }
        if (seen > middle) {
            return HISTOGRAM_LOW + (static_cast<float>(bin) + 0.5f) / scale;
        }
    }
    return HISTOGRAM_HIGH;
}

float Median(std::vector<float>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

float Clamped(float gain) {
    return std::clamp(gain, CGainEstimate::MIN_GAIN, CGainEstimate::MAX_GAIN);
}

// The cell position of pixel i of n in cells cells: the left cell and the right one's weight,
// centres at (k + 1/2) x n / cells, held at both edges.
void CellOf(int i, int n, int cells, int& cell, float& weight) {
    const float u = (static_cast<float>(i) + 0.5f) * cells / static_cast<float>(n) - 0.5f;
    if (u <= 0.0f) {
        cell = 0;
        weight = 0.0f;
    } else if (u >= static_cast<float>(cells - 1)) {
        cell = cells - 2;
        weight = 1.0f;
    } else {
        cell = static_cast<int>(u);
        weight = u - static_cast<float>(cell);
    }
}

}  // namespace

void CGainEstimate::PlanColumns(int width, int height) {
    if (width == m_width && height == m_height) {
        return;
    }
    m_width = width;
    m_height = height;
    m_columnCell.resize(static_cast<std::size_t>(width));
    m_columnWeight.resize(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        CellOf(x, width, BLOCKS_X, m_columnCell[x], m_columnWeight[x]);
    }
    const std::size_t samples = static_cast<std::size_t>(width / GRID_STEP + 1) *
                                static_cast<std::size_t>(height / GRID_STEP + 1);
    // Room for a ratio of every sample: each is written in turn and counted when it holds.
    for (auto& channel : m_ratios) {
        channel.resize(samples);
    }
    m_binOf.resize(samples);
    m_samples.reserve(samples);
    m_bins.reserve(HISTOGRAM_WAYS * HISTOGRAM_BINS);
    for (auto& cell : m_cellRatios) {
        for (auto& channel : cell) {
            channel.reserve(samples / (BLOCKS_X * BLOCKS_Y) + 2 * GRID_STEP * GRID_STEP);
        }
    }
}

bool CGainEstimate::SamplesRow(int y) {
    return y >= GRID_OFFSET && (y - GRID_OFFSET) % GRID_STEP == 0;
}

namespace {

// The grid's samples along a side of n pixels.
std::size_t GridCount(int n) {
    return n > GRID_OFFSET ? static_cast<std::size_t>((n - GRID_OFFSET - 1) / GRID_STEP + 1) : 0;
}

}  // namespace

std::size_t CGainEstimate::SampleValues(int width, int height) {
    return 3 * GridCount(width) * GridCount(height);
}

void CGainEstimate::CopySampleRow(int y, const std::uint16_t* pMeanRow, int width,
                                  std::uint16_t* pSamples) {
    assert(SamplesRow(y));
    std::uint16_t* pOut =
        pSamples + 3 * GridCount(width) * static_cast<std::size_t>((y - GRID_OFFSET) / GRID_STEP);
    for (int x = GRID_OFFSET; x < width; x += GRID_STEP) {
        pOut[0] = pMeanRow[3 * x];
        pOut[1] = pMeanRow[3 * x + 1];
        pOut[2] = pMeanRow[3 * x + 2];
        pOut += 3;
    }
}

template <typename RowMeans>
void CGainEstimate::EstimateWith(const CDib& frame, const CMaskImage& avoid, bool blocks,
                                 const RowMeans& rowMeans, int meanStep) {
    const int width = frame.GetWidth();
    const int height = frame.GetHeight();
    assert(avoid.GetWidth() == width && avoid.GetHeight() == height);
    PlanColumns(width, height);
    m_blocks = blocks;
    for (auto& cell : m_cellRatios) {
        for (auto& channel : cell) {
            channel.clear();
        }
    }
    m_samples.clear();
    // Branch-free per channel (the textured room makes the value tests unpredictable): every
    // ratio is taken and written, and counted only when its values hold. The counts and the
    // ratios' stores are held apart per channel, so no channel's count waits on another's.
    std::size_t counts[3] = {0, 0, 0};
    float* const pRatios[3] = {m_ratios[0].data(), m_ratios[1].data(), m_ratios[2].data()};
    const auto take = [](std::uint16_t meanValue, BYTE frameValue, float*& pRatio) {
        const float b = static_cast<float>(meanValue) * MEAN_TO_LEVELS;
        const bool holds = b >= DARK_LIMIT && b < SATURATED && frameValue < SATURATED;
        const float ratio = static_cast<float>(frameValue) / std::max(b, DARK_LIMIT);
        *pRatio = ratio;
        pRatio += holds ? 1 : 0;
        return holds ? ratio : -1.0f;
    };
    float* pBlue = pRatios[0];
    float* pGreen = pRatios[1];
    float* pRed = pRatios[2];
    for (int y = GRID_OFFSET; y < height; y += GRID_STEP) {
        const BYTE* pFrame = frame.GetRow(y);
        const BYTE* pAvoid = avoid.Row(y);
        const std::uint16_t* pMean = rowMeans(y);
        const int cellY = y * BLOCKS_Y / height;
        for (int x = GRID_OFFSET; x < width; x += GRID_STEP, pMean += meanStep) {
            if (pAvoid[x] != 0) {
                continue;
            }
            const float blue = take(pMean[0], pFrame[3 * x], pBlue);
            const float green = take(pMean[1], pFrame[3 * x + 1], pGreen);
            const float red = take(pMean[2], pFrame[3 * x + 2], pRed);
            if (blocks) {
                m_samples.push_back(
                    Sample{cellY * BLOCKS_X + x * BLOCKS_X / width, {blue, green, red}});
            }
        }
    }
    counts[0] = static_cast<std::size_t>(pBlue - pRatios[0]);
    counts[1] = static_cast<std::size_t>(pGreen - pRatios[1]);
    counts[2] = static_cast<std::size_t>(pRed - pRatios[2]);
    for (int c = 0; c < 3; ++c) {
        m_global[c] =
            counts[c] < MIN_GLOBAL_SAMPLES
                ? 1.0f
                : Clamped(HistogramMedian(m_ratios[c].data(), counts[c], m_bins, m_binOf));
    }
    if (!blocks) {
        return;
    }
    // A cell's ratios leave out samples far from the global gain in any channel: a figure that
    // came in since the last frame (not yet avoided) is no change of the light.
    for (const Sample& sample : m_samples) {
        bool near = true;
        for (int c = 0; c < 3; ++c) {
            near = near && (sample.ratio[c] < 0.0f ||
                            std::fabs(sample.ratio[c] - m_global[c]) <= CELL_SPREAD * m_global[c]);
        }
        if (!near) {
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            if (sample.ratio[c] >= 0.0f) {
                m_cellRatios[sample.cell][c].push_back(sample.ratio[c]);
            }
        }
    }
    bool known[BLOCKS_Y][BLOCKS_X];
    int unknown = 0;
    for (int cy = 0; cy < BLOCKS_Y; ++cy) {
        for (int cx = 0; cx < BLOCKS_X; ++cx) {
            known[cy][cx] = true;
            for (int c = 0; c < 3; ++c) {
                std::vector<float>& ratios = m_cellRatios[cy * BLOCKS_X + cx][c];
                if (ratios.size() < MIN_CELL_SAMPLES) {
                    known[cy][cx] = false;
                } else {
                    m_cells[cy][cx][c] = Clamped(Median(ratios));
                }
            }
            unknown += known[cy][cx] ? 0 : 1;
        }
    }
    // A cell the figure covers takes the mean of its known neighbours (four-connected), pass
    // by pass outwards; with no known cell at all, the global gain.
    while (unknown > 0) {
        bool filled[BLOCKS_Y][BLOCKS_X] = {};
        for (int cy = 0; cy < BLOCKS_Y; ++cy) {
            for (int cx = 0; cx < BLOCKS_X; ++cx) {
                if (known[cy][cx]) {
                    continue;
                }
                float sum[3] = {0.0f, 0.0f, 0.0f};
                int n = 0;
                const int neighbours[4][2] = {
                    {cy - 1, cx}, {cy + 1, cx}, {cy, cx - 1}, {cy, cx + 1}};
                for (const auto& [ny, nx] : neighbours) {
                    if (ny >= 0 && ny < BLOCKS_Y && nx >= 0 && nx < BLOCKS_X && known[ny][nx]) {
                        for (int c = 0; c < 3; ++c) {
                            sum[c] += m_cells[ny][nx][c];
                        }
                        ++n;
                    }
                }
                if (n > 0) {
                    for (int c = 0; c < 3; ++c) {
                        m_cells[cy][cx][c] = sum[c] / static_cast<float>(n);
                    }
                    filled[cy][cx] = true;
                }
            }
        }
        int newlyKnown = 0;
        for (int cy = 0; cy < BLOCKS_Y; ++cy) {
            for (int cx = 0; cx < BLOCKS_X; ++cx) {
                if (filled[cy][cx]) {
                    known[cy][cx] = true;
                    ++newlyKnown;
                }
            }
        }
        if (newlyKnown == 0) {
            for (auto& row : m_cells) {
                for (auto& cell : row) {
                    std::copy(m_global, m_global + 3, cell);
                }
            }
            break;
        }
        unknown -= newlyKnown;
    }
}

void CGainEstimate::Estimate(const CDib& frame, const std::uint16_t* mean, const CMaskImage& avoid,
                             bool blocks) {
    const int width = frame.GetWidth();
    const int height = frame.GetHeight();
    // The means of a row's samples lie every GRID_STEP pixels along the row, from GRID_OFFSET.
    EstimateWith(
        frame, avoid, blocks,
        [&](int y) {
            return mean + 3 * (static_cast<std::size_t>(height - 1 - y) * width + GRID_OFFSET);
        },
        3 * GRID_STEP);
}

void CGainEstimate::EstimateFromSamples(const CDib& frame, const std::uint16_t* samples,
                                        const CMaskImage& avoid, bool blocks) {
    const std::size_t rowValues = 3 * GridCount(frame.GetWidth());
    EstimateWith(
        frame, avoid, blocks,
        [&](int y) {
            return samples + rowValues * static_cast<std::size_t>((y - GRID_OFFSET) / GRID_STEP);
        },
        3);
}

void CGainEstimate::RowGains(int y, float* pRow) const {
    if (!m_blocks) {
        for (int x = 0; x < m_width; ++x) {
            pRow[3 * x] = m_global[0];
            pRow[3 * x + 1] = m_global[1];
            pRow[3 * x + 2] = m_global[2];
        }
        return;
    }
    int cellY = 0;
    float weightY = 0.0f;
    CellOf(y, m_height, BLOCKS_Y, cellY, weightY);
    float row[BLOCKS_X][3];
    for (int cx = 0; cx < BLOCKS_X; ++cx) {
        for (int c = 0; c < 3; ++c) {
            row[cx][c] = m_cells[cellY][cx][c] +
                         (m_cells[cellY + 1][cx][c] - m_cells[cellY][cx][c]) * weightY;
        }
    }
    for (int x = 0; x < m_width; ++x) {
        const int cell = m_columnCell[x];
        const float w = m_columnWeight[x];
        for (int c = 0; c < 3; ++c) {
            pRow[3 * x + c] = row[cell][c] + (row[cell + 1][c] - row[cell][c]) * w;
        }
    }
}
