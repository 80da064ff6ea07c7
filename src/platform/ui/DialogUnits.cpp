// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/DialogUnits.h"

#include <cstdint>
#include <limits>

// Scales integers through a 64-bit product and derives a font's base units for dialog layout.
int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) {
        return -1;
    }
    const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    const std::uint64_t magnitude = static_cast<std::uint64_t>(product < 0 ? -product : product);
    const std::uint64_t divisor = static_cast<std::uint64_t>(
        denominator < 0 ? -static_cast<std::int64_t>(denominator) : denominator);
    // Half the divisor is added to the magnitude, before the sign returns: 7 * 6 / 4 gives (42 +
    // 2) / 4 = 11, and -7 gives -11.
    const std::uint64_t rounded = (magnitude + divisor / 2) / divisor;
    if (rounded > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        return -1;
    }
    const int value = static_cast<int>(rounded);
    return negative ? -value : value;
}

DialogBaseUnits AfxBaseUnitsFromMetrics(int advanceOf52Letters, int fontHeight) {
    // An advance of 338 gives 338 / 26 = 13, then (13 + 1) / 2 = 7.
    return {(advanceOf52Letters / 26 + 1) / 2, fontHeight};
}
