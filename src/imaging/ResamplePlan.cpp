// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/ResamplePlan.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>

#include "imaging/RationalMix.h"

// Works out in advance where each output pixel of a scaled image reads its source and with what
// weights, so the row kernels only follow tables. FillColumns must run first, since the column
// planners read the chunk it fills: byte offsets, fractions and the flags that sum up the
// fractions. PlanRuns has to precede PlanWindows, which decides by the run count left in the same
// RunPlan. PlanValues and PlanHalves turn the column fractions into per-byte weights, while
// PlanRow and AllRowsEighths handle the vertical direction independently.
bool FillColumns(ColumnChunk& chunk, int j0, int columnsEnd, double m0, int sourceWidth) {
    chunk.count = 0;
    chunk.wideCount = 0;
    chunk.allWeightsZero = true;
    chunk.allWeightsQuarters = true;
    const int jEnd = std::min(columnsEnd, j0 + CHUNK_COLUMNS);
    for (int j = j0; j < jEnd; ++j) {
        const double x = j * m0;
        const double fx = std::floor(x);
        // The right neighbour must exist as well. With width 10 and step 2.5, column 3 reads
        // pixels 7 and 8, but column 4 starts at 10 and ends the chunk.
        if (!(fx + 1 < sourceWidth)) {
            break;
        }
        // Counts the leading columns that have one more source pixel beyond the right neighbour.
        if (fx + 2 < sourceWidth) {
            chunk.wideCount = chunk.count + 1;
        }
        const double dx = x - fx;
        chunk.srcByte[chunk.count] = 3 * static_cast<int>(fx);
        chunk.dx[chunk.count] = dx;
        chunk.allWeightsZero = chunk.allWeightsZero && dx == 0.0;
        // Multiplying by 4 is exact in binary, so this holds only for 0, 0.25, 0.5 and 0.75.
        chunk.allWeightsQuarters = chunk.allWeightsQuarters && 4 * dx == std::floor(4 * dx);
        ++chunk.count;
    }
    return chunk.count > 0;
}

// A row needs the one below it too: i = 3 at step 1.5 gives row 4 with dy 0.5, inside for height 6
// but outside for height 5.
RowPlan PlanRow(int i, double m4, int sourceHeight) {
    const double y = i * m4;
    const double fy = std::floor(y);
    if (!(fy + 1 < sourceHeight)) {
        return {false, 0, 0.0};
    }
    return {true, static_cast<int>(fy), y - fy};
}

// Rows from the first outside one onward are ignored, so a range with no inside rows yields true.
bool AllRowsEighths(double m4, int sourceHeight, int first, int end) {
    for (int i = first; i < end; ++i) {
        const RowPlan row = PlanRow(i, m4, sourceHeight);
        if (!row.inside) {
            break;
        }
        if (8 * row.dy != std::floor(8 * row.dy)) {
            return false;
        }
    }
    return true;
}

void PlanRuns(const ColumnChunk& chunk, RunPlan& runs) {
    runs.count = 0;
    for (int n = 0; n < chunk.count; ++n) {
        if (n == 0 || chunk.srcByte[n] != chunk.srcByte[n - 1] + 3) {
            runs.first[runs.count++] = n;
        }
    }
    // The closing entry lets a run's length be the difference of neighbours: offsets 0, 3, 6, 12,
    // 15 give first = 0, 3, 5 with count 2.
    runs.first[runs.count] = chunk.count;
}

void PlanWindows(const ColumnChunk& chunk, int rowBytes, bool useWindows, RunPlan& plan) {
    plan.windows = 0;
    plan.plainWindows = 0;
    // Long runs of adjacent source pixels are copied run by run instead.
    if (!useWindows || (!chunk.allWeightsZero && plan.count * MIN_AVERAGE_RUN <= chunk.count)) {
        return;
    }
    assert(chunk.count > 0 && chunk.srcByte[chunk.count - 1] + 6 <= rowBytes);
    int windows = 0;
    for (int n = 0; n < chunk.count;) {
        // Too many windows discards the whole plan rather than leaving a partial one; plainWindows
        // is still 0 here.
        if (windows == MAX_WINDOWS) {
            plan.windows = 0;
            return;
        }
        GatherWindow& window = plan.window[windows++];
        const int base = chunk.srcByte[n];
        window.base = base;
        window.first = n;
        std::fill(std::begin(window.words), std::end(window.words), std::int16_t{0});
        std::fill(std::begin(window.split), std::end(window.split), std::int8_t{-1});
        PairWindow& pairWindow = plan.pairWindow[windows - 1];
        std::fill(std::begin(pairWindow.split), std::end(pairWindow.split), std::int8_t{-1});
        int served = 0;
        for (; served < WINDOW_COLUMNS && n < chunk.count; ++served, ++n) {
            const int offset = chunk.srcByte[n] - base;
            // Four 16-bit words cover the six bytes of a pixel pair at even or odd offsets: offset
            // 9 takes words 4 to 7, bytes 8 to 15, and the pair starts at byte 1 of them.
            const int word = offset / 2;
            if (2 * word + 8 > WINDOW_BYTES) {
                break;
            }
            for (int q = 0; q < 4; ++q) {
                window.words[4 * served + q] = static_cast<std::int16_t>(word + q);
            }
            // Each 16-byte lane holds two columns, eight bytes apiece. The fourth column at offset
            // 9 has lane 16, slot 1 and start 9, so split sends left bytes 9 to 11 to 19 to 21 and
            // right bytes 12 to 14 to 25 to 27, while pairWindow interleaves left and right.
            const int lane = 16 * (served / 2);
            const int slot = served % 2;
            const int start = 8 * slot + offset % 2;
            for (int c = 0; c < 3; ++c) {
                window.split[lane + 3 * slot + c] = static_cast<std::int8_t>(start + c);
                window.split[lane + 6 + 3 * slot + c] = static_cast<std::int8_t>(start + 3 + c);
                pairWindow.split[lane + 6 * slot + 2 * c] = static_cast<std::int8_t>(start + c);
                pairWindow.split[lane + 6 * slot + 2 * c + 1] =
                    static_cast<std::int8_t>(start + 3 + c);
            }
        }
        // One bit per output byte, three per served column; the pair mask has twice as many.
        window.storeMask = (1u << (3 * served)) - 1;
        pairWindow.storeMask = (std::uint64_t{1} << (6 * served)) - 1;
        // Every column has a right neighbour, so a window always starts inside the row.
        const int inside = rowBytes - base;
        // One bit per byte still inside the row: 100 bytes left fill the first mask and the low 36
        // bits of the second. A full half is handled apart because shifting a 64-bit value by 64
        // is undefined.
        for (int half = 0; half < 2; ++half) {
            const int bytes = std::clamp(inside - 64 * half, 0, 64);
            window.loadMask[half] =
                bytes == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bytes) - 1;
        }
    }
    plan.windows = windows;
    // Counts leading windows that need no masks: the full window lies in the row, and 64 output
    // bytes fit from its first column.
    while (plan.plainWindows < windows) {
        const GatherWindow& window = plan.window[plan.plainWindows];
        if (window.base + WINDOW_BYTES > rowBytes || 3 * window.first + 64 > 3 * chunk.count) {
            break;
        }
        ++plan.plainWindows;
    }
}

void PlanValues(const ColumnChunk& chunk, const RationalMix& mix, ValuePlan& plan) {
    plan.values = 3 * chunk.count;
    plan.rational = mix.usable;
    std::fill(std::begin(plan.weightsAbove), std::end(plan.weightsAbove), 0u);
    std::fill(std::begin(plan.weightsBelow), std::end(plan.weightsBelow), 0u);
    for (int n = 0; n < chunk.count; ++n) {
        const int a = mix.usable ? RationalWeight(chunk.dx[n], mix.dx) : -1;
        // A single column without a rational weight turns the rational path off for the whole
        // chunk.
        plan.rational = plan.rational && a >= 0;
        const int side = a >= 0 ? RationalWeightSide(chunk.dx[n], a, mix.dx) : 0;
        for (int v = 3 * n; v < 3 * n + 3; ++v) {
            // One bit per value, 32 to a word: value 35 is bit 3 of word 1.
            const std::uint32_t bit = 1u << (v % 32);
            plan.weightsAbove[v / 32] |= side > 0 ? bit : 0u;
            plan.weightsBelow[v / 32] |= side < 0 ? bit : 0u;
        }
        const bool pairs = a >= 0 && mix.dx <= MAX_PAIR_DENOMINATOR;
        for (int c = 0; c < 3; ++c) {
            const int v = 3 * n + c;
            plan.dx[v] = chunk.dx[n];
            // The cast truncates, so these weights are exact only if the chunk's fractions are all
            // quarters; 0.75 gives 3 and the pair 1, 3.
            plan.quarters[v] = static_cast<std::int16_t>(4 * chunk.dx[n]);
            plan.quarterPairWeights[2 * v] = static_cast<std::int8_t>(4 - plan.quarters[v]);
            plan.quarterPairWeights[2 * v + 1] = static_cast<std::int8_t>(plan.quarters[v]);
            plan.weights[v] = static_cast<std::int16_t>(a);
            plan.weightSides[v] = static_cast<std::int16_t>(side);
            // Left and right weights sum to the denominator: 5 with a = 2 stores 3 and 2.
            plan.pairWeights[2 * v] = static_cast<std::int8_t>(pairs ? mix.dx - a : 0);
            plan.pairWeights[2 * v + 1] = static_cast<std::int8_t>(pairs ? a : 0);
        }
    }
    // Zero weights past the last value give kernels that read beyond it defined input; the arrays
    // need room for ROW_PADDING more values.
    for (int v = plan.values; v < plan.values + ROW_PADDING; ++v) {
        plan.dx[v] = 0.0;
        plan.quarters[v] = 0;
        plan.quarterPairWeights[2 * v] = 0;
        plan.quarterPairWeights[2 * v + 1] = 0;
        plan.weights[v] = 0;
        plan.weightSides[v] = 0;
        plan.pairWeights[2 * v] = 0;
        plan.pairWeights[2 * v + 1] = 0;
    }
}

void PlanHalves(const ColumnChunk& chunk, bool useHalves, HalfWeights& halves) {
    // Halves are also quarters, so this rejects most other chunks early, leaving the bit array
    // unwritten.
    halves.all = useHalves && chunk.allWeightsQuarters;
    if (!halves.all) {
        return;
    }
    std::fill(std::begin(halves.half), std::end(halves.half), std::uint64_t{0});
    std::uint64_t bits = 0;  // of the word being filled
    int v = 0;
    for (int n = 0; n < chunk.count; ++n) {
        const double dx = chunk.dx[n];
        halves.all = halves.all && (dx == 0.0 || dx == 0.5);
        const std::uint64_t half = dx == 0.5 ? 1 : 0;
        for (int c = 0; c < 3; ++c, ++v) {
            // A column can straddle words: column 21 sets bit 63 of one word and bits 0 and 1 of
            // the next.
            bits |= half << (v % 64);
            if (v % 64 == 63) {
                halves.half[v / 64] = bits;
                bits = 0;
            }
        }
    }
    // Flushes the last, partly filled word.
    halves.half[v / 64] |= bits;
}
