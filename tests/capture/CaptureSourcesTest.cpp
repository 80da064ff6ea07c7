// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/CaptureSources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptedCaptureFixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using ListNamesTest = ScriptedCaptureFixture;

// Checks what the device listing functions return, first against the scripted platform, whose
// record shows what a listing called, then against the sources set through SetCaptureSources.
// Several lists start with a stale entry, so a listing that appended instead of replacing would
// fail. The source list is state that outlives a test, so the second fixture sets it back when it
// ends.
TEST_F(ListNamesTest, ListsEveryNameWithoutBindingOrAsking) {
    platform.AddDevice("cam", 8, 8);
    ScriptedCapturePlatform::Device unnamed;
    platform.AddDevice(unnamed);
    // 254 + 3 bytes make 257, over the limit of 255, so the last character is dropped whole and
    // 254 bytes stay.
    platform.AddDevice(std::string(254, 'x') + "\xE3\x81\x82", 8, 8);
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(ListCaptureDeviceNames(names), 3);
    EXPECT_THAT(names, ElementsAre("cam", "", std::string(254, 'x')));
    EXPECT_THAT(boxes, IsEmpty());
    for (const std::string& e : platform.Record()) {
        EXPECT_EQ(e.rfind("BindDevice", 0), std::string::npos) << e;
    }
    EXPECT_EQ(platform.StartCount(), 0);
    EXPECT_EQ(platform.LiveObjectCount(), 0);
}

TEST_F(ListNamesTest, DeviceLinesAddNodeAndIdentityWhereTheDeviceHasThem) {
    ScriptedCapturePlatform::Device camera;
    camera.name = "Stage camera";
    camera.node = "/dev/video3";
    camera.identity = "id:1d6b:0102:SN4711";
    platform.AddDevice(camera);
    platform.AddDevice("clip.avi", 8, 8);
    std::vector<std::string> lines{"stale"};
    EXPECT_EQ(ListCaptureDeviceLines(lines), 2);
    EXPECT_THAT(lines, ElementsAre("Stage camera\t/dev/video3\tid:1d6b:0102:SN4711", "clip.avi"));
    std::vector<std::string> names;
    EXPECT_EQ(ListCaptureDeviceNames(names), 2);
    EXPECT_THAT(names, ElementsAre("Stage camera", "clip.avi"));
}

// An empty platform is told apart by -1, not 0, and the list is still emptied.
TEST_F(ListNamesTest, NoDeviceGivesMinusOne) {
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(ListCaptureDeviceNames(names), -1);
    EXPECT_THAT(names, IsEmpty());
    EXPECT_THAT(boxes, IsEmpty());
}

// The GStreamer platform's list, restored to the cameras after each test.
class SourceListTest : public ::testing::Test {
protected:
    ~SourceListTest() override { SetCaptureSources(false, {}); }
};

TEST_F(SourceListTest, DemoComesFirstThenTheSourcesInOrder) {
    // The text is 18 + 300 = 318 bytes long, so its listed name is cut to the first 255.
    const std::string longText = "videotestsrc name=" + std::string(300, 'n');
    SetCaptureSources(true, {"/dev/video99", "clip.avi", longText});
    std::vector<std::string> names;
    EXPECT_EQ(ListCaptureDeviceNames(names), 4);
    EXPECT_THAT(names,
                ElementsAre("Velmora demo", "/dev/video99", "clip.avi", longText.substr(0, 255)));
}

TEST_F(SourceListTest, SourcesAloneReplaceTheCameras) {
    SetCaptureSources(false, {"rtsp://camera.invalid/stream"});
    std::vector<std::string> names;
    EXPECT_EQ(ListCaptureDeviceNames(names), 1);
    EXPECT_THAT(names, ElementsAre("rtsp://camera.invalid/stream"));
}

}  // namespace
