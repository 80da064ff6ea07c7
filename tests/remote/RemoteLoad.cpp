// SPDX-License-Identifier: GPL-2.0-or-later
// The remote under load: 10,000 threshold messages a second for 10 s from liblo's client on
// another thread, into a running capture dialog on the scripted camera. Prints the largest
// gap between two ticks, the resident memory after the first second and at the end, and
// checks that every message was taken in order (the values only grow; the last one wins).
// Not a unit test (it takes ten seconds): run it by hand, see the README.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "RemoteTestSupport.h"
#include "platform/ui/DialogItems.h"
#include "resource.h"

namespace {

constexpr int RATE_PER_SECOND = 10'000;
constexpr int SECONDS = 10;
constexpr int TOTAL = RATE_PER_SECOND * SECONDS;

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The k-th value: 0 ... 9999, never falling.
int ValueOf(int k) {
    return static_cast<int>(static_cast<long long>(k) * 10000 / TOTAL);
}

class RemoteLoad : public RemoteTest {};

TEST_F(RemoteLoad, TenThousandMessagesASecondForTenSeconds) {
    AddCamera(Picture(5, 3, RGBTRIPLE{10, 200, 30}));
    MakeRemote();
    TestCaptureDlg dlg;
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> ticks;
    ticks.reserve(SECONDS * 40 + 100);
    int lastSeen = -1;
    bool order = true;
    hooked.beforeCopy = [&] {
        ticks.push_back(Clock::now());
        order = order && dlg.m_threshold >= lastSeen;
        lastSeen = dlg.m_threshold;
    };
    const auto largestGapFrom = [&](std::size_t first) {
        double largest = 0;
        for (std::size_t i = first + 1; i < ticks.size(); ++i) {
            largest = std::max(
                largest,
                std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count());
        }
        return largest;
    };
    RunModal(dlg, [&] {
        // Three quiet seconds first: the gaps this machine gives without any message.
        UiTestProcessEvents(500);
        const std::size_t quietStart = ticks.size();
        UiTestProcessEvents(3000);
        const double quietGapMs = largestGapFrom(quietStart);
        const std::size_t quietTicks = ticks.size() - quietStart;
        // What one message costs the user-interface thread, taken straight from the dispatcher.
        OscReceived one{
            OscReceived::Kind::Messages, {OSC_LOOPBACK, 9}, {{"/velmora/threshold", {}}}};
        const Clock::time_point costStart = Clock::now();
        constexpr int COST_MESSAGES = 20'000;
        for (int k = 0; k < COST_MESSAGES; ++k) {
            one.messages[0].arguments = {OscArgument::Int(k % 10001)};
            remote->Receive(one);
        }
        const double costUs =
            std::chrono::duration<double, std::micro>(Clock::now() - costStart).count() /
            COST_MESSAGES;
        SetDlgItemInt(dlg.GetSafeHwnd(), IDC_THRESHOLD, 0, TRUE);
        ticks.clear();
        lastSeen = -1;
        std::atomic<bool> done{false};
        std::thread sender([&] {
            lo_address target = lo_address_new("127.0.0.1", std::to_string(remotePort).c_str());
            const Clock::time_point start = Clock::now();
            for (int k = 0; k < TOTAL; ++k) {
                if (k % 10 == 0) {  // ten a millisecond
                    std::this_thread::sleep_until(start + std::chrono::microseconds(k * 100));
                }
                lo_send(target, "/velmora/threshold", "i", ValueOf(k));
            }
            lo_address_free(target);
            done = true;
        });
        UiTestProcessEvents(1000);
        const long rssAfterOneSecond = ResidentKiB();
        const std::size_t tickAtOneSecond = ticks.size();
        std::string rssEverySecond;
        for (int second = 2; !done; ++second) {
            const Clock::time_point next = Clock::now() + std::chrono::seconds(1);
            while (!done && Clock::now() < next) {
                UiTestProcessEvents(50);
            }
            rssEverySecond += " " + std::to_string(ResidentKiB());
        }
        sender.join();
        Sync();
        const long rssAtEnd = ResidentKiB();
        const double largestGapMs = largestGapFrom(tickAtOneSecond);
        const CRemoteControl::Counters& counters = remote->GetCounters();
        std::printf("load: %d messages in %d s; taken %llu (+1 state request), dropped %llu\n",
                    TOTAL, SECONDS,
                    static_cast<unsigned long long>(counters.applied - COST_MESSAGES - 1),
                    static_cast<unsigned long long>(counters.datagrams - counters.applied));
        std::printf("load: one threshold message costs %.1f us on the user-interface thread\n",
                    costUs);
        std::printf("load: quiet: %zu ticks in 3 s, largest gap %.1f ms\n", quietTicks, quietGapMs);
        std::printf("load: under load: %zu ticks, largest gap %.1f ms\n",
                    ticks.size() - tickAtOneSecond, largestGapMs);
        std::printf(
            "load: resident memory %ld KiB after 1 s, %ld KiB at the end; every second "
            "(KiB):%s\n",
            rssAfterOneSecond, rssAtEnd, rssEverySecond.c_str());
        EXPECT_EQ(counters.applied, std::uint64_t(TOTAL) + COST_MESSAGES + 1);
        EXPECT_TRUE(order) << "a threshold went back";
        EXPECT_EQ(ReadControls(dlg).threshold, ValueOf(TOTAL - 1));
        EXPECT_LE(largestGapMs, 35.0);
        EXPECT_LE(rssAtEnd - rssAfterOneSecond, 2048) << "KiB grown";
        UiTestKey(&dlg, UiKey::Escape);
    });
}

}  // namespace
