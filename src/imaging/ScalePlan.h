// SPDX-License-Identifier: GPL-2.0-or-later
// What a scaling plans, kept per thread for the next scaling with the same key.
#pragma once

#include <cstdint>

#include "imaging/RationalMix.h"
#include "imaging/ResamplePlan.h"

struct ResampleKernels;

// What a scaling plans for its columns and rows, kept for the next scaling on the same thread
// with the same key: the program scales every frame of a source to the same picture size,
// and planning costs about a sixth of scaling a small source. The plans depend on nothing
// but the key, so a kept plan holds the very values planning again would give. Only a
// destination row of one chunk keeps its plan; wider ones plan every chunk anew.
constexpr int PLANNED_ROWS = 1088;

struct ScalePlan {
    struct Key {
        int sourceWidth = 0;
        int sourceHeight = 0;
        int width = 0;
        int height = 0;
        double m0 = 0.0;
        double m4 = 0.0;
        int first = 0;
        int end = 0;
        const ResampleKernels* kernels = nullptr;  // the table the plan was made for
        bool operator==(const Key&) const = default;
    };
    Key key;
    bool kept = false;  // everything below is planned for key
    RationalMix rational;
    RowErrors rowErrors;
    bool allRowsEighths = false;  // every row with a lower neighbour has dy a multiple of 1/8
    ColumnChunk chunk;
    RunPlan runs;
    // The value plans are made for the first row that mixes gathered rows (where windows
    // copy or halve every row, none does), or with the columns where rows are gathered as
    // pairs.
    bool valuesPlanned = false;
    ValuePlan plan;
    HalfWeights halves;
    // The first destination rows of [first, end): their PlanRow, their RationalWeight (where
    // the rows' weights are usable) and, once the values are planned with rational weights,
    // the estimate of that weight's error. Per row these cost more than a tenth of a small
    // scaling's mix.
    struct PlannedRow {
        RowPlan row;
        int b;
        std::int16_t errorY;
    };
    int plannedRows = 0;
    PlannedRow rows[PLANNED_ROWS];
};

// The thread's kept plan, made at its first scaling; null while memory for it runs out, and
// the scaling then plans in a plan of its own, as if nothing were kept.
ScalePlan* ThreadScalePlan();
