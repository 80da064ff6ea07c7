// SPDX-License-Identifier: GPL-2.0-or-later
// The figure mask: a pixel is figure when its squared colour distance to the background model's
// mean, times the pixel's gain, exceeds the pixel's own limit (BackgroundModel::Limit). The
// pixels above their limit are the raw mask; with shadows, those that are a darker copy of the
// gained background (ShadowTest.h) are left out of the figure. With no noise and a gain of 1
// the distance is the integer distance of the bytes, so the decision is the plain composite's.
#pragma once

#include <vector>

#include "imaging/Dib.h"

class CBackgroundModel;
class CGainEstimate;
class CMaskImage;

// frame has the model's size; raw and figure are sized by the caller to it (without shadows
// they may be one mask). gain may be null
// (a gain of 1); rowGains is the kernel's scratch, kept by the caller between frames.
void MakeFigureMask(const CDib& frame, const CBackgroundModel& model, const CGainEstimate* gain,
                    float threshold, bool shadows, std::vector<float>& rowGains, CMaskImage& raw,
                    CMaskImage& figure);

// The same, a band of rows at a time: PrepareFigureRows once a frame, then MakeFigureRows for
// rows y0 ... y1 - 1, in any order; the bytes are MakeFigureMask's.
void PrepareFigureRows(int width, const CGainEstimate* gain, std::vector<float>& rowGains);
void MakeFigureRows(const CDib& frame, const CBackgroundModel& model, const CGainEstimate* gain,
                    float threshold, bool shadows, int y0, int y1, std::vector<float>& rowGains,
                    CMaskImage& raw, CMaskImage& figure);
