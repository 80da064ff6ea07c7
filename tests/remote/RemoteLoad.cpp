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
    RunModal(dlg, [&] {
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
        while (!done) {
            UiTestProcessEvents(50);
        }
        sender.join();
        Sync();
        const long rssAtEnd = ResidentKiB();
        double largestGapMs = 0;
        for (std::size_t i = tickAtOneSecond + 1; i < ticks.size(); ++i) {
            largestGapMs = std::max(
                largestGapMs,
                std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count());
        }
        const CRemoteControl::Counters& counters = remote->GetCounters();
        std::printf("load: %d messages in %d s; taken %llu (+1 state request), dropped %llu\n",
                    TOTAL, SECONDS, static_cast<unsigned long long>(counters.applied - 1),
                    static_cast<unsigned long long>(counters.datagrams - counters.applied));
        std::printf("load: %zu ticks, largest gap %.1f ms\n", ticks.size() - tickAtOneSecond,
                    largestGapMs);
        std::printf("load: resident memory %ld KiB after 1 s, %ld KiB at the end\n",
                    rssAfterOneSecond, rssAtEnd);
        EXPECT_EQ(counters.applied, std::uint64_t(TOTAL) + 1);
        EXPECT_TRUE(order) << "a threshold went back";
        EXPECT_EQ(ReadControls(dlg).threshold, ValueOf(TOTAL - 1));
        EXPECT_LE(largestGapMs, 35.0);
        EXPECT_LE(rssAtEnd - rssAfterOneSecond, 2048) << "KiB grown";
        UiTestKey(&dlg, UiKey::Escape);
    });
}

}  // namespace
