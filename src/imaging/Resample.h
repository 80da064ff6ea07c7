// SPDX-License-Identifier: GPL-2.0-or-later
// The projective bilinear resampler that brings every frame to the working size.
//
// Pixel (j, i) is column j of top-down row i; a whole-number source position names a source
// pixel itself (no half-pixel offset). Every value is a double rounded after each operation in
// the order the functions below document, and every channel is truncated by ClampToByte, so a
// result is reproducible to the last level.
#pragma once

#include <vector>

#include "imaging/Dib.h"
#include "imaging/PictureRows.h"
#include "platform/WinTypes.h"

// Nine doubles m0 ... m8, row-major: destination (j, i) maps to the source position
// x = ((m0 j + m1 i) + m2) / ((m6 j + m7 i) + m8), y = ((m3 j + m4 i) + m5) / (same W).
struct ProjectiveMatrix {
    double m[9];
};

// Mixes the four neighbours of a position (pixels of 3 bytes: blue, green, red) with the
// horizontal weight dx and the vertical weight dy, each channel as
//   t = ((k dy + (tr - tl)) dx + (bl - tl) dy) + tl,  k = tl + br - tr - bl,
// rounded after every operation and truncated into a byte.
void InterpolatePixel(const BYTE* pTL, const BYTE* pTR, const BYTE* pBL, const BYTE* pBR,
                      const double& dx, const double& dy, BYTE* pOut);
void InterpolatePixel(const RGBTRIPLE& tl, const RGBTRIPLE& tr, const RGBTRIPLE& bl,
                      const RGBTRIPLE& br, const double& dx, const double& dy, RGBTRIPLE& out);

// Writes every destination pixel whose source position has all four neighbours inside the
// source; every other pixel keeps its bytes, as does the destination's header. A position
// that is not finite, lies beyond the int range or comes from W = 0 is outside the source.
// Does nothing when either image holds no pixels. Source and destination are different images.
void WarpBilinear(const CDib& source, CDib& destination, const ProjectiveMatrix& matrix);

// Scales the source to width x height: a source already of that size is assigned to the
// destination; otherwise the destination is made width x height (keeping its store when it
// already has that size) and warped with m0 = sw / width, m4 = sh / height, m8 = 1. Does
// nothing when the source holds no pixels or width or height is not positive.
void ResizeBilinear(const CDib& source, CDib& destination, int width, int height);
// The same scaling read from rows where they lie (a frame the capture lends), with the same
// bytes for the same pixels. A source already of the target size has its pixel bytes copied
// into a width x height destination (its header is the one Create gives).
void ResizeBilinear(const PictureRows& source, CDib& destination, int width, int height);

// The top-down source rows ResizeBilinear reads when it scales a sourceWidth x sourceHeight
// picture to width x height: rowsRead gets sourceHeight entries, 1 for a row read and 0 for
// one never read (a source of the target's size is read whole). Rows marked 0 may hold any
// bytes without changing a byte of the result, so a caller may copy only the marked ones.
void ResizeSourceRows(int sourceWidth, int sourceHeight, int width, int height,
                      std::vector<BYTE>& rowsRead);
// The same for the source columns: columnsRead gets sourceWidth entries, 1 for a column read
// in some row, 0 for one whose bytes never change a byte of the result.
void ResizeSourceColumns(int sourceWidth, int sourceHeight, int width, int height,
                         std::vector<BYTE>& columnsRead);
