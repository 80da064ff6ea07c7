// SPDX-License-Identifier: GPL-2.0-or-later
// Compositing from a figure mask made beforehand: a figure pixel is painted as the plain
// composite paints a pixel above its threshold (the even mix of the background and the tint,
// or of the background and the frame, each channel (b + x) / 2 rounded down), every other
// pixel is the background's. A pixel decided alike gets the plain composite's bytes.
#pragma once

#include "imaging/CompositeKernels.h"
#include "imaging/Dib.h"

class CMaskImage;

// frame, background and mask have one size; the output takes the frame's format when its size
// differs. Nothing is done when the frame holds no pixels or the sizes differ.
void CompositeMasked(const CDib& frame, const CDib& background, const CMaskImage& mask,
                     CDib& output, CompositePaint paint, RGBTRIPLE tint);

// The same a band of rows at a time: PrepareMaskedComposite once a frame (false: nothing is
// to be done, as CompositeMasked would do nothing with a mask of the frame's size), then
// CompositeMaskedRows with a mask of the frame's size for rows y0 ... y1 - 1 in any order;
// the bytes are CompositeMasked's.
bool PrepareMaskedComposite(const CDib& frame, const CDib& background, CDib& output);
void CompositeMaskedRows(const CDib& frame, const CDib& background, const CMaskImage& mask,
                         CompositePaint paint, RGBTRIPLE tint, int y0, int y1, CDib& output);

// The mask as a picture: figure white (255, 255, 255), background black; output is made the
// mask's size when it differs.
void PaintMask(const CMaskImage& mask, CDib& output);
