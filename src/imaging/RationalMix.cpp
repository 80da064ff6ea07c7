// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/RationalMix.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <numeric>

#include "imaging/ResamplePlan.h"

// Plans how double scaling weights can be replaced by small fractions and integer arithmetic, with
// thresholds that tell when the integer result is proven. PlanRational fixes the denominators and
// the constants that divide by their product, and RationalWeight turns a double into a numerator.
// PlanRowErrors finds the largest row error, which PlanWeightErrors takes together with the column
// weights to choose one common scale. RowErrorEstimate uses that scale, so it must run after
// PlanWeightErrors.
RationalMix PlanRational(int sourceSize0, int size0, int sourceSize1, int size1) {
    RationalMix mix;
    mix.dx = size0 / std::gcd(sourceSize0, size0);
    mix.dy = size1 / std::gcd(sourceSize1, size1);
    // Checked before multiplying, so the product below is at most 128 x 128 and cannot overflow.
    if (mix.dx > MAX_DENOMINATOR || mix.dy > MAX_DENOMINATOR) {
        return mix;
    }
    mix.d = mix.dx * mix.dy;
    if (mix.d < 2 || mix.d > MAX_DENOMINATOR) {
        return mix;
    }
    int s = 0;
    while ((1 << s) < mix.d) {
        ++s;
    }
    // For d = 6, s = 3, magic = 43691 and shift = 2: N = 1530 gives (1530 x 43691) >> 16 = 1020,
    // then 1020 >> 2 = 255.
    mix.magic = ((1 << (15 + s)) + mix.d - 1) / mix.d;
    mix.shift = s - 1;
    mix.usable = mix.magic < (1 << 16);
    return mix;
}

int RationalWeight(double w, int denominator) {
    const double scaled = w * denominator;
    const double a = std::nearbyint(scaled);
    // Written as a negation so that a NaN weight is rejected too.
    if (!(a >= 0.0 && a <= denominator)) {
        return -1;
    }
    return std::fabs(w - a / denominator) < RATIONAL_TOLERANCE ? static_cast<int>(a) : -1;
}

int RationalWeightSide(double w, int a, int denominator) {
    const double side = std::fma(w, static_cast<double>(denominator), -static_cast<double>(a));
    return side > 0.0 ? 1 : (side < 0.0 ? -1 : 0);
}

namespace {

// The least whole number above S margin + slack.
inline std::int16_t ErrorThreshold(double scale, double margin, double slack) {
    // Floor plus one stays strictly above a whole value: 2.0 and 2.5 both give 3.
    return static_cast<std::int16_t>(std::floor(margin * scale + slack) + 1.0);
}

// Whether w times a double is a double: w is 0 or a power of two.
inline bool IsPowerOfTwo(double w) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &w, sizeof bits);
    // Tests the 52 fraction bits alone: 0.5 passes, 0.75 does not.
    return (bits & ((std::uint64_t{1} << 52) - 1)) == 0;
}

// fl (w denominator - a), w's error against a / denominator scaled by the denominator.
inline double ScaledWeightError(double w, int a, int denominator) {
    return std::fma(w, static_cast<double>(denominator), -static_cast<double>(a));
}

// The estimate c of a weight error f = fl (w Dx - a) or fl (w Dy - b).
inline std::int16_t ErrorEstimate(double f, int d, double scale) {
    const double c = std::nearbyint(f / d * scale);
    // Holds only if the scale was chosen from an error at least as large as this one.
    assert(std::fabs(c) <= 32767.0);
    return static_cast<std::int16_t>(c);
}

}  // namespace

void PlanWeightErrors(const RationalMix& mix, double rowError, ValuePlan& plan) {
    double largest = rowError;
    // The three channels of a pixel share one weight, so only the first is read.
    for (int v = 0; v < plan.values; v += 3) {
        largest =
            std::max(largest, std::fabs(ScaledWeightError(plan.dx[v], plan.weights[v], mix.dx)));
    }
    int s = MAX_ERROR_SHIFT;
    if (largest > 0.0) {
        int exponent = 0;
        // Scaling by 2^-exponent brings the largest error into [0.5, 1).
        std::frexp(largest / mix.d, &exponent);
        s = std::min(-exponent, MAX_ERROR_SHIFT);
        // A fraction such as 0.99999 would round to 32768, one too many for 16 bits, so the scale
        // is halved.
        if (std::nearbyint(largest / mix.d * std::ldexp(1.0, s + 15)) > 32767.0) {
            --s;
        }
    }
    plan.errorScale = std::ldexp(1.0, s + 15);
    const double scale = std::ldexp(1.0, s);
    // The slack of the row's term and of the column's without its own rounding.
    const double rowSlack = 0.5 + 255.0 * mix.dx / 65536.0 + 0x1p-20;
    const double columnSlack = 255.0 * mix.dy / 65536.0 + 0x1p-20;
    // For values whose row term is zero, leaving only the column product to be rounded.
    plan.provesBelowOnce =
        static_cast<std::int16_t>(-ErrorThreshold(scale, 0x1p-45, 0.5 + columnSlack));
    for (int v = 0; v < plan.values; v += 3) {
        const double dx = plan.dx[v];
        const std::int16_t c =
            ErrorEstimate(ScaledWeightError(dx, plan.weights[v], mix.dx), mix.d, plan.errorScale);
        std::int16_t whole[2];
        std::int16_t below[2];
        if (dx == 0.0) {
            // One product rounded: E > 0 proves q (E >= 0 would), E < -2^-45 proves q - 1.
            for (int h = 0; h < 2; ++h) {
                whole[h] = ErrorThreshold(scale, 0.0, rowSlack);
                below[h] = static_cast<std::int16_t>(-ErrorThreshold(scale, 0x1p-45, rowSlack));
            }
        } else {
            const double h3 = IsPowerOfTwo(dx) ? 0.0 : 0x1p-46;
            // A zero estimate gives an exactly zero product, so its half unit of rounding is
            // dropped.
            const double slack = rowSlack + columnSlack + (c != 0 ? 0.5 : 0.0) + 0x1p-13;
            for (int h = 0; h < 2; ++h) {
                // Index 0 takes the tighter rounding bound, valid for the smaller row weights;
                // index 1 takes the wider one.
                const double margin = ((h == 0 ? 0x1p-46 : 0x1p-45) + 0x1p-46) * dx + h3 + 0x1p-46;
                whole[h] = ErrorThreshold(scale, margin, slack);
                below[h] =
                    static_cast<std::int16_t>(-ErrorThreshold(scale, margin + 0x1p-45, slack));
            }
        }
        for (int channel = v; channel < v + 3; ++channel) {
            plan.weightErrors[channel] = c;
            for (int h = 0; h < 2; ++h) {
                plan.provesWhole[h][channel] = whole[h];
                plan.provesBelow[h][channel] = below[h];
            }
        }
    }
    // Zeroes the entries past the last value, so the arrays need room for plan.values +
    // ROW_PADDING.
    for (int v = plan.values; v < plan.values + ROW_PADDING; ++v) {
        plan.weightErrors[v] = 0;
        for (int h = 0; h < 2; ++h) {
            plan.provesWhole[h][v] = 0;
            plan.provesBelow[h][v] = 0;
        }
    }
}

std::int16_t RowErrorEstimate(const RowPlan& row, int b, const RationalMix& mix,
                              const ValuePlan& plan) {
    // A negative b is RationalWeight's answer for a weight that fits no fraction.
    return row.inside && b >= 0
               ? ErrorEstimate(ScaledWeightError(row.dy, b, mix.dy), mix.d, plan.errorScale)
               : 0;
}

RowErrors PlanRowErrors(const RationalMix& mix, double m4, int sourceHeight, int first, int end) {
    // An empty range reports no error and all rows rational.
    RowErrors errors{0.0, true};
    for (int i = first; i < end; ++i) {
        const RowPlan row = PlanRow(i, m4, sourceHeight);
        if (!row.inside) {
            // Source positions rise with i, so every later row is outside as well.
            break;
        }
        const int b = RationalWeight(row.dy, mix.dy);
        if (b >= 0) {
            errors.largest =
                std::max(errors.largest, std::fabs(ScaledWeightError(row.dy, b, mix.dy)));
        } else {
            errors.allRational = false;
        }
    }
    return errors;
}
