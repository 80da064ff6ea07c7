// SPDX-License-Identifier: GPL-2.0-or-later
// The framework's callbacks for code without a window: a descriptor's data reaches its
// callback from the event loop until the notifier stops (also when it stops inside its own
// callback), and a timer calls at its period until stopped.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "UiFixture.h"
#include "platform/ui/EventSources.h"

namespace {

TEST(EventSources, ReadableNotifierCallsUntilStoppedEvenFromInsideItself) {
    UiTestStartApplication();
    int fds[2] = {-1, -1};
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    CReadableNotifier notifier;
    EXPECT_EQ(notifier.Start(-1, [] {}), -1);
    std::string read;
    int calls = 0;
    ASSERT_EQ(notifier.Start(fds[0],
                             [&] {
                                 ++calls;
                                 char buffer[8];
                                 const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                                 read.append(buffer, n > 0 ? std::size_t(n) : 0);
                                 if (read.find('!') != std::string::npos) {
                                     notifier.Stop();
                                 }
                             }),
              0);
    UiTestProcessEvents(20);
    EXPECT_EQ(calls, 0) << "nothing to read, no call";
    ASSERT_EQ(::write(fds[1], "ab", 2), 2);
    UiTestProcessEvents(50);
    EXPECT_EQ(read, "ab");
    ASSERT_EQ(::write(fds[1], "c!", 2), 2);
    UiTestProcessEvents(50);
    const int callsWhenStopped = calls;
    ASSERT_EQ(::write(fds[1], "de", 2), 2);
    UiTestProcessEvents(50);
    EXPECT_EQ(read, "abc!");
    EXPECT_EQ(calls, callsWhenStopped) << "a stopped notifier calls no more";
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(EventSources, CallbackTimerCallsAtItsPeriodUntilStopped) {
    UiTestStartApplication();
    CCallbackTimer timer;
    EXPECT_FALSE(timer.IsActive());
    int calls = 0;
    timer.Start(20, [&] { ++calls; });
    EXPECT_TRUE(timer.IsActive());
    UiTestProcessEvents(210);
    EXPECT_GE(calls, 6);
    EXPECT_LE(calls, 11);
    timer.Stop();
    const int callsWhenStopped = calls;
    UiTestProcessEvents(60);
    EXPECT_EQ(calls, callsWhenStopped);
    EXPECT_FALSE(timer.IsActive());
}

}  // namespace
