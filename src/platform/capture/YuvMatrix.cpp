// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/YuvMatrix.h"

#include <cassert>
#include <cmath>
#include <cstdint>

namespace {

// The other components' values the probe holds each component's values against.
constexpr int GRID[] = {0,   16,  32,  48,  64,  80,  96,  112, 128,
                        144, 160, 176, 192, 208, 224, 240, 255};
constexpr int GRID_SIZE = static_cast<int>(std::size(GRID));
constexpr std::size_t PROBE_TRIPLES = std::size_t{3} * GRID_SIZE * GRID_SIZE * 256;

// Probe triple index of component c at value x against grid values (a, b) of the other two in
// their order.
std::size_t ProbeIndex(int c, int a, int b, int x) {
    return ((static_cast<std::size_t>(c) * GRID_SIZE + a) * GRID_SIZE + b) * 256 + x;
}

bool Unclamped(BYTE v) {
    return v > 0 && v < 255;
}

// The vector kernels' 16-bit operand for a sample value, and their high multiply (the
// product's top 16 bits, rounded down).
int Splat(int value) {
    const int b = value ^ 0x80;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(b << 8 | b));
}
int HighProduct(int splat, int slope) {
    return (splat * slope) >> 16;
}

}  // namespace

void CYuvMatrix::SetGrey(std::span<const BYTE> bgrOfY) {
    assert(bgrOfY.size() == 3 * 256);
    *this = CYuvMatrix{};
    for (int y = 0; y < 256; ++y) {
        for (int ch = 0; ch < 3; ++ch) {
            terms[0][y][ch] = bgrOfY[3 * static_cast<std::size_t>(y) + ch];
        }
    }
    FitProducts();
}

// From 0 to 255 the operand runs from -32640 to 32639, so the term's rise over the values is
// the slope times 65279 / 65536, within a step: the slopes near the rise scaled back are
// tried, each against all 256 values.
void CYuvMatrix::FitProducts() {
    products = false;
    int constants[3] = {};
    for (int c = 0; c < 3; ++c) {
        for (int ch = 0; ch < 3; ++ch) {
            const int rise = terms[c][255][ch] - terms[c][0][ch];
            const int near = static_cast<int>(std::lround(rise * (65536.0 / 65279.0)));
            bool found = false;
            for (int slope = near - 2; slope <= near + 2 && !found; ++slope) {
                if (slope < INT16_MIN || slope > INT16_MAX) {
                    continue;
                }
                const int constant = terms[c][0][ch] - HighProduct(Splat(0), slope);
                found = true;
                for (int x = 1; x < 256 && found; ++x) {
                    found = terms[c][x][ch] == HighProduct(Splat(x), slope) + constant;
                }
                if (found) {
                    this->slope[c][ch] = static_cast<std::int16_t>(slope);
                    constants[ch] += constant;
                }
            }
            if (!found) {
                return;
            }
        }
    }
    // The kernels add a channel's three high products (each within half its slope) and its
    // bias in 16 bits: the sum must not wrap.
    for (int ch = 0; ch < 3; ++ch) {
        int reach = constants[ch] < 0 ? -constants[ch] : constants[ch];
        for (int c = 0; c < 3; ++c) {
            reach += (slope[c][ch] < 0 ? -slope[c][ch] : slope[c][ch]) / 2 + 1;
        }
        if (reach > INT16_MAX) {
            return;
        }
        bias[ch] = static_cast<std::int16_t>(constants[ch]);
    }
    products = true;
}

std::vector<BYTE> YuvMatrixProbe() {
    std::vector<BYTE> triples(3 * PROBE_TRIPLES);
    for (int c = 0; c < 3; ++c) {
        for (int a = 0; a < GRID_SIZE; ++a) {
            for (int b = 0; b < GRID_SIZE; ++b) {
                for (int x = 0; x < 256; ++x) {
                    BYTE* t = triples.data() + 3 * ProbeIndex(c, a, b, x);
                    const int others[2] = {GRID[a], GRID[b]};
                    for (int k = 0, o = 0; k < 3; ++k) {
                        t[k] = static_cast<BYTE>(k == c ? x : others[o++]);
                    }
                }
            }
        }
    }
    return triples;
}

// Each term is fixed relative to its value at 128 by the steps between neighbouring values:
// a channel's step from x - 1 to x of one component is the same against any values of the
// others, wherever neither result is clamped. The constant is the result at (128, 128, 128).
int MeasureYuvMatrix(std::span<const BYTE> bgrOfProbe, CYuvMatrix& matrix) {
    if (bgrOfProbe.size() != 3 * PROBE_TRIPLES) {
        return -1;
    }
    matrix = CYuvMatrix{};
    const std::size_t centre = 3 * ProbeIndex(0, 8, 8, 128);
    for (int ch = 0; ch < 3; ++ch) {
        if (!Unclamped(bgrOfProbe[centre + ch])) {
            return -1;
        }
    }
    for (int c = 0; c < 3; ++c) {
        for (int ch = 0; ch < 3; ++ch) {
            int steps[256] = {};
            for (int x = 1; x < 256; ++x) {
                bool seen = false;
                for (int a = 0; a < GRID_SIZE; ++a) {
                    for (int b = 0; b < GRID_SIZE; ++b) {
                        const BYTE high = bgrOfProbe[3 * ProbeIndex(c, a, b, x) + ch];
                        const BYTE low = bgrOfProbe[3 * ProbeIndex(c, a, b, x - 1) + ch];
                        if (!Unclamped(high) || !Unclamped(low)) {
                            continue;
                        }
                        if (seen && steps[x] != high - low) {
                            return -1;
                        }
                        steps[x] = high - low;
                        seen = true;
                    }
                }
                if (!seen) {
                    return -1;
                }
            }
            int term = c == 0 ? bgrOfProbe[centre + ch] : 0;
            matrix.terms[c][128][ch] = static_cast<std::int16_t>(term);
            for (int x = 129; x < 256; ++x) {
                term += steps[x];
                matrix.terms[c][x][ch] = static_cast<std::int16_t>(term);
            }
            term = matrix.terms[c][128][ch];
            for (int x = 127; x >= 0; --x) {
                term -= steps[x + 1];
                matrix.terms[c][x][ch] = static_cast<std::int16_t>(term);
            }
        }
    }
    matrix.FitProducts();
    return 0;
}

std::size_t CountYuvMatrixMismatches(const CYuvMatrix& matrix, std::span<const BYTE> triples,
                                     std::span<const BYTE> bgr) {
    assert(triples.size() == bgr.size() && triples.size() % 3 == 0);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < triples.size(); i += 3) {
        BYTE out[3];
        matrix.Convert(triples[i], triples[i + 1], triples[i + 2], out);
        mismatches += (out[0] != bgr[i] || out[1] != bgr[i + 1] || out[2] != bgr[i + 2]) ? 1 : 0;
    }
    return mismatches;
}
