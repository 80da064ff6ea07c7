// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/YuvMatrix.h"

#include <cassert>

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

}  // namespace

void CYuvMatrix::SetGrey(std::span<const BYTE> bgrOfY) {
    assert(bgrOfY.size() == 3 * 256);
    *this = CYuvMatrix{};
    for (int y = 0; y < 256; ++y) {
        for (int ch = 0; ch < 3; ++ch) {
            terms[0][y][ch] = bgrOfY[3 * static_cast<std::size_t>(y) + ch];
        }
    }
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
