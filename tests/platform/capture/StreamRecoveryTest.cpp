// SPDX-License-Identifier: GPL-2.0-or-later
// Sources that end and go on: a file with loop starts again from its beginning without a gap.
// The network stream's retries are tested in StreamRecoveryNetworkTest.cpp.
#include "platform/capture/GstCapturePlatform.h"

#include <arpa/inet.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GstTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class StreamRecoveryTest : public StartedPlatformTest {};

TEST_F(StreamRecoveryTest, LoopedClipPlaysOnPastItsEndWithoutAGap) {
    // Twelve frames at 20 a second, each different (a moving ball): 0.6 s.
    const std::string path =
        ::testing::TempDir() + "velmora-loop-" + std::to_string(::getpid()) + ".avi";
    const std::vector<std::string> file = Render(
        "videotestsrc num-buffers=12 pattern=ball ! video/x-raw,width=88,height=66,"
        "framerate=20/1 ! jpegenc ! avimux ! appsink name=out sync=false");
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        for (const std::string& b : file) {
            std::fwrite(b.data(), 1, b.size(), f);
        }
        std::fclose(f);
    }
    platform.SetLoop(true);
    platform.SetSources(false, {path});
    OpenedSource o = OpenFirstDevice(platform);
    ASSERT_EQ(o.formatResult, 0);
    std::vector<BYTE> last = o.Store();
    ASSERT_TRUE(WaitForFrame(platform, o, last));
    std::vector<BYTE> now = o.Store();
    const auto start = Clock::now();
    auto changed = start;
    Clock::duration longest{};
    int frames = 0;
    // Three times through the clip.
    while (Clock::now() - start < milliseconds(1800)) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (platform.CopyNewestFrame(*o.frameBuffer, now.data(), now.size()) == 0 && now != last) {
            longest = std::max(longest, Clock::now() - changed);
            changed = Clock::now();
            std::swap(now, last);
            ++frames;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    EXPECT_GT(changed - start, milliseconds(1650)) << "frames stopped";
    EXPECT_LT(longest, milliseconds(100)) << "two frame periods";
    // At the clip's own pace, every time through: 36 frames in 1.8 s.
    EXPECT_GT(frames, 30);
    EXPECT_LT(frames, 42);
    EXPECT_EQ(platform.Stop(*o.graph), 0);
    std::filesystem::remove(path);
}

}  // namespace
