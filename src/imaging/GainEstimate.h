// SPDX-License-Identifier: GPL-2.0-or-later
// CGainEstimate: the gain of the picture against the background, per channel, as a camera's
// automatic exposure and white balance change it. It is the median of frame / background
// ratios on a sparse grid of pixels that are background and away from the figure, leaving out
// near-black and saturated values, clamped to 0.7 ... 1.4, and 1 where too few pixels are
// left. With blocks, a gain per cell of an 8x6 grid (a cell with too few pixels takes the
// mean of its neighbours; samples far from the global gain are left out of the cells),
// interpolated bilinearly between the cells' centres, edges held.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/Dib.h"

class CMaskImage;

class CGainEstimate {
public:
    static constexpr int BLOCKS_X = 8;
    static constexpr int BLOCKS_Y = 6;
    static constexpr float MIN_GAIN = 0.7f;
    static constexpr float MAX_GAIN = 1.4f;

    // Estimates from frame against mean (blue, green, red in 1/256 of a level, as the
    // background model keeps it, rows bottom first, the frame's size), sampling only pixels
    // whose avoid byte is 0; of avoid only the rows SamplesRow names are read.
    void Estimate(const CDib& frame, const std::uint16_t* mean, const CMaskImage& avoid,
                  bool blocks);
    // Whether Estimate samples row y (top row 0).
    static bool SamplesRow(int y);
    // The same estimate from the means of the sampled pixels alone, copied out beforehand:
    // samples holds SampleValues values, each sampled row's CopySampleRow.
    void EstimateFromSamples(const CDib& frame, const std::uint16_t* samples,
                             const CMaskImage& avoid, bool blocks);
    static std::size_t SampleValues(int width, int height);
    // Copies the sampled pixels' means of row y (one SamplesRow names) from pMeanRow, the row's
    // 3 x width values, into their places in pSamples.
    static void CopySampleRow(int y, const std::uint16_t* pMeanRow, int width,
                              std::uint16_t* pSamples);

    // The gains of the last estimate: blue, green, red.
    const float* Global() const { return m_global; }
    // Whether the gains differ from pixel to pixel (blocks), or Global() holds for all.
    bool PerPixel() const { return m_blocks; }
    // The gains of row y, three a pixel (blue, green, red), written into pRow.
    void RowGains(int y, float* pRow) const;

private:
    void PlanColumns(int width, int height);
    // The estimate, the means of row y's samples at rowMeans(y), meanStep values apart.
    template <typename RowMeans>
    void EstimateWith(const CDib& frame, const CMaskImage& avoid, bool blocks,
                      const RowMeans& rowMeans, int meanStep);

    float m_global[3] = {1.0f, 1.0f, 1.0f};
    bool m_blocks = false;
    int m_width = 0;
    int m_height = 0;
    // Per cell and channel.
    float m_cells[BLOCKS_Y][BLOCKS_X][3] = {};
    // The ratios of one estimate, per channel (room for every sample of the grid, the first
    // ones counted) and per cell; kept between frames.
    std::vector<float> m_ratios[3];
    std::vector<float> m_cellRatios[BLOCKS_Y * BLOCKS_X][3];
    // The grid's samples of one estimate, for the cells: cell index and ratios (-1: left out).
    struct Sample {
        int cell;
        float ratio[3];
    };
    std::vector<Sample> m_samples;
    std::vector<int> m_bins;
    // The bin of each ratio of one channel.
    std::vector<int> m_binOf;
    // Each column's left cell and its weight of the right one.
    std::vector<int> m_columnCell;
    std::vector<float> m_columnWeight;
};
