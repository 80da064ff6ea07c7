// SPDX-License-Identifier: GPL-2.0-or-later
// CBackgroundModel: the background a figure is told from, kept per pixel as the mean of the
// grabbed frames and a noise level from their variance. A grab of N frames adds the next N
// frames; a background set from one picture has no noise. The mean is kept in 16-bit fixed
// point, 1/256 of a level (MEAN_ONE a level), and the noise term in 16 bits of whole units,
// held at 65535 (above four times the largest threshold), so that a tick at a large size reads
// and writes half the bytes of float planes; the picture painted behind the figure is the mean
// rounded to bytes. Its planes keep their rows bottom first, as a picture's store does, so a
// pass over the rows runs at rising addresses in the planes and the pictures alike.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/Dib.h"

class CMaskImage;

class CBackgroundModel {
public:
    // The mean becomes the picture's bytes, the noise zero; a running grab is dropped.
    void SetFrom(const CDib& picture);

    // Starts a grab of frames frames (at least 1): the next frames given to AddGrabFrame.
    void BeginGrab(int frames);
    bool Grabbing() const { return m_grabTarget > 0; }
    // Adds a frame to the running grab; when it was the last, the grab's mean and noise become
    // the model and the mean is written into background (same size as the frame): 1 then,
    // else 0. A frame of another size than the grab's first restarts the grab with it.
    int AddGrabFrame(const CDib& frame, CDib& background);
    // Ends a running grab with the frames added so far, as AddGrabFrame ends it with its last:
    // 1, or 0 when no grab runs or no frame was added (the grab is then dropped).
    int FinishGrab(CDib& background);

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    // The mean's unit: one level.
    static constexpr int MEAN_ONE = 256;
    // Blue, green, red of each pixel in 1/MEAN_ONE of a level, rows bottom first.
    const std::uint16_t* Mean() const { return m_mean.data(); }
    // The values of row y (top row 0) in Mean() and Noise().
    const std::uint16_t* MeanRow(int y) const { return m_mean.data() + 3 * RowPlace(y); }
    const std::uint16_t* NoiseRow(int y) const { return m_noise.data() + RowPlace(y); }
    // The pixel's own limit of the squared distance: six times the sum of its channel
    // variances times (1 + 1/N) (rounded to a whole unit), never below threshold and never
    // above 4 x threshold. pixel counts from the top left, row by row.
    float Limit(int pixel, float threshold) const {
        const float noise = NoiseRow(pixel / m_width)[pixel % m_width];
        const float low = noise > threshold ? noise : threshold;
        const float high = 4.0f * threshold;
        return low < high ? low : high;
    }
    bool HasNoise() const { return m_hasNoise; }
    // The noise term of each pixel's limit (see Limit), rows bottom first.
    const std::uint16_t* Noise() const { return m_noise.data(); }

    // Every pixel whose keep byte is 0 moves 1/rate of the way towards the frame, in the mean
    // and in background's bytes (the mean rounded to the nearest level).
    void Adapt(const CDib& frame, const CMaskImage& keep, int rate, CDib& background);
    // The same for rows y0 ... y1 - 1 only: keep needs only those rows.
    void AdaptRows(const CDib& frame, const CMaskImage& keep, int rate, int y0, int y1,
                   CDib& background);

private:
    void Size(int width, int height);
    // The first pixel of row y (top row 0) in the planes: rows bottom first.
    std::size_t RowPlace(int y) const {
        return static_cast<std::size_t>(m_height - 1 - y) * static_cast<std::size_t>(m_width);
    }
    void CompleteGrab(CDib& background);

    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint16_t> m_mean;
    std::vector<std::uint16_t> m_noise;
    bool m_hasNoise = false;
    // The running grab: sums and sums of squares of each channel, exact in 32 bits for up to
    // 120 frames of 255.
    std::vector<std::uint32_t> m_sum;
    std::vector<std::uint32_t> m_sumSquares;
    int m_grabTarget = 0;
    int m_grabCount = 0;
};
