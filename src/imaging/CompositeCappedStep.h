// SPDX-License-Identifier: GPL-2.0-or-later
// The step the 256-bit (AVX2) and 512-bit (AVX-512 VBMI) compositing rows share: three
// registers of pixel bytes at a time (32 or 64 pixels), for limits below 101^2 (the threshold
// box allows at most 10000). Each channel difference is taken as an unsigned byte and capped at
// 101: a pixel with a capped channel has a true distance of at least 101^2, above the limit,
// and its capped distance is at least 101^2 as well; every other distance is exact. The capped
// squares sum to at most 3 x 101^2, which fits 16-bit lanes. Greater limits, and the pixels of
// a row after its last whole step, go to the next narrower table.
//
// The loads and stores cover exactly the step's pixel bytes, all loads before any store, so
// filler bytes are never touched and in-place use stays correct. The loops over the three
// registers are unrolled by request: left as loops, their arrays live in memory and the step
// takes a third longer with AVX2, two and a half times as long with AVX-512.
//
// Only the files compiled for those instruction sets include this header, and everything in it
// is a template over the width, so each file's instantiations are its own. A width is a type
// with:
//   Vector; PIXELS, the pixels of a step (the bytes of one register)
//   Load(p, r), Store(p, r, v): register r of the step's bytes at p
//   Set1Epi8, Set1Epi16, Zero, Or, And, Xor, AddEpi8, AddEpi16, SubsEpu8, MinEpu8,
//   ShiftRightEpi16, UnpackLoEpi8, UnpackHiEpi8, MaddubsEpi16, PacksEpi16: the instructions
//   of those names in that width
//   GreaterEpi16(a, b): all ones in the 16-bit lanes where a > b
//   Constants(job): the step's fixed registers, with tint[r], the tint's bytes in register r
//   Plane(k, d, c): the 8-bit differences d[3] of channel c, in pixel order within lanes
//   Choose(k, r, foreground, b, painted): the bytes of register r, painted where its pixel's
//   byte of foreground (pixel order, as the planes) is set, b elsewhere
//   Narrower(): the table that takes what this width leaves
#pragma once

#include <cstdint>

#include "imaging/CompositeKernels.h"

namespace composite_capped {

inline constexpr int CAPPED_DIFFERENCE = 101;
inline constexpr int MAX_CAPPED_LIMIT = CAPPED_DIFFERENCE * CAPPED_DIFFERENCE - 1;

// (a + b) / 2 rounded down, per unsigned byte, without widening: a & b holds the bits both
// bytes share (their sum's even part, halved), and (a ^ b) >> 1 the other half of the rest.
// The 16-bit shift carries a bit across bytes, which the 0x7F mask takes out again.
template <class Width>
typename Width::Vector FloorAverage(typename Width::Vector a, typename Width::Vector b) {
    const typename Width::Vector half =
        Width::And(Width::ShiftRightEpi16(Width::Xor(a, b), 1), Width::Set1Epi8(0x7F));
    return Width::AddEpi8(Width::And(a, b), half);
}

template <class Width, CompositePaint PAINT>
void Row(const CompositeRowJob& job) {
    using Vector = typename Width::Vector;
    if (job.limit > MAX_CAPPED_LIMIT) {
        Width::Narrower().row[static_cast<int>(PAINT)](job);
        return;
    }
    const typename Width::Constants k(job);
    const Vector cap = Width::Set1Epi8(static_cast<char>(CAPPED_DIFFERENCE));
    const Vector limit = Width::Set1Epi16(static_cast<std::int16_t>(job.limit));
    const Vector zero = Width::Zero();
    int n = 0;
    for (; n + Width::PIXELS <= job.pixels; n += Width::PIXELS) {
        const BYTE* pFrame = job.pFrame + 3 * n;
        const BYTE* pBack = job.pBack + 3 * n;
        Vector f[3], b[3], d[3];
#pragma GCC unroll 3
        for (int r = 0; r < 3; ++r) {
            f[r] = Width::Load(pFrame, r);
            b[r] = Width::Load(pBack, r);
            d[r] = Width::MinEpu8(
                Width::Or(Width::SubsEpu8(f[r], b[r]), Width::SubsEpu8(b[r], f[r])), cap);
        }
        Vector channel[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            channel[c] = Width::Plane(k, d, c);
        }
        const Vector blueGreenLow = Width::UnpackLoEpi8(channel[0], channel[1]);
        const Vector blueGreenHigh = Width::UnpackHiEpi8(channel[0], channel[1]);
        const Vector redLow = Width::UnpackLoEpi8(channel[2], zero);
        const Vector redHigh = Width::UnpackHiEpi8(channel[2], zero);
        const Vector distanceLow = Width::AddEpi16(Width::MaddubsEpi16(blueGreenLow, blueGreenLow),
                                                   Width::MaddubsEpi16(redLow, redLow));
        const Vector distanceHigh =
            Width::AddEpi16(Width::MaddubsEpi16(blueGreenHigh, blueGreenHigh),
                            Width::MaddubsEpi16(redHigh, redHigh));
        const Vector foreground = Width::PacksEpi16(Width::GreaterEpi16(distanceLow, limit),
                                                    Width::GreaterEpi16(distanceHigh, limit));
        BYTE* pOut = job.pOut + 3 * n;
#pragma GCC unroll 3
        for (int r = 0; r < 3; ++r) {
            const Vector painted =
                FloorAverage<Width>(b[r], PAINT == CompositePaint::TINT ? k.tint[r] : f[r]);
            Width::Store(pOut, r, Width::Choose(k, r, foreground, b[r], painted));
        }
    }
    if (n < job.pixels) {
        Width::Narrower().row[static_cast<int>(PAINT)](RestOfRow(job, n));
    }
}

}  // namespace composite_capped
