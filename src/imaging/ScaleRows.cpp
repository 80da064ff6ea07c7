// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/ScaleRows.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "imaging/RationalMix.h"
#include "imaging/ResampleKernels.h"
#include "imaging/ResamplePlan.h"
#include "imaging/ResampleScalar.h"
#include "imaging/ScalePlan.h"

// ---- The fast scaling warp ------------------------------------------------------------------
//
// With the scaling matrix (m0 = sw / width, m4 = sh / height, m8 = 1, all else 0) the warp's
// homogeneous values are X = m0 j, Y = m4 i and W = 1 exactly (every zero term adds +0), so
// the source position of destination (j, i) is x = j m0, y = i m4: a column depends on j
// alone and a row on i alone. Positions, floors and weights are therefore planned once per
// column (for a chunk of columns held on the stack, so that no call allocates) and once per
// row, and the rows are walked top to bottom once per chunk; the chunk is wide enough that a
// 1920-pixel row is a single chunk.
//
// Weights of exactly zero shorten the mix without changing a bit. With dy = 0 the terms k dy
// and (bl - tl) dy are signed zeros, which leave every non-zero value unchanged and can only
// flip the sign of a zero sum, which the final + tl or ClampToByte removes: the mix is then
// ClampToByte ((tr - tl) dx + tl). Likewise dx = 0 gives ClampToByte ((bl - tl) dy + tl), and
// both zero give tl itself, as for a source of a whole multiple of the destination's size.

namespace {

// The entries a scaling called, for the benchmark's report (LastScaleKernels).
enum class KernelEntry {
    COPY,
    GATHER_COLUMNS,
    GATHER_RUNS,
    GATHER_PAIRS,
    GATHER_WINDOWS,
    GATHER_PAIR_WINDOWS,
    HALF_COLUMNS,
    HALVES,
    QUARTERS,
    RATIONAL,  // then by RationalTerms, each without and with a bottom row
    DOUBLE = RATIONAL + 2 * RATIONAL_TERMS,
    DOUBLE_SHARED,
    COUNT,
};
constexpr const char* KERNEL_ENTRY_NAMES[] = {
    "copy",
    "gather columns",
    "gather runs",
    "gather pairs",
    "gather windows",
    "gather pair windows",
    "half columns",
    "halves",
    "quarters",
    "rational stored (one row)",
    "rational stored",
    "rational from bytes (one row)",
    "rational from bytes",
    "rational from pairs (one row)",
    "rational from pairs",
    "double",
    "double (rows kept as doubles)",
};
static_assert(std::size(KERNEL_ENTRY_NAMES) == static_cast<std::size_t>(KernelEntry::COUNT));

// Of the calling thread's last scaling: its table's name and a bit for each entry it called.
thread_local const char* t_tableUsed = "";
thread_local std::uint32_t t_entriesUsed = 0;

inline void Note(KernelEntry entry) {
    t_entriesUsed |= 1u << static_cast<int>(entry);
}

// What a pass over destination rows [first, end) needs.
struct WarpJob {
    const PictureRows* source;
    CDib* destination;
    double m0;
    double m4;
    const ResampleKernels* kernels;
};

// Zeros stored 16 bytes at a time: a string store's start-up costs more than the whole of
// such a short fill, once for every gathered row.
inline void ZeroPadding(BYTE* p, int bytes) {
    static constexpr BYTE ZEROS[16] = {};
    for (int at = 0; at < bytes; at += 16) {
        std::memcpy(p + at, ZEROS, 16);
    }
}

// Marks a gathered row as having nothing made from it yet, and gives the bytes after its
// values, which whole vector steps read, defined values.
void CompleteRow(const ColumnChunk& chunk, GatheredRow& out) {
    static_assert(ROW_PADDING % 16 == 0);
    out.hasDoubles = false;
    out.hasHorizontal = false;
    if (out.paired) {
        ZeroPadding(out.pairs + 6 * chunk.count, 2 * ROW_PADDING);
        return;
    }
    ZeroPadding(out.left + 3 * chunk.count, ROW_PADDING);
    ZeroPadding(out.right + 3 * chunk.count, ROW_PADDING);
}

void GatherRow(const ResampleKernels& kernels, const ColumnChunk& chunk, const RunPlan& runs,
               const BYTE* pSource, GatheredRow& out, const BYTE* pAhead) {
    out.rightIsLeft = chunk.allWeightsZero;
    out.paired = runs.pairs;
    if (runs.pairs && runs.windows > 0) {
        Note(KernelEntry::GATHER_PAIR_WINDOWS);
        kernels.gatherPairWindows(runs, pSource, out.pairs, pAhead);
    } else if (runs.pairs) {
        Note(KernelEntry::GATHER_PAIRS);
        kernels.gatherPairs(chunk, pSource, out.pairs);
    } else if (runs.windows > 0) {
        Note(KernelEntry::GATHER_WINDOWS);
        kernels.gatherWindows(runs, pSource, out.left, chunk.allWeightsZero ? nullptr : out.right,
                              pAhead);
    } else if (chunk.allWeightsZero) {
        Note(KernelEntry::COPY);
        kernels.copyRow(chunk, pSource, out.left);
    } else if (runs.count * MIN_AVERAGE_RUN > chunk.count) {
        Note(KernelEntry::GATHER_COLUMNS);
        kernels.gatherColumns(chunk, pSource, out.left, out.right);
    } else {
        Note(KernelEntry::GATHER_RUNS);
        for (int r = 0; r < runs.count; ++r) {
            const int n = runs.first[r];
            const auto bytes = static_cast<std::size_t>(3 * (runs.first[r + 1] - n));
            const BYTE* p = pSource + chunk.srcByte[n];
            CopyRun(out.left + 3 * n, p, bytes);
            CopyRun(out.right + 3 * n, p + 3, bytes);
        }
    }
    CompleteRow(chunk, out);
}

// Two gathered rows, reused while the destination rows walk down the source.
class RowCache {
public:
    // upward: the destination rows are walked bottom first, so the rows held longest are the
    // lower ones.
    RowCache(const ResampleKernels& kernels, const ColumnChunk& chunk, const RunPlan& runs,
             const PictureRows& source, bool upward)
        : m_kernels(kernels), m_chunk(chunk), m_runs(runs), m_source(source), m_upward(upward) {}
    // pAhead: the source row read next, asked for while this one is gathered (may be null).
    GatheredRow& Get(int row, const GatheredRow* keep, const BYTE* pAhead) {
        for (GatheredRow& slot : m_slots) {
            if (slot.row == row) {
                return slot;
            }
        }
        // Replace the slot not in use, else the one holding the row the walk has left behind.
        GatheredRow* target = &m_slots[0];
        const bool secondLeftBehind =
            m_upward ? m_slots[1].row > m_slots[0].row : m_slots[1].row < m_slots[0].row;
        if (keep == &m_slots[0] || (keep == nullptr && secondLeftBehind)) {
            target = &m_slots[1];
        }
        GatherRow(m_kernels, m_chunk, m_runs, m_source.GetRow(row), *target, pAhead);
        target->row = row;
        return *target;
    }

private:
    const ResampleKernels& m_kernels;
    const ColumnChunk& m_chunk;
    const RunPlan& m_runs;
    const PictureRows& m_source;
    bool m_upward;
    GatheredRow m_slots[2];
};

// sharedRows: other destination rows read the same source rows, so their sums and slopes are
// made once and kept (RationalTerms::Stored); otherwise the terms are made in the steps, from
// the pairs where the rows were gathered as pairs.
void MixRowRational(const ResampleKernels& kernels, const ValuePlan& plan, const RationalMix& mix,
                    GatheredRow& top, GatheredRow* bottom, int b, double dy, std::int16_t errorY,
                    bool sharedRows, BYTE* pOut) {
    RationalTerms terms = RationalTerms::Stored;
    if (!sharedRows) {
        terms = top.paired ? RationalTerms::FromPairs : RationalTerms::FromBytes;
    } else {
        kernels.makeHorizontal(plan, mix, top);
        if (bottom != nullptr) {
            kernels.makeHorizontal(plan, mix, *bottom);
        }
    }
    const RationalRowMixer mixer =
        kernels.mixRational[static_cast<int>(terms)][bottom != nullptr ? 1 : 0];
    Note(static_cast<KernelEntry>(static_cast<int>(KernelEntry::RATIONAL) +
                                  2 * static_cast<int>(terms) + (bottom != nullptr ? 1 : 0)));
    if (bottom != nullptr) {
        mixer(plan, mix, top, bottom, b, dy, errorY, pOut);
    } else {
        mixer(plan, mix, top, nullptr, 0, dy, 0, pOut);
    }
}

// Asks for the source bytes the next destination row reads while this one is mixed: the rows
// of a large source come from far caches, one short run at a time. Rows gathered by windows
// are asked for by the windows instead, spread over their loads.
void PrefetchRows(const ColumnChunk& chunk, const PictureRows& source, const RowPlan& row) {
    if (!row.inside) {
        return;
    }
    const int first = chunk.srcByte[0];
    const int end = chunk.srcByte[chunk.count - 1] + 6;
    for (int r = row.top; r <= row.top + (row.dy == 0.0 ? 0 : 1); ++r) {
        const BYTE* p = source.GetRow(r);
        for (int at = first; at < end; at += 64) {
            __builtin_prefetch(p + at, 0, 3);
        }
        __builtin_prefetch(p + end - 1, 0, 3);
    }
}

// The first source row after r in the walk's direction (below r, or above it when upward)
// that this destination row (row) and the next one walked (next) read, or null: the windows
// ask for its bytes while they gather row r, a fixed distance ahead of the loads instead of in
// one burst.
const BYTE* RowAfter(const PictureRows& source, int r, const RowPlan& row, const RowPlan& next,
                     bool upward) {
    const int read[] = {row.top, row.dy != 0.0 ? row.top + 1 : -1, next.inside ? next.top : -1,
                        next.inside && next.dy != 0.0 ? next.top + 1 : -1};
    int after = -1;
    for (const int candidate : read) {
        const bool ahead = candidate >= 0 && (upward ? candidate < r : candidate > r);
        if (ahead && (after < 0 || (upward ? candidate > after : candidate < after))) {
            after = candidate;
        }
    }
    return after < 0 ? nullptr : source.GetRow(after);
}

// Scales rows [first, end) with the plan in scale: planned anew unless it was kept for the
// same key, and kept afterwards where one chunk holds the row.
void ScaleRows(const WarpJob& job, int first, int end, ScalePlan& scale) {
    const PictureRows& source = *job.source;
    CDib& destination = *job.destination;
    const double m0 = job.m0;
    const double m4 = job.m4;
    const int sw = source.GetWidth();
    const int sh = source.GetHeight();
    const int dw = destination.GetWidth();
    const int dh = destination.GetHeight();
    const ResampleKernels& kernels = *job.kernels;
    // A source row that several destination rows mix in doubles (when rows are scaled by less
    // than 2) may be prepared once for all of them.
    const DoubleRowMixer mixDouble = m4 < 2.0 ? kernels.mixDoubleShared : kernels.mixDouble;
    const ScalePlan::Key key{sw, sh, dw, dh, m0, m4, first, end, &kernels};
    const bool planned = scale.kept && scale.key == key;
    if (!planned) {
        scale.kept = false;
        scale.rational =
            kernels.mixRational[0][0] != nullptr ? PlanRational(sw, dw, sh, dh) : RationalMix{};
        scale.rowErrors =
            scale.rational.usable ? PlanRowErrors(scale.rational, m4, sh, first, end) : RowErrors{};
        scale.allRowsEighths = AllRowsEighths(m4, sh, first, end);
        scale.plannedRows = std::min(end - first, PLANNED_ROWS);
        for (int k = 0; k < scale.plannedRows; ++k) {
            const RowPlan row = PlanRow(first + k, m4, sh);
            scale.rows[k] = {
                row, scale.rational.usable ? RationalWeight(row.dy, scale.rational.dy) : -1, 0};
        }
    }
    const RationalMix& rational = scale.rational;
    const RowErrors& rowErrors = scale.rowErrors;
    const bool allRowsEighths = scale.allRowsEighths;
    ColumnChunk& chunk = scale.chunk;
    RunPlan& runs = scale.runs;
    ValuePlan& plan = scale.plan;
    HalfWeights& halves = scale.halves;
    const auto planValues = [&] {
        PlanValues(chunk, rational, plan);
        if (plan.rational) {
            PlanWeightErrors(rational, rowErrors.largest, plan);
            for (int k = 0; k < scale.plannedRows; ++k) {
                ScalePlan::PlannedRow& planned = scale.rows[k];
                planned.errorY = RowErrorEstimate(planned.row, planned.b, rational, plan);
            }
        }
        PlanHalves(chunk, kernels.mixHalves != nullptr, halves);
        scale.valuesPlanned = true;
    };
    for (int j0 = 0; j0 < dw; j0 += CHUNK_COLUMNS) {
        if (!planned) {
            if (!FillColumns(chunk, j0, dw, m0, sw)) {
                break;
            }
            PlanRuns(chunk, runs);
            PlanWindows(chunk, 3 * sw, kernels.gatherWindows != nullptr, runs);
            scale.valuesPlanned = false;
            // Where rows are scaled by 2 or more and every row takes the rational mix (no
            // weight is a quarter, every one is rational), the windows gather pairs, from which
            // that mix makes its terms with byte products.
            runs.pairs = false;
            const bool rationalPairs = !chunk.allWeightsQuarters && rowErrors.allRational &&
                                       rational.dx <= MAX_PAIR_DENOMINATOR &&
                                       rational.dy <= MAX_PAIR_DENOMINATOR;
            if (runs.windows > 0 && m4 >= 2.0 && rationalPairs) {
                planValues();
                runs.pairs = plan.rational;
            } else if (runs.windows == 0 && kernels.columnsAsPairs && !chunk.allWeightsZero &&
                       runs.count * MIN_AVERAGE_RUN > chunk.count) {
                // Without AVX-512 BW, columns gathered one by one are gathered as pairs for
                // the rational mix at any scaling (rows that several destination rows read
                // make their H and slopes from the pairs) and for the mix of quarters, where
                // every row takes it.
                if (chunk.allWeightsQuarters) {
                    runs.pairs = allRowsEighths;
                } else if (rationalPairs) {
                    planValues();
                    runs.pairs = plan.rational;
                }
            }
        } else if (chunk.count == 0) {
            break;
        }
        // A source stored bottom up (as a CDib) is read at rising addresses, which the
        // processor reads ahead, when the destination rows are walked bottom first: walked
        // top first, every row would step back over two source rows.
        const bool upward = source.strideBytes < 0;
        RowCache rows(kernels, chunk, runs, source, upward);
        bool& valuesPlanned = scale.valuesPlanned;
        const auto planRow = [&](int r) {
            return r - first < scale.plannedRows ? scale.rows[r - first].row : PlanRow(r, m4, sh);
        };
        for (int k = 0; k < end - first; ++k) {
            const int i = upward ? end - 1 - k : first + k;
            const RowPlan row = planRow(i);
            if (!row.inside) {
                // This row and every one below it lack a lower neighbour.
                if (upward) {
                    continue;
                }
                break;
            }
            const int nextRow = upward ? i - 1 : i + 1;
            const RowPlan next =
                nextRow >= first && nextRow < end ? planRow(nextRow) : RowPlan{false, 0, 0.0};
            if (runs.windows == 0 && next.inside) {
                PrefetchRows(chunk, source, next);
            }
            // Only the windows ask for rows ahead.
            const auto ahead = [&](int r) {
                return runs.windows > 0 ? RowAfter(source, r, row, next, upward) : nullptr;
            };
            BYTE* pOut = destination.GetRow(i) + 3 * j0;
            if (runs.windows > 0 && chunk.allWeightsZero && row.dy == 0.5) {
                Note(KernelEntry::HALF_COLUMNS);
                kernels.mixHalfColumns(runs, source.GetRow(row.top), source.GetRow(row.top + 1),
                                       pOut, ahead(upward ? row.top : row.top + 1));
                continue;
            }
            if (row.dy == 0.0 && chunk.allWeightsZero) {
                if (runs.windows > 0) {
                    Note(KernelEntry::GATHER_WINDOWS);
                    kernels.gatherWindows(runs, source.GetRow(row.top), pOut, nullptr,
                                          ahead(row.top));
                } else {
                    Note(KernelEntry::COPY);
                    kernels.copyRow(chunk, source.GetRow(row.top), pOut);
                }
                continue;
            }
            // The lower row first where the walk goes up, at the lower address of the two.
            GatheredRow* bottom = nullptr;
            if (upward && row.dy != 0.0) {
                bottom = &rows.Get(row.top + 1, nullptr, ahead(row.top + 1));
            }
            GatheredRow& top = rows.Get(row.top, bottom, ahead(row.top));
            if (!upward && row.dy != 0.0) {
                bottom = &rows.Get(row.top + 1, &top, ahead(row.top + 1));
            }
            if (!valuesPlanned) {
                planValues();
            }
            // Column weights in quarters and the row weight in eighths (rows scaled by 9/8,
            // as 1080 source rows to 960, have no other) take the mix of quarters.
            const double eighths = 8 * row.dy;
            if (kernels.mixQuarters != nullptr && chunk.allWeightsQuarters &&
                eighths == std::floor(eighths)) {
                if (halves.all && (eighths == 0.0 || eighths == 4.0)) {
                    Note(KernelEntry::HALVES);
                    kernels.mixHalves(halves, plan.values, top, bottom, pOut);
                } else {
                    Note(KernelEntry::QUARTERS);
                    kernels.mixQuarters(plan, top, bottom, static_cast<int>(eighths), pOut);
                }
                continue;
            }
            const ScalePlan::PlannedRow* pPlanned =
                i - first < scale.plannedRows ? &scale.rows[i - first] : nullptr;
            int b = -1;
            if (plan.rational) {
                b = pPlanned != nullptr ? pPlanned->b : RationalWeight(row.dy, rational.dy);
            }
            if (b >= 0) {
                const std::int16_t errorY = pPlanned != nullptr
                                                ? pPlanned->errorY
                                                : RowErrorEstimate(row, b, rational, plan);
                MixRowRational(kernels, plan, rational, top, bottom, b, row.dy, errorY, m4 < 2.0,
                               pOut);
            } else {
                assert(!top.paired);  // every row of pairs has a rational weight
                Note(m4 < 2.0 ? KernelEntry::DOUBLE_SHARED : KernelEntry::DOUBLE);
                mixDouble(plan, top, bottom, row.dy, pOut);
            }
        }
    }
    scale.key = key;
    scale.kept = dw <= CHUNK_COLUMNS;
}

// A thread that cannot get the memory for a kept plan plans on the stack, as if nothing were
// kept. Apart, so that the stack plan costs nothing where the kept one is there.
__attribute__((noinline)) void ScaleRowsUnkept(const WarpJob& job, int first, int end) {
    ScalePlan unkept;
    ScaleRows(job, first, end, unkept);
}

void ScaleRows(const WarpJob& job, int first, int end) {
    if (ScalePlan* const pKept = ThreadScalePlan()) {
        ScaleRows(job, first, end, *pKept);
    } else {
        ScaleRowsUnkept(job, first, end);
    }
}

}  // namespace

void ScaleRows(const PictureRows& source, CDib& destination, double m0, double m4,
               const ResampleKernels& kernels) {
    const WarpJob job{&source, &destination, m0, m4, &kernels};
    t_entriesUsed = 0;
    t_tableUsed = kernels.name;
    ScaleRows(job, 0, destination.GetHeight());
}

std::string LastScaleKernels() {
    std::string text = t_tableUsed;
    const char* separator = ": ";
    for (int e = 0; e < static_cast<int>(KernelEntry::COUNT); ++e) {
        if ((t_entriesUsed >> e & 1u) != 0) {
            text += separator;
            text += KERNEL_ENTRY_NAMES[e];
            separator = ", ";
        }
    }
    return text;
}
