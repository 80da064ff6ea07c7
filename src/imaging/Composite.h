// SPDX-License-Identifier: GPL-2.0-or-later
// Foreground compositing: a live frame is compared pixel by pixel with the stored background;
// a pixel whose squared colour distance exceeds the threshold is foreground and is painted,
// every other pixel is copied from the background.
#pragma once

#include "imaging/Dib.h"
#include "platform/WinTypes.h"

// A computed channel value to a byte: above 255.0 gives 255, below 0.0 or NaN gives 0, anything
// else is truncated toward zero (never rounded to the nearest level).
BYTE ClampToByte(double value);

// 1 when the widths or the heights of a and b differ, otherwise 0.
int SizeDiffers(const CDib& a, const CDib& b);

// Before a composite of frame against background into output: gives the output the frame's
// format when their sizes differ (or when the output cannot be written through its rows), and
// tells whether the kernel may run (both frame and background hold pixels of one size).
bool PrepareOutput(const CDib& frame, const CDib& background, CDib& output);

// Both kernels do nothing when the frame holds no pixels or frame and background differ in
// size (the output stays as it was, header included). Otherwise the output takes the frame's
// format when its size differs, and every pixel is written: background pixels are copied from
// the background; a foreground pixel (distance strictly above threshold) becomes the even mix
// of the background and the tint (CompositeTint) or of the background and the frame
// (CompositeBlend). Filler bytes at row ends are never read or written.
void CompositeTint(const CDib& frame, const CDib& background, CDib& output, double threshold,
                   RGBTRIPLE tint);
void CompositeBlend(const CDib& frame, const CDib& background, CDib& output, double threshold);
