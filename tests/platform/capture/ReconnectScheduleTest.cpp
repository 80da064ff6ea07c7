// SPDX-License-Identifier: GPL-2.0-or-later
// The pauses between the tries of a failed camera or network stream, run as the reconnector
// runs them but on a clock of the test's own, so no time passes: each failed try sets the
// next one a pause later, and frames that flow again start the pauses over from the first
// only once they have flowed for longer than the longest pause.
#include "platform/capture/ReconnectSchedule.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// What happens to the stream: a try fails (or the running stream fails or ends), and the next
// try is due after pauseS seconds; or its frames flow again, for runS seconds.
struct Step {
    enum class What { Fails, Flows } what;
    int pauseS = 0;  // Fails only
    int runS = 0;    // Flows only
};

Step Fails(int pauseS) {
    return {Step::What::Fails, pauseS, 0};
}
Step Flows(int runS) {
    return {Step::What::Flows, 0, runS};
}

struct ScheduleCase {
    const char* kind;
    std::vector<Step> steps;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) {
    *os << c.kind;
}

class ReconnectScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(ReconnectScheduleTest, EachTryWaitsTheScheduledPause) {
    ReconnectSchedule schedule;
    long long nowMs = 0;  // the test's clock: the time of the try under way
    int tries = 0;
    for (const Step& step : GetParam().steps) {
        if (step.what == Step::What::Flows) {
            schedule.Flowing(nowMs);
            nowMs += step.runS * 1000LL;
            continue;
        }
        ++tries;
        const int pauseMs = schedule.NextPauseMs(nowMs);
        EXPECT_EQ(pauseMs, step.pauseS * 1000)
            << "the pause after failure " << tries << ", at " << nowMs << " ms";
        nowMs += pauseMs;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Histories, ReconnectScheduleTest,
    ::testing::Values(
        // Doubled from 1 s after each failed try, and held at half a minute.
        ScheduleCase{"failedTriesDoubleUpToHalfAMinute",
                     {Fails(1), Fails(2), Fails(4), Fails(8), Fails(16), Fails(30), Fails(30)}},
        // Frames that flow for longer than the longest pause start the pauses over, before the
        // longest is reached...
        ScheduleCase{"flowingStartsThePausesOver",
                     {Fails(1), Fails(2), Fails(4), Flows(31), Fails(1), Fails(2), Fails(4)}},
        // ...and once it is.
        ScheduleCase{"flowingStartsThePausesOverFromTheLongest",
                     {Fails(1), Fails(2), Fails(4), Fails(8), Fails(16), Fails(30), Fails(30),
                      Flows(31), Fails(1), Fails(2)}},
        // A stream that ends soon after each try (a short clip on a server) is an ending like
        // any failure: the pauses keep doubling. Exactly the longest pause is not longer.
        ScheduleCase{"shortRunsKeepThePausesGrowing",
                     {Fails(1), Flows(0), Fails(2), Flows(5), Fails(4), Flows(30), Fails(8),
                      Flows(31), Fails(1), Flows(2), Fails(2)}},
        // Frames that flowed once, then a try that fails without any: no run to count.
        ScheduleCase{"aFailedTryAfterALongRunStillDoubles",
                     {Fails(1), Fails(2), Flows(60), Fails(1), Fails(2), Fails(4)}}),
    [](const ::testing::TestParamInfo<ScheduleCase>& info) {
        return std::string(info.param.kind);
    });

}  // namespace
