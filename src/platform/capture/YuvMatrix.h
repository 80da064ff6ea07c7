// SPDX-License-Identifier: GPL-2.0-or-later
// CYuvMatrix: one colour description's conversion of an 8-bit (Y, U, V) triple to 8-bit BGR, as
// the sum of one term per sample value and channel, clamped to 0..255 once at the end.
//
// GStreamer's 8-bit video converter works that way: each channel of its result is the clamped
// sum of a whole number that depends on Y alone, one on U alone and one on V alone (its own
// rounding of each term). The terms are not quite a rounded product of the value and a
// coefficient, so they are not computed here from coefficients but measured: the converter
// turns a set of probe triples (YuvMatrixProbe) into BGR, and the terms are read from the
// differences between neighbouring values (MeasureYuvMatrix). Whether a converter's results
// keep that form is checked against it (CheckYuvMatrix): the tests check every one of the 2^24
// triples of each colour description used, the program a sample of them before it relies on
// the terms.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/WinTypes.h"

struct CYuvMatrix {
    // terms[c][value] = the B, G, R terms of component c (0 Y, 1 U, 2 V) at that value, and a
    // fourth lane of 0 that keeps an entry 8 bytes; Y's terms include the constant.
    alignas(16) std::int16_t terms[3][256][4] = {};

    // The terms as products, where every one of them is one: the term of component c in
    // channel ch at value x is ((splat(x) * slope[c][ch]) >> 16) + a constant, splat(x) the
    // signed 16-bit number whose two bytes are both x ^ 0x80 (x - 128 in its high byte) and
    // the shift an arithmetic one; bias[ch] sums the channel's constants. That is what a
    // vector kernel computes sixteen pixels at a time (a high multiply per term). Set by
    // FitProducts only when it gives every term of the table exactly; the table holds in any
    // case.
    bool products = false;
    std::int16_t slope[3][3] = {};
    std::int16_t bias[3] = {};

    // Grey: one BGR result per Y (the chroma terms stay 0, read at any value).
    void SetGrey(std::span<const BYTE> bgrOfY);
    // Looks for the slopes and constants that give every term of the table; products says
    // whether they were found.
    void FitProducts();
    void Convert(int y, int u, int v, BYTE* pBgr) const {
        for (int ch = 0; ch < 3; ++ch) {
            const int sum = terms[0][y][ch] + terms[1][u][ch] + terms[2][v][ch];
            pBgr[ch] = static_cast<BYTE>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
        }
    }
};

// The triples a converter is asked to convert, 3 bytes (Y, U, V) each: every value of each
// component against a grid of values of the other two, so that every step between neighbouring
// values is seen in some channel short of 0 and 255.
std::vector<BYTE> YuvMatrixProbe();
// The terms from the converter's BGR results of YuvMatrixProbe's triples (3 bytes each). 0, or
// -1 when the results do not take the form of clamped sums of terms (two triples disagree on a
// step, or a step is never seen unclamped).
int MeasureYuvMatrix(std::span<const BYTE> bgrOfProbe, CYuvMatrix& matrix);
// How many of the triples (3 bytes each) convert to other bytes than bgr holds.
std::size_t CountYuvMatrixMismatches(const CYuvMatrix& matrix, std::span<const BYTE> triples,
                                     std::span<const BYTE> bgr);
