// SPDX-License-Identifier: GPL-2.0-or-later
// Dialog units: a dialog's coordinates in quarters of its font's average character width and
// eighths of its height, converted to pixels with the font's base units.
#pragma once

#include "platform/WinTypes.h"

// number * numerator / denominator with a 64-bit intermediate, rounded half away from zero;
// -1 when denominator is 0.
int MulDiv(int number, int numerator, int denominator);

struct DialogBaseUnits {
    int x;  // average width of the Latin letters, pixels
    int y;  // font height, pixels
};

// The base units from the summed advance of the 52 letters "A".."Z", "a".."z" and the
// font's height (ascent + descent): x = (advance / 26 + 1) / 2, y = height.
DialogBaseUnits AfxBaseUnitsFromMetrics(int advanceOf52Letters, int fontHeight);

inline int DialogUnitsToPixelsX(int du, const DialogBaseUnits& units) {
    return MulDiv(du, units.x, 4);
}
inline int DialogUnitsToPixelsY(int du, const DialogBaseUnits& units) {
    return MulDiv(du, units.y, 8);
}
