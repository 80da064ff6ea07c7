// SPDX-License-Identifier: GPL-2.0-or-later
// The exact rational weights of the scaling and the error bounds that let an integer mix give
// the bytes of the double one.
#pragma once

#include <cstdint>

struct RowPlan;
struct ValuePlan;

// The exact rational weights of the scaling. With x = j sw / width exactly, the fraction of
// every source position is a multiple of 1 / Dx, Dx = width / gcd (sw, width), and likewise
// for rows with Dy. The double weights differ from those rationals by rounding only; a weight
// is taken as a / Dx (0 <= a <= Dx: a is Dx where j m0 was rounded to just below a whole
// number) when it lies within RATIONAL_TOLERANCE of it. The integer mix needs
// D = Dx Dy <= MAX_DENOMINATOR, so that 255 D fits a signed 16-bit lane.
constexpr double RATIONAL_TOLERANCE = 0x1p-30;

constexpr int MAX_DENOMINATOR = 128;

// Rows gathered as pairs take the column and row weights as signed bytes.
constexpr int MAX_PAIR_DENOMINATOR = 127;

struct RationalMix {
    bool usable = false;  // 2 <= D <= MAX_DENOMINATOR
    int dx = 1;           // Dx
    int dy = 1;           // Dy
    int d = 1;            // D = Dx Dy
    // N / D = (N M) >> (15 + s) for every 0 <= N < 2^15, with s = ceil (log2 D) and
    // M = ceil (2^(15 + s) / D): the product exceeds N / D by less than N / 2^(15 + s) <
    // 2^-s <= 1 / D, which never reaches the next whole number. M <= 2^15 for D a power
    // of two and M < 2^16 otherwise.
    int magic = 0;
    int shift = 0;  // s - 1, applied after the high half of the 16-bit product
};

RationalMix PlanRational(int sourceSize0, int size0, int sourceSize1, int size1);

// The numerator a of weight w over the denominator, or -1 when w is not within the
// tolerance of a / denominator.
int RationalWeight(double w, int denominator);

// The sign of w - a / denominator, exactly: the fused w denominator - a is rounded once,
// and a rounding never changes a sign or makes a non-zero value zero.
int RationalWeightSide(double w, int a, int denominator);

// ---- The exact rational mix ----
//
// With dx = a / Dx + ex and dy = b / Dy + ey (|ex|, |ey| < 2^-29: RationalWeight tests 2^-30
// in doubles), the exact mix of the rational weights is v0 = N / D with the whole numbers
//   N = (Dy - b) H_top + b H_bottom,  H = (Dx - a) left + a right = Dx left + a (right - left),
// 0 <= H <= 255 Dx and 0 <= N <= 255 D < 2^15: 16-bit lanes. The double chain of MixChannel
// gives r with |r - v0| < 2^-19:
// - the weights: the mix is bilinear, and its slope along either weight is a convex
//   combination of two neighbour differences, at most 255, so the weight errors move it by
//   less than 255 (|ex| + |ey|) < 2^-20;
// - the roundings: the six operations round values below 2^11 each, by at most 2^-43 each,
//   and the later steps do not magnify an earlier error (the factors are dx, dy < 1), so
//   together less than 2^-40.
// Where N mod D != 0, v0 lies at least 1 / D >= 2^-7 from both whole numbers around it, so
// r lies strictly between them and inside 0 ... 255: the truncated r is N div D.
//
// Where N mod D = 0 (a whole v0 = q), r may lie just below q and give q - 1; for q = 0 the
// truncation gives 0 all the same. Otherwise the weight errors, against the roundings,
// decide. With e = tr - tl, d = bl - tl, k = tl + br - tr - bl and m = q - tl, the exact mix
// of the double weights exceeds v0 by
//   E = ex (e + k b / Dy) + ey (d + k a / Dx) + k ex ey = ex SX / Dy + ey SY / Dx + k ex ey,
//   SX = (Dy - b) e_top + b e_bottom,  SY = H_bottom - H_top,  e_bottom = br - bl,
// with |SX| <= 255 Dy, |SY| <= 255 Dx (both below 2^15) and |k ex ey| < 2^-49. MixChannel
// rounds k dy (below 2^9 in magnitude, by at most h1 = 2^-45; below 2^8 where 510 dy < 256,
// by at most h1 = 2^-46), k dy + e and d dy (below 2^8: by at most 2^-46 each) and the
// product of k dy + e with dx (by at most h3 = 2^-46, and h3 = 0 where dx is a power of
// two); the first two errors are then multiplied by dx: the sum
// t = fl ((k dy + e) dx) + fl (d dy) is m + E + p with |p| <= P = (h1 + 2^-46) dx + h3 + 2^-46,
// and r = fl (fl (t) + tl). Rounding is monotonic and m, q are doubles, so
// - E >= P gives t >= m, fl (t) >= m and r >= q: the value is q;
// - E < -(P + 2^-45) gives fl (t) <= t + 2^-46 < m - 2^-46, so fl (t) + tl lies below q by
//   more than half the spacing of the doubles below q (at most 2^-45 for q <= 255): r < q,
//   and the value is q - 1.
// Where one product alone is rounded, E = e ex >= 0 gives q exactly (e dx >= m, then as
// above), and E < -2 2^-46 gives q - 1 (fl (e dx) <= e dx + 2^-46 < m - 2^-46):
// - dy = 0 exactly (no bottom row; b = 0, ey = 0): the chain is fl (fl (e dx) + tl);
// - dx = 0 exactly (a = 0, ex = 0; k dy + e is multiplied by 0): the chain is
//   fl (fl (d dy) + tl), E = d ey, and likewise with d, ey for e, ex.
// E is estimated in 16-bit lanes at a scale S = 2^s: per value c = round (2^(s + 15) f / D)
// with f = fl (dx Dx - a) (one rounding of Dx ex: c lies within 1/2 + 2^-37 of
// 2^15 S ex / Dy), and per row the same of fl (dy Dy - b) for 2^15 S ey / Dx; s is the largest
// up to MAX_ERROR_SHIFT that keeps every |c| <= 2^15 - 1, so S |ex| < Dy and S |k ex ey| <
// 2^-13. vpmulhrsw rounds SX c / 2^15 to the nearest, within 1/2 + |SX| (1/2 + 2^-37) / 2^15
// of S ex SX / Dy (where c = 0, the product is 0, within |SX| (1/2 + 2^-37) / 2^15), and
// likewise for SY: their saturating sum e lies within slack = (1/2 or 0) + 255 Dy / 2^16 +
// 1/2 + 255 Dx / 2^16 + 2^-12 of S E, or has its sign and a magnitude of at least 2^15 - 1,
// beyond every threshold. So e >= ceil (S P + slack) proves q and
// e <= -ceil (S (P + 2^-45) + slack) proves q - 1; with one product rounded (the other term
// of e is 0) e <= -ceil (S 2^-45 + that term's slack) proves q - 1. The thresholds are
// planned per value, for both h1. The few whole values proven neither way take the double
// chain itself.
constexpr int MAX_ERROR_SHIFT = 57;  // keeps the thresholds below 2^14

// The scale and the columns' estimates of the weight errors, for rows whose errors
// fl (dy Dy - b) have magnitudes up to rowError.
void PlanWeightErrors(const RationalMix& mix, double rowError, ValuePlan& plan);

// The estimate of a row weight's error for the mix (see PlanWeightErrors), 0 for a row
// without a lower neighbour or a rational weight.
std::int16_t RowErrorEstimate(const RowPlan& row, int b, const RationalMix& mix,
                              const ValuePlan& plan);

// Of the rows [first, end) that have a lower neighbour: the largest |fl (dy Dy - b)| of those
// with a rational weight b / Dy, and whether every one has such a weight.
struct RowErrors {
    double largest = 0.0;
    bool allRational = false;
};

RowErrors PlanRowErrors(const RationalMix& mix, double m4, int sourceHeight, int first, int end);
