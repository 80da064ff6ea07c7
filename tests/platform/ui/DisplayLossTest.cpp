// SPDX-License-Identifier: GPL-2.0-or-later
// The display-lost handler against the exits Qt makes when its display goes away: each case
// runs in a child process that calls exit during event processing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/ui/DisplayLoss.h"
#include "platform/ui/testing/UiTest.h"

namespace {

// Says when it is destroyed, as exit destroys static objects.
struct Witness {
    ~Witness() { std::fputs("a static object was destroyed\n", stderr); }
};

struct Case {
    const char* what;
    bool handler;
    bool watchEnded;    // the watch is gone again before the exit
    bool otherThread;   // exit is called by a thread of its own, not by the event loop
    bool witnessFirst;  // the static witness is made before the handler is set
    int status;
    const char* stderrRegex;
};

void ExitDuringEventProcessing(const Case& c) {
    UiTestStartApplication();
    const std::thread::id uiThread = std::this_thread::get_id();
    if (c.witnessFirst) {
        static Witness first;
    }
    {
        CDisplayLossWatch watch;
        if (c.handler) {
            SetDisplayLostHandler([uiThread] {
                std::fputs(std::this_thread::get_id() == uiThread ? "handled on the ui thread\n"
                                                                  : "handled elsewhere\n",
                           stderr);
            });
        }
        if (!c.witnessFirst) {
            static Witness later;
        }
        if (!c.watchEnded) {
            if (c.otherThread) {
                std::thread([] { std::exit(3); }).detach();
            } else {
                UiTestPost([] { std::exit(3); }, 0);
            }
            UiTestProcessEvents(10000);
        }
    }
    std::exit(3);
}

TEST(DisplayLoss, AnExitWhileWatchedRunsTheHandlerOnTheUiThreadFirstAndEndsWith1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A runtime folder of the test's own, so that Qt has nothing to say on standard error.
    const std::filesystem::path runtime =
        std::filesystem::path(::testing::TempDir()) / "velmora-display-loss";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ASSERT_EQ(setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1), 0);
    const Case cases[] = {
        // Qt's case: the handler runs before any static object is destroyed, even one made
        // after it was set.
        {"ui thread", true, false, false, false, 1, "^handled on the ui thread\n$"},
        {"other thread", true, false, true, true, 1, "^handled on the ui thread\n$"},
        {"no handler", false, false, false, false, 3, "^a static object was destroyed\n$"},
        {"watch ended", true, true, false, false, 3, "^a static object was destroyed\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(ExitDuringEventProcessing(c), ::testing::ExitedWithCode(c.status),
                    c.stderrRegex);
    }
    std::filesystem::remove_all(runtime);
}

}  // namespace
