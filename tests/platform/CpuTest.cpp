// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Cpu.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(CpuLevel, NamesReadBackAsTheirLevelsAndNothingElseParses) {
    for (CpuLevel level : {CpuLevel::Portable, CpuLevel::Sse41, CpuLevel::Avx2, CpuLevel::Avx512}) {
        // Starts at the highest level, so that for the three lower ones a parser that returned
        // true without storing its result would fail the comparison below.
        CpuLevel parsed = CpuLevel::Avx512;
        ASSERT_TRUE(ParseCpuLevel(CpuLevelName(level), parsed)) << CpuLevelName(level);
        EXPECT_EQ(parsed, level);
    }
    // Near misses: names match whole and in lower case, so a trailing space, a dot or a missing
    // digit is enough to be refused.
    for (const char* text : {"", "AVX2", "avx", "avx2 ", "sse4.1", "native"}) {
        CpuLevel parsed = CpuLevel::Sse41;
        // A refused text must leave the caller's level as it was, here Sse41.
        EXPECT_FALSE(ParseCpuLevel(text, parsed)) << '"' << text << '"';
        EXPECT_EQ(parsed, CpuLevel::Sse41);
    }
}

TEST(CpuLevel, ACapLowersTheLevelAndDropsWhatOnlyAHigherLevelHas) {
    const CpuFeatures widest{CpuLevel::Avx512, true};
    const struct {
        CpuLevel cap;
        CpuLevel level;
        bool vbmi;
    } cases[] = {
        {CpuLevel::Avx512, CpuLevel::Avx512, true},
        {CpuLevel::Avx2, CpuLevel::Avx2, false},
        {CpuLevel::Sse41, CpuLevel::Sse41, false},
        {CpuLevel::Portable, CpuLevel::Portable, false},
    };
    for (const auto& c : cases) {
        const CpuFeatures capped = CapCpuFeatures(widest, c.cap);
        EXPECT_EQ(capped.level, c.level) << CpuLevelName(c.cap);
        EXPECT_EQ(capped.avx512Vbmi, c.vbmi) << CpuLevelName(c.cap);
    }
    // A cap above what the processor has changes nothing.
    const CpuFeatures avx2{CpuLevel::Avx2, false};
    // The result is the lower of the two levels: Avx2 capped at Avx512 stays Avx2.
    EXPECT_EQ(CapCpuFeatures(avx2, CpuLevel::Avx512).level, CpuLevel::Avx2);
}

// The environment is read once per process, so each case runs in a process of its own.
TEST(CpuLevel, TheEnvironmentCapsWhatTheProcessReports) {
    // The threadsafe style runs the test binary anew for each child; a plain fork would inherit an
    // environment reading already made in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("VELMORA_CPU", "portable", 1);
            std::exit(Cpu().level == CpuLevel::Portable && !Cpu().avx512Vbmi ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The highest cap lowers nothing, so the first call fixes the processor's own level, and the
    // later "portable" must not change it.
    EXPECT_EXIT(
        {
            setenv("VELMORA_CPU", "avx512", 1);
            const CpuLevel uncapped = Cpu().level;
            setenv("VELMORA_CPU", "portable", 1);  // read once: no longer looked at
            std::exit(Cpu().level == uncapped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The last argument is matched against the child's stderr: an unknown name is reported there,
    // and the program still gets a level.
    EXPECT_EXIT(
        {
            setenv("VELMORA_CPU", "fastest", 1);
            std::exit(Cpu().level >= CpuLevel::Portable ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "VELMORA_CPU=fastest is none of");
}

}  // namespace
