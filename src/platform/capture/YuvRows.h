// SPDX-License-Identifier: GPL-2.0-or-later
// Rows of 8-bit Y'CbCr (packed, planar or semi-planar, any subsampling) or of a 24- or 32-bit
// RGB order turned into 24-bit BGR pixels at chosen columns, with the bytes GStreamer's video
// converter gives in its default configuration.
//
// Its chroma, per subsampled dimension: planar 4:2:0 (I420, YV12) takes each pixel's own block
// samples; the other subsampled formats interpolate. Across, a sample centred between its two
// pixels gives pixel x (3 * own + nearer neighbour + 2) >> 2, the neighbour the sample on x's
// side (the edge sample repeated past the edge); a sample sited on the first pixel of its pair
// gives that pixel itself and the next (own + next + 1) >> 1. Down (4:2:0, centred), each row's
// interpolated values are mixed the same way, (3 * own row + nearer row + 2) >> 2, after their
// own rounding.
#pragma once

#include <span>
#include <vector>

#include "platform/Cpu.h"
#include "platform/WinTypes.h"
#include "platform/capture/YuvMatrix.h"

// How a subsampled dimension's chroma reaches a pixel.
enum class ChromaTaps {
    Own,      // the pixel's own block sample
    Centred,  // 3/4 own, 1/4 the neighbour on the pixel's side
    Cosited,  // the first pixel of a pair its own sample, the second half its own, half the next
};

// Per converted pixel: its luma column and its chroma samples' indices and weight (quarters of
// the first sample). Columns marked densely (at least a third of the span from the first to the
// last) are converted as one span, every pixel of it: the unmarked ones in between are written
// too.
struct CYuvColumns {
    std::vector<int> columns;
    std::vector<int> near;
    std::vector<int> far;
    std::vector<BYTE> nearQuarters;
    int spanFirst = 0;
    int spanCount = 0;  // 0: pixel by pixel
    int wsub = 0;
    int lastSample = 0;
    ChromaTaps taps = ChromaTaps::Own;
    // The widest vector kernels a span may use (the processor's, as capped); a matrix whose
    // terms are products is converted sixteen pixels at a time from Avx2, eight from Sse41,
    // any other by its table.
    CpuLevel level = Cpu().level;
    // Room for a span's chroma samples and values (a row of each).
    std::vector<BYTE> scratch;
    // Pixel by pixel: the byte offsets of each pixel's luma and chroma samples at the steps
    // they were last made for.
    std::vector<std::ptrdiff_t> yOffsets, nearOffsets, farOffsets;
    std::ptrdiff_t offsetsYStep = -1, offsetsChromaStep = -1;
};

// The columns (rising, each below width) of a row width pixels wide whose chroma blocks are
// 1 << wsub pixels wide.
void PlanYuvColumns(std::span<const int> columns, int width, int wsub, ChromaTaps taps,
                    CYuvColumns& plan);
// Which chroma row pixel row y of height rows reads, and the row mixed in by a quarter (-1:
// none), for chroma blocks 1 << hsub rows high.
void YuvChromaRows(int y, int height, int hsub, ChromaTaps taps, int& nearRow, int& farRow);

// One row's samples: luma at pY + column * yStepBytes, chroma sample i at pU / pV + i *
// chromaStepBytes; pUFar and pVFar the row mixed in by a quarter, or null.
struct YuvRowSamples {
    const BYTE* pY = nullptr;
    int yStepBytes = 1;
    const BYTE* pU = nullptr;
    const BYTE* pV = nullptr;
    const BYTE* pUFar = nullptr;
    const BYTE* pVFar = nullptr;
    int chromaStepBytes = 1;
};

// Writes the planned pixels at pBgrRow + 3 * column. Each pixel is stored by a 4-byte move at
// rising columns, so the byte after the last pixel must be writable (its old value is lost).
// The plan's scratch is used on the way (one thread at a time per plan).
void ConvertYuvRow(const CYuvMatrix& matrix, const YuvRowSamples& row, CYuvColumns& plan,
                   BYTE* pBgrRow);
// The same for RGB pixels of pixelBytes bytes, blue, green and red at those offsets; only the
// plan's columns are read.
void ConvertRgbRow(const BYTE* pRow, int pixelBytes, int blue, int green, int red,
                   const CYuvColumns& plan, BYTE* pBgrRow);
