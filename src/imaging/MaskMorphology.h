// SPDX-License-Identifier: GPL-2.0-or-later
// Morphology of masks with square neighbourhoods, picture edges repeated (a pixel outside the
// picture counts as the nearest edge pixel). Each pass is separable: a row pass and a column
// pass of the minimum (erosion) or maximum (dilation) of 2 x radius + 1 values.
#pragma once

class CMaskImage;

// Dilation of mask by a (2 radius + 1) square into out (sized like mask); scratch is resized.
void DilateMask(const CMaskImage& mask, int radius, CMaskImage& scratch, CMaskImage& out);
// A 3x3 opening, then a 3x3 closing, in place: lone specks and slivers of one or two pixels
// go, holes of one pixel fill.
void OpenCloseMask(CMaskImage& mask, CMaskImage& scratch);
