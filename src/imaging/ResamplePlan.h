// SPDX-License-Identifier: GPL-2.0-or-later
// The plans of the fast scaling: what a scaling works out once for its columns and rows, and
// the rows it gathers, which every kernel table (ResampleKernels.h) reads and writes.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

struct RationalMix;

// A chunk holds the widest working row, 1920 pixels, so that every working size is walked row
// by row down the source, once, and keeps its plan: with narrower chunks a large source was
// read in strips of short runs down all its rows, which the processor cannot read ahead, and
// every chunk was planned anew at every scaling.
constexpr int CHUNK_COLUMNS = 1920;

constexpr int CHUNK_VALUES = 3 * CHUNK_COLUMNS;

// Room after the last value of a planned row, so that whole vector steps may read past it.
constexpr int ROW_PADDING = 64;

struct ColumnChunk {
    int count = 0;      // columns of the chunk that have both neighbours in the source
    int wideCount = 0;  // leading columns whose right neighbour has another pixel after it
    bool allWeightsZero = false;      // every dx is 0
    bool allWeightsQuarters = false;  // every dx is a whole multiple of 1/4
    int srcByte[CHUNK_COLUMNS];       // byte offset of the left neighbour within a source row
    double dx[CHUNK_COLUMNS];         // horizontal weight
};

// Fills the chunk starting at column j0 and gives false once no column from j0 on is inside
// (the written columns are a prefix, since x grows with j).
bool FillColumns(ColumnChunk& chunk, int j0, int columnsEnd, double m0, int sourceWidth);

// The rows a destination row reads: its top source row, and whether it has a lower one.
struct RowPlan {
    bool inside;  // the lower neighbour exists
    int top;
    double dy;
};

RowPlan PlanRow(int i, double m4, int sourceHeight);

// Whether every row of [first, end) that has a lower neighbour has a weight dy that is a whole
// multiple of 1/8.
bool AllRowsEighths(double m4, int sourceHeight, int first, int end);

struct GatheredRow {
    int row = -1;
    alignas(32) BYTE left[CHUNK_VALUES + ROW_PADDING];
    alignas(32) BYTE right[CHUNK_VALUES + ROW_PADDING];
    // Where every column weight is zero the right neighbours are never needed: the mixes
    // then read the left ones, multiplied by the zero weight.
    bool rightIsLeft = false;
    const BYTE* Right() const { return rightIsLeft ? left : right; }
    // Where the rows are gathered as pairs (RunPlan::pairs), each value's left and right
    // neighbour side by side instead; left and right are then not made.
    bool paired = false;
    alignas(64) BYTE pairs[2 * (CHUNK_VALUES + ROW_PADDING)];
    // The same row as doubles, made once for every destination row that mixes it in doubles
    // with AVX-512: the left neighbours, and right less left.
    bool hasDoubles = false;
    alignas(64) double leftValue[CHUNK_VALUES + ROW_PADDING];
    alignas(64) double difference[CHUNK_VALUES + ROW_PADDING];
    // The horizontal sums of the exact rational mix (see MixRowRational), made once for
    // every destination row that reads the row.
    bool hasHorizontal = false;
    alignas(64) std::int16_t horizontal[CHUNK_VALUES + ROW_PADDING];
    alignas(64) std::int16_t slope[CHUNK_VALUES + ROW_PADDING];  // right less left
};

// Where the left neighbours of consecutive columns are consecutive source pixels (a run),
// both gathered rows are plain copies of source bytes. Runs are planned once per chunk.
//
// Elsewhere, where AVX-512 BW is there and the columns lie close enough together, the
// neighbours are picked from windows of 128 source bytes read by two whole 64-byte loads:
// scattered narrow loads keep so many instructions between the cache lines of a row that few
// of the lines are fetched at once, while whole loads keep many in flight. Each window serves
// up to 8 consecutive columns; the words each column takes and the bytes it keeps of them are
// planned once per chunk.
constexpr int WINDOW_BYTES = 128;

constexpr int WINDOW_COLUMNS = 8;

// Windows are used while they serve at least 4 columns on average.
constexpr int MAX_WINDOWS = CHUNK_COLUMNS / 4;

struct GatherWindow {
    // Per column (4 words each, 2 columns a 128-bit lane): the window words that hold its
    // left and right neighbours, the first of them at the word the left neighbour starts in.
    alignas(64) std::int16_t words[32];
    // Per lane, from the two columns' 8 bytes each: the two left neighbours' 6 bytes, then
    // the two right neighbours' 6, then 4 zeros (as SPLIT_PAIRS, shifted by where each
    // neighbour starts within its first word).
    alignas(64) std::int8_t split[64];
    int base;                   // source byte the window starts at
    int first;                  // its first column
    std::uint32_t storeMask;    // 3 bytes per column served
    std::uint64_t loadMask[2];  // the window's bytes that lie inside the source row
};

// A window's split for gathering pairs: each channel's left neighbour, then its right one,
// 12 bytes a lane; kept apart, so that the windows gathering rows stay as compact.
struct PairWindow {
    alignas(64) std::int8_t split[64];
    std::uint64_t storeMask;  // 6 bytes per column served
};

struct RunPlan {
    int count = 0;
    int first[CHUNK_COLUMNS + 1];  // first column of each run, then the chunk's column count
    int windows = 0;               // 0 where the columns are not gathered by windows
    // The leading windows whose 128 bytes lie inside the source row and whose 64-byte stores
    // end within the chunk's values: they take plain loads and stores, the rest masked ones.
    int plainWindows = 0;
    // Whether the windows gather pairs (GatheredRow::pairs) instead of the left and right rows.
    bool pairs = false;
    GatherWindow window[MAX_WINDOWS];
    PairWindow pairWindow[MAX_WINDOWS];
};

void PlanRuns(const ColumnChunk& chunk, RunPlan& runs);

// Runs of at least this many columns on average are copied run by run.
constexpr int MIN_AVERAGE_RUN = 4;

// Plans the windows of a chunk over source rows of rowBytes bytes, or none (windows = 0)
// where the kernels have no windows (useWindows false), where runs are copied instead, or
// where the windows would serve too few columns.
void PlanWindows(const ColumnChunk& chunk, int rowBytes, bool useWindows, RunPlan& plan);

// The values of a chunk's row, each channel with its column's weight.
struct ValuePlan {
    int values = 0;
    alignas(64) double dx[CHUNK_VALUES + ROW_PADDING];              // read by whole 512-bit loads
    alignas(32) std::int16_t quarters[CHUNK_VALUES + ROW_PADDING];  // 4 dx, when whole numbers
    // The byte weights (4 - 4 dx, 4 dx) of a value's pair, when 4 dx is a whole number.
    alignas(64) std::int8_t quarterPairWeights[2 * (CHUNK_VALUES + ROW_PADDING)];
    // Whether every dx of the chunk is the rational a / Dx (see RationalWeight), and each a.
    bool rational = false;
    alignas(32) std::int16_t weights[CHUNK_VALUES + ROW_PADDING];
    // Per value, the byte weights (Dx - a, a) of its left and right neighbours, where every
    // dx is rational and Dx <= MAX_PAIR_DENOMINATOR (for rows gathered as pairs).
    alignas(64) std::int8_t pairWeights[2 * (CHUNK_VALUES + ROW_PADDING)];
    // Per step of 32 values, a bit for each value whose dx lies above its a / Dx and whose dx
    // lies below it.
    std::uint32_t weightsAbove[CHUNK_VALUES / 32 + 2];
    std::uint32_t weightsBelow[CHUNK_VALUES / 32 + 2];
    // The same per value for the 256-bit mix: 1 above, -1 below, 0 where dx is a / Dx.
    alignas(32) std::int16_t weightSides[CHUNK_VALUES + ROW_PADDING];
    // The rational mix's estimates of the weight errors (see MixRowRational): the factor
    // 2^(s + 15), the columns' estimates, and the thresholds that prove a whole value or one
    // less (per value, for rows with h1 = 2^-46 and 2^-45; and where dy = 0).
    double errorScale = 0.0;
    alignas(64) std::int16_t weightErrors[CHUNK_VALUES + ROW_PADDING];
    alignas(64) std::int16_t provesWhole[2][CHUNK_VALUES + ROW_PADDING];
    alignas(64) std::int16_t provesBelow[2][CHUNK_VALUES + ROW_PADDING];
    std::int16_t provesBelowOnce = 0;
};

void PlanValues(const ColumnChunk& chunk, const RationalMix& mix, ValuePlan& plan);

// Every weight 0 or 1/2 (a, b in {0, 2}): T / 16 is then a plain mean of bytes, rounded
// down: tl where a = b = 0, the mean of two bytes where one of a, b is 2, and of four where
// both are. Bytes give 64 values a step. A bit per value marks dx = 1/2.
struct HalfWeights {
    bool all = false;  // every dx of the chunk is 0 or 1/2, and AVX-512 BW is to be used
    std::uint64_t half[CHUNK_VALUES / 64 + 1];
};

// useHalves: the kernels have the mix of halves.
void PlanHalves(const ColumnChunk& chunk, bool useHalves, HalfWeights& halves);
