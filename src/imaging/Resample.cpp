// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/Resample.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>

#include "imaging/ResampleKernels.h"
#include "imaging/ResamplePlan.h"
#include "imaging/ResampleScalar.h"
#include "imaging/ScaleRows.h"

namespace {

// Converts a floored source coordinate to an int when it lies inside the int range; a value
// that is not finite, or lies outside that range, gives false (the pixel is outside).
bool FloorToInt(double v, int& floorValue) {
    if (!std::isfinite(v)) {
        return false;
    }
    const double f = std::floor(v);
    if (f < static_cast<double>(INT_MIN) || f > static_cast<double>(INT_MAX)) {
        return false;
    }
    floorValue = static_cast<int>(f);
    return true;
}

}  // namespace

void InterpolatePixel(const BYTE* pTL, const BYTE* pTR, const BYTE* pBL, const BYTE* pBR,
                      const double& dx, const double& dy, BYTE* pOut) {
    // Red first, then green, then blue; the channels do not influence each other.
    for (int c = 2; c >= 0; --c) {
        pOut[c] = MixChannel(pTL[c], pTR[c], pBL[c], pBR[c], dx, dy);
    }
}

void InterpolatePixel(const RGBTRIPLE& tl, const RGBTRIPLE& tr, const RGBTRIPLE& bl,
                      const RGBTRIPLE& br, const double& dx, const double& dy, RGBTRIPLE& out) {
    const auto bytes = [](const RGBTRIPLE& p) {
        return std::array<BYTE, 3>{p.rgbtBlue, p.rgbtGreen, p.rgbtRed};
    };
    const auto a = bytes(tl), b = bytes(tr), c = bytes(bl), d = bytes(br);
    std::array<BYTE, 3> mixed{};
    InterpolatePixel(a.data(), b.data(), c.data(), d.data(), dx, dy, mixed.data());
    out.rgbtBlue = mixed[0];
    out.rgbtGreen = mixed[1];
    out.rgbtRed = mixed[2];
}

void WarpBilinear(const CDib& source, CDib& destination, const ProjectiveMatrix& matrix) {
    assert(&source != &destination);
    if (!source.HoldsPixels() || !destination.HoldsPixels()) {
        return;
    }
    const int sw = source.GetWidth();
    const int sh = source.GetHeight();
    const int dw = destination.GetWidth();
    const int dh = destination.GetHeight();
    const double* m = matrix.m;
    for (int i = 0; i < dh; ++i) {
        BYTE* pOut = destination.GetRow(i);
        for (int j = 0; j < dw; ++j, pOut += 3) {
            const double w = (m[6] * j + m[7] * i) + m[8];
            const double xh = (m[0] * j + m[1] * i) + m[2];
            const double yh = (m[3] * j + m[4] * i) + m[5];
            if (w == 0.0) {
                continue;  // a point at infinity lies outside every source
            }
            const double x = xh / w;
            const double y = yh / w;
            int fx = 0;
            int fy = 0;
            if (!FloorToInt(x, fx) || !FloorToInt(y, fy)) {
                continue;
            }
            const double dx = x - fx;
            const double dy = y - fy;
            // Widened, so that fx + 1 cannot overflow at INT_MAX.
            if (fx < 0 || fx + 1LL >= sw || fy < 0 || fy + 1LL >= sh) {
                continue;
            }
            const BYTE* pTop = source.GetRow(fy) + 3 * fx;
            const BYTE* pBottom = source.GetRow(fy + 1) + 3 * fx;
            InterpolatePixel(pTop, pTop + 3, pBottom, pBottom + 3, dx, dy, pOut);
        }
    }
}

namespace {

// Makes the destination width x height, keeping its store when it already has that size;
// false when it still holds no pixels.
bool PrepareDestination(CDib& destination, int width, int height) {
    if (destination.GetWidth() != width || destination.GetHeight() != height ||
        destination.GetSizeImage() == 0 || !destination.HoldsPixels()) {
        destination.Create(width, height);
    }
    return destination.HoldsPixels();
}

// The prepared destination warped with m0 = sw / width, m4 = sh / height, m8 = 1, for a
// source of another size than the target.
void ScaleOnto(const PictureRows& source, CDib& destination, int width, int height) {
    if (!PrepareDestination(destination, width, height)) {
        return;
    }
    const double m0 = static_cast<double>(source.GetWidth()) / width;
    const double m4 = static_cast<double>(source.GetHeight()) / height;
    ScaleRows(source, destination, m0, m4, ActiveResampleKernels());
}

}  // namespace

void ResizeBilinear(const CDib& source, CDib& destination, int width, int height) {
    if (!source.HoldsPixels() || width <= 0 || height <= 0) {
        return;
    }
    if (source.GetWidth() == width && source.GetHeight() == height) {
        destination = source;
        return;
    }
    if (&source == &destination) {
        // Re-formatting the destination would destroy the source: scale from a copy.
        const CDib copy(source);
        ResizeBilinear(copy, destination, width, height);
        return;
    }
    ScaleOnto(RowsOf(source), destination, width, height);
}

void ResizeBilinear(const PictureRows& source, CDib& destination, int width, int height) {
    if (!source.HoldsPixels() || width <= 0 || height <= 0) {
        return;
    }
    if (source.GetWidth() != width || source.GetHeight() != height) {
        ScaleOnto(source, destination, width, height);
        return;
    }
    if (!PrepareDestination(destination, width, height)) {
        return;
    }
    const auto rowBytes = static_cast<std::size_t>(3 * width);
    for (int i = 0; i < height; ++i) {
        std::memcpy(destination.GetRow(i), source.GetRow(i), rowBytes);
    }
}

// The rows of WarpBilinear with the scaling matrix: destination row i mixes source rows fy and
// fy + 1, y = i m4, as long as fy + 1 lies inside. Where dy = 0 the lower row's terms are
// (bl - tl) 0 and k 0, signed zeros that change no bit of the mix (see the fast scaling warp
// above), so its bytes do not matter and it is not marked for that destination row.
void ResizeSourceRows(int sourceWidth, int sourceHeight, int width, int height,
                      std::vector<BYTE>& rowsRead) {
    rowsRead.assign(static_cast<std::size_t>(std::max(sourceHeight, 0)), 0);
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) {
        return;
    }
    if (sourceWidth == width && sourceHeight == height) {
        std::fill(rowsRead.begin(), rowsRead.end(), BYTE{1});
        return;
    }
    const double m4 = static_cast<double>(sourceHeight) / height;
    for (int i = 0; i < height; ++i) {
        const RowPlan row = PlanRow(i, m4, sourceHeight);
        if (!row.inside) {
            break;
        }
        rowsRead[static_cast<std::size_t>(row.top)] = 1;
        if (row.dy != 0.0) {
            rowsRead[static_cast<std::size_t>(row.top) + 1] = 1;
        }
    }
}

// The columns of the scaling's column plan (FillColumns): destination column j mixes source
// columns fx and fx + 1, x = j m0, as long as fx + 1 lies inside; where dx = 0 the right
// neighbour's terms are (tr - tl) 0 and k 0, which change no bit of the mix, as for the rows.
void ResizeSourceColumns(int sourceWidth, int sourceHeight, int width, int height,
                         std::vector<BYTE>& columnsRead) {
    columnsRead.assign(static_cast<std::size_t>(std::max(sourceWidth, 0)), 0);
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) {
        return;
    }
    if (sourceWidth == width && sourceHeight == height) {
        std::fill(columnsRead.begin(), columnsRead.end(), BYTE{1});
        return;
    }
    const double m0 = static_cast<double>(sourceWidth) / width;
    ColumnChunk chunk;
    for (int j0 = 0; j0 < width && FillColumns(chunk, j0, width, m0, sourceWidth);
         j0 += CHUNK_COLUMNS) {
        for (int c = 0; c < chunk.count; ++c) {
            const auto left = static_cast<std::size_t>(chunk.srcByte[c] / 3);
            columnsRead[left] = 1;
            if (chunk.dx[c] != 0.0) {
                columnsRead[left + 1] = 1;
            }
        }
    }
}
