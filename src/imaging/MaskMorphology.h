// SPDX-License-Identifier: GPL-2.0-or-later
// Morphology of masks with square neighbourhoods, picture edges repeated (a pixel outside the
// picture counts as the nearest edge pixel). Each pass is separable: the minimum (erosion) or
// maximum (dilation) of 2 x radius + 1 values down the columns, then along the row.
#pragma once

#include <vector>

#include "platform/WinTypes.h"

class CMaskImage;

enum class MaskOp { Min, Max };

// Rows y0 ... y1 - 1 of out (sized like in, not in itself): op over the (2 radius + 1) square
// around each pixel of in. Reads in's rows y0 - radius ... y1 - 1 + radius (clamped to the
// picture), so a mask made a band of rows at a time can be passed on band by band. rowScratch
// is resized to the width (kept by the caller, so the pass allocates nothing after its first).
void SquarePassRows(const CMaskImage& in, MaskOp op, int radius, int y0, int y1,
                    std::vector<BYTE>& rowScratch, CMaskImage& out);

// Dilation of mask by a (2 radius + 1) square into out (sized like mask).
void DilateMask(const CMaskImage& mask, int radius, CMaskImage& out);
// A 3x3 opening, then a 3x3 closing, in place: lone specks and slivers of one or two pixels
// go, holes of one pixel fill.
void OpenCloseMask(CMaskImage& mask, CMaskImage& scratch);
