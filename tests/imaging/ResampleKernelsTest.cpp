// SPDX-License-Identifier: GPL-2.0-or-later
// Every entry of every scaling kernel table the processor has, run on its own against the
// literal evaluation of the mix (InterpolatePixel) and against the portable table: the
// planning and the walk (ScaleRows) stay out of the way, so a fault in one entry of one width
// shows as that entry's failure, whatever rows the public operations would hand it.
#include "imaging/ResampleKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ImageFixtures.h"
#include "imaging/RationalMix.h"
#include "imaging/Resample.h"
#include "imaging/ResamplePlan.h"
#include "platform/Cpu.h"

namespace {

// Every table up to the processor's level (as VELMORA_CPU caps it).
std::vector<const ResampleKernels*> TablesOfThisMachine() {
    std::vector<const ResampleKernels*> tables;
    for (CpuLevel level : MachineKernelLevels()) {
        const ResampleKernels* table = &ResampleKernelsFor(level);
        if (tables.empty() || tables.back() != table) {
            tables.push_back(table);
        }
    }
    return tables;
}

// Two source rows of sourceWidth pixels and the plans of one chunk of width destination
// columns over them, with the row weight b / Dy (the source height over the destination
// height gives Dy).
struct Fixture {
    Fixture(int sourceWidth, int width, int sourceHeight, int height, int seed, int levels)
        : sw(sourceWidth), dw(width) {
        std::mt19937 random(static_cast<unsigned>(seed));
        // Coarse levels make many mixes whole numbers, where the rational mix's error bounds
        // decide; 256 levels make every kind of mix.
        std::uniform_int_distribution<int> level(0, levels - 1);
        for (std::vector<BYTE>* row : {&top, &bottom}) {
            row->resize(static_cast<std::size_t>(3 * sw));
            for (BYTE& byte : *row) {
                byte = static_cast<BYTE>(level(random) * 255 / (levels - 1));
            }
        }
        chunk = std::make_unique<ColumnChunk>();
        runs = std::make_unique<RunPlan>();
        plan = std::make_unique<ValuePlan>();
        halves = std::make_unique<HalfWeights>();
        const double m0 = static_cast<double>(sw) / dw;
        EXPECT_TRUE(FillColumns(*chunk, 0, dw, m0, sw));
        PlanRuns(*chunk, *runs);
        rational = PlanRational(sw, dw, sourceHeight, height);
        PlanValues(*chunk, rational, *plan);
        if (plan->rational) {
            const RowErrors rowErrors = PlanRowErrors(
                rational, static_cast<double>(sourceHeight) / height, sourceHeight, 0, height);
            PlanWeightErrors(rational, rowErrors.largest, *plan);
        }
    }

    // The literal mix of the chunk's columns with the row weight dy.
    std::vector<BYTE> Literal(double dy) const {
        std::vector<BYTE> out(static_cast<std::size_t>(3 * chunk->count));
        for (int n = 0; n < chunk->count; ++n) {
            const BYTE* pTop = top.data() + chunk->srcByte[n];
            const BYTE* pBottom = bottom.data() + chunk->srcByte[n];
            InterpolatePixel(pTop, pTop + 3, pBottom, pBottom + 3, chunk->dx[n], dy,
                             out.data() + 3 * n);
        }
        return out;
    }

    // A source row gathered by the portable table, as the walk leaves it: left and right
    // neighbours, or pairs of them, and zeros after the values.
    std::unique_ptr<GatheredRow> Gathered(const std::vector<BYTE>& source, bool pairs) const {
        auto row = std::make_unique<GatheredRow>();
        std::memset(row->left, 0, sizeof row->left);
        std::memset(row->right, 0, sizeof row->right);
        std::memset(row->pairs, 0, sizeof row->pairs);
        resample_portable::Kernels().gatherColumns(*chunk, source.data(), row->left, row->right);
        row->paired = pairs;
        row->rightIsLeft = !pairs && chunk->allWeightsZero;
        if (pairs) {
            for (int v = 0; v < 3 * chunk->count; ++v) {
                row->pairs[2 * v] = row->left[v];
                row->pairs[2 * v + 1] = row->right[v];
            }
        }
        return row;
    }

    int sw;
    int dw;
    std::vector<BYTE> top;
    std::vector<BYTE> bottom;
    std::unique_ptr<ColumnChunk> chunk;
    std::unique_ptr<RunPlan> runs;
    std::unique_ptr<ValuePlan> plan;
    std::unique_ptr<HalfWeights> halves;
    RationalMix rational;
};

// An output row with a guard after the chunk's values, which no entry may write.
constexpr BYTE GUARD = 0xA5;
std::vector<BYTE> OutputRow(int values) {
    return std::vector<BYTE>(static_cast<std::size_t>(values + 96), GUARD);
}
void ExpectRow(const std::vector<BYTE>& out, const std::vector<BYTE>& expected) {
    for (std::size_t at = 0; at < expected.size(); ++at) {
        ASSERT_EQ(static_cast<int>(out[at]), static_cast<int>(expected[at]))
            << "value " << at << " (column " << at / 3 << ")";
    }
    for (std::size_t at = expected.size(); at < out.size(); ++at) {
        ASSERT_EQ(out[at], GUARD) << "written past the row at byte " << at;
    }
}

TEST(ResampleKernels, EveryLevelUpToTheProcessorsHasATable) {
    const std::vector<const ResampleKernels*> tables = TablesOfThisMachine();
    ASSERT_FALSE(tables.empty());
    EXPECT_STREQ(tables.front()->name, "portable");
    EXPECT_EQ(&ResampleKernelsFor(Cpu().level), tables.back());
}

TEST(ResampleKernels, GatheringEntriesGiveTheNeighboursOfEveryColumn) {
    // Scaled down by 7/5 (short runs: windows where the table has them), an odd count.
    for (const ResampleKernels* kernels : TablesOfThisMachine()) {
        SCOPED_TRACE(kernels->name);
        Fixture f(147, 105, 4, 3, 1, 256);
        const int values = 3 * f.chunk->count;
        auto expected = f.Gathered(f.top, true);
        std::vector<BYTE> copied = OutputRow(values);
        kernels->copyRow(*f.chunk, f.top.data(), copied.data());
        ExpectRow(copied, std::vector<BYTE>(expected->left, expected->left + values));

        auto row = std::make_unique<GatheredRow>();
        kernels->gatherColumns(*f.chunk, f.top.data(), row->left, row->right);
        EXPECT_EQ(0, std::memcmp(row->left, expected->left, static_cast<std::size_t>(values)));
        EXPECT_EQ(0, std::memcmp(row->right, expected->right, static_cast<std::size_t>(values)));
        if (kernels->gatherPairs != nullptr) {
            kernels->gatherPairs(*f.chunk, f.top.data(), row->pairs);
            EXPECT_EQ(
                0, std::memcmp(row->pairs, expected->pairs, static_cast<std::size_t>(2 * values)));
        }
        if (kernels->gatherWindows == nullptr) {
            continue;
        }
        PlanWindows(*f.chunk, 3 * f.sw, true, *f.runs);
        ASSERT_GT(f.runs->windows, 0);
        auto windowed = std::make_unique<GatheredRow>();
        kernels->gatherWindows(*f.runs, f.top.data(), windowed->left, windowed->right,
                               f.bottom.data());
        EXPECT_EQ(0, std::memcmp(windowed->left, expected->left, static_cast<std::size_t>(values)));
        EXPECT_EQ(0,
                  std::memcmp(windowed->right, expected->right, static_cast<std::size_t>(values)));
        std::vector<BYTE> leftOnly = OutputRow(values);
        kernels->gatherWindows(*f.runs, f.top.data(), leftOnly.data(), nullptr, nullptr);
        ExpectRow(leftOnly, std::vector<BYTE>(expected->left, expected->left + values));
        kernels->gatherPairWindows(*f.runs, f.top.data(), windowed->pairs, nullptr);
        EXPECT_EQ(
            0, std::memcmp(windowed->pairs, expected->pairs, static_cast<std::size_t>(2 * values)));
    }
}

// The mixing entries, each on the weights it is planned for, against the literal mix.
struct MixCase {
    const char* name;
    int sourceWidth, width, sourceHeight, height;
    int levels;  // of the source bytes
};

class MixingEntries : public ::testing::TestWithParam<MixCase> {};

TEST_P(MixingEntries, GiveTheLiteralMixOfEveryValue) {
    const MixCase& c = GetParam();
    for (const ResampleKernels* kernels : TablesOfThisMachine()) {
        SCOPED_TRACE(kernels->name);
        Fixture f(c.sourceWidth, c.width, c.sourceHeight, c.height, c.width + c.levels, c.levels);
        const int values = f.plan->values;
        const int dy = f.rational.dy;
        // Every row weight of the scaling: b / Dy for b = 0 ... Dy - 1, and one of no rational
        // kind for the double mix.
        for (int b = 0; b < dy; ++b) {
            const double weight = static_cast<double>(b) / dy;
            SCOPED_TRACE(::testing::Message() << "dy " << b << "/" << dy);
            const std::vector<BYTE> expected = f.Literal(weight);
            const auto top = f.Gathered(f.top, false);
            const auto bottom = f.Gathered(f.bottom, false);
            GatheredRow* pBottom = b == 0 ? nullptr : bottom.get();
            for (const DoubleRowMixer mix : {kernels->mixDouble, kernels->mixDoubleShared}) {
                const auto t = f.Gathered(f.top, false);
                const auto u = f.Gathered(f.bottom, false);
                std::vector<BYTE> out = OutputRow(values);
                mix(*f.plan, *t, b == 0 ? nullptr : u.get(), weight, out.data());
                ExpectRow(out, expected);
            }
            // The mix of quarters takes its row weight in eighths.
            if (kernels->mixQuarters != nullptr && f.chunk->allWeightsQuarters && 8 % dy == 0) {
                const int eighths = b * 8 / dy;
                std::vector<BYTE> out = OutputRow(values);
                kernels->mixQuarters(*f.plan, *top, pBottom, eighths, out.data());
                ExpectRow(out, expected);
                if (kernels->columnsAsPairs) {
                    const auto pairTop = f.Gathered(f.top, true);
                    const auto pairBottom = f.Gathered(f.bottom, true);
                    std::vector<BYTE> fromPairs = OutputRow(values);
                    kernels->mixQuarters(*f.plan, *pairTop, b == 0 ? nullptr : pairBottom.get(),
                                         eighths, fromPairs.data());
                    ExpectRow(fromPairs, expected);
                }
            }
            if (kernels->mixHalves != nullptr && (2 * b == dy || b == 0)) {
                PlanHalves(*f.chunk, true, *f.halves);
                if (f.halves->all) {
                    std::vector<BYTE> out = OutputRow(values);
                    kernels->mixHalves(*f.halves, values, *top, pBottom, out.data());
                    ExpectRow(out, expected);
                }
            }
            if (kernels->mixRational[0][0] == nullptr || !f.plan->rational) {
                continue;
            }
            const RowPlan row{true, 0, weight};
            const std::int16_t errorY = b == 0 ? 0 : RowErrorEstimate(row, b, f.rational, *f.plan);
            const bool withPairs = f.rational.dx <= MAX_PAIR_DENOMINATOR;
            for (int terms = 0; terms < RATIONAL_TERMS; ++terms) {
                if (terms == static_cast<int>(RationalTerms::FromPairs) && !withPairs) {
                    continue;
                }
                SCOPED_TRACE(::testing::Message() << "terms " << terms);
                const bool paired = terms == static_cast<int>(RationalTerms::FromPairs);
                const auto t = f.Gathered(f.top, paired);
                const auto u = f.Gathered(f.bottom, paired);
                if (terms == static_cast<int>(RationalTerms::Stored)) {
                    kernels->makeHorizontal(*f.plan, f.rational, *t);
                    kernels->makeHorizontal(*f.plan, f.rational, *u);
                }
                std::vector<BYTE> out = OutputRow(values);
                kernels->mixRational[terms][b == 0 ? 0 : 1](*f.plan, f.rational, *t,
                                                            b == 0 ? nullptr : u.get(), b, weight,
                                                            errorY, out.data());
                ExpectRow(out, expected);
            }
        }
        if (kernels->mixHalfColumns != nullptr && f.chunk->allWeightsZero && 2 % dy == 0) {
            PlanWindows(*f.chunk, 3 * f.sw, true, *f.runs);
            if (f.runs->windows > 0) {
                std::vector<BYTE> out = OutputRow(values);
                kernels->mixHalfColumns(*f.runs, f.top.data(), f.bottom.data(), out.data(),
                                        nullptr);
                ExpectRow(out, f.Literal(0.5));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Weights, MixingEntries,
    ::testing::Values(
        // Rational weights a / 5 and b / 3: the rational mix, from every kind of terms.
        MixCase{"rational_5_by_3", 147, 105, 4, 3, 256},
        MixCase{"rational_5_by_3_coarse", 147, 105, 4, 3, 5},
        MixCase{"rational_7_by_9_flat", 70, 49, 11, 9, 2},
        // Quarters (dx = j 5/4, dy = b / 4) and halves (dx = j 3/2, dy = b / 2).
        MixCase{"quarters", 130, 104, 5, 4, 256}, MixCase{"halves", 153, 102, 3, 2, 256},
        // Column weights in quarters or zero, row weights in eighths (dy = b / 8, rows scaled
        // by 9/8): the mix of quarters with every row weight it takes.
        MixCase{"quarters_by_eighths", 130, 104, 9, 8, 256},
        MixCase{"whole_columns_by_eighths", 306, 102, 9, 8, 256},
        // Every dx zero, dy 0 or 1/2: the halves of whole columns.
        MixCase{"whole_columns", 202, 101, 3, 2, 256},
        // Column weights of no small denominator: the double mix alone.
        MixCase{"double", 149, 103, 7, 5, 256}),
    [](const ::testing::TestParamInfo<MixCase>& info) { return std::string(info.param.name); });

}  // namespace
