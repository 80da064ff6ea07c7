// SPDX-License-Identifier: GPL-2.0-or-later
// The camera path of the GStreamer platform, with cameras from a device provider of our own:
// listing through the device monitor (once per device node), the choice of frame size, and
// the JPEG decoder for a camera that offers the size only as JPEG.
#include "platform/capture/GstCapturePlatform.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeCameraProvider.h"
#include "GstTestSupport.h"

namespace {

// The camera provider is registered once for the whole suite, before the first fixture object
// exists, while each test gets a platform of its own that is started in the constructor and ended
// in the destructor.
class FakeCameraTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterFakeCameraProvider(); }
    FakeCameraTest() { platform.Start(); }
    ~FakeCameraTest() override { platform.End(); }

    // Walks the list until NextDevice gives a null moniker, which marks its end. A null list skips
    // the loop, so no device at all comes out as an empty vector.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        std::unique_ptr<CaptureDeviceList> list = platform.ListDevices();
        while (list) {
            std::unique_ptr<CaptureMoniker> moniker = platform.NextDevice(*list);
            if (!moniker) {
                break;
            }
            std::string name;
            platform.ReadDeviceName(*moniker, name);
            names.push_back(name);
        }
        return names;
    }

    GstCapturePlatform platform;
};

TEST_F(FakeCameraTest, EachCameraNodeIsListedOnce) {
    // The whole vector is compared, so a double entry fails and so does a changed order. The other
    // tests count on the JPEG camera coming first and the raw one second.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Fake JPEG camera", "Fake raw camera"}));
}

TEST_F(FakeCameraTest, CameraOfferingNeitherRawVideoNorJpegIsABindFailure) {
    // Offers VP8 only, which the stream behind a camera cannot decode.
    PlugFakeCamera(
        {"vp8", "Fake VP8 camera", "/dev/fake2", "videotestsrc is-live=true ! vp8enc", {}, 0});
    std::unique_ptr<CaptureDeviceList> list = platform.ListDevices();
    ASSERT_TRUE(list);
    // The two cameras present from the start take the first two places, so their monikers are
    // dropped to reach the third.
    platform.NextDevice(*list);
    platform.NextDevice(*list);
    std::unique_ptr<CaptureMoniker> vp8 = platform.NextDevice(*list);
    // Unplugged before the moniker is asserted, because a failing ASSERT leaves the test at once
    // and the third camera would then stay for later tests.
    UnplugFakeCamera("vp8");
    ASSERT_TRUE(vp8);
    EXPECT_FALSE(platform.BindDevice(*vp8));
}

TEST_F(FakeCameraTest, CameraOfferingTheSizeAsJpegIsDecoded) {
    // The JPEG camera is first in the list, so opening the first device takes the decoding path.
    OpenedSource o = OpenFirstDevice(platform);
    ASSERT_TRUE(o.source);
    ASSERT_EQ(o.formatResult, 0);
    EXPECT_EQ(o.format.biWidth, 640);
    EXPECT_EQ(o.format.biHeight, 480);
    std::vector<BYTE> store = o.Store();
    EXPECT_TRUE(WaitForFrame(platform, o, store));
}

TEST_F(FakeCameraTest, CameraGetsItsSizeNearestTo640x480) {
    std::unique_ptr<CaptureDeviceList> list = platform.ListDevices();
    ASSERT_TRUE(list);
    platform.NextDevice(*list);
    std::unique_ptr<CaptureMoniker> raw = platform.NextDevice(*list);
    ASSERT_TRUE(raw);
    // Follows the steps of ConnectBoundSource in the same order, but stops at a missing stream
    // before the format is read, and at an unread format before the graph runs.
    OpenedSource o;
    o.source = platform.BindDevice(*raw);
    ASSERT_TRUE(o.source);
    o.graph = platform.CreateGraph();
    o.frameBuffer = platform.CreateFrameBuffer(*o.graph);
    platform.SetFrameBufferFormat(*o.frameBuffer, 24, BI_RGB);
    o.stream = platform.ConnectStream(*o.graph, *o.source, *o.frameBuffer, nullptr);
    ASSERT_TRUE(o.stream);
    platform.SetBuffering(*o.frameBuffer, true);
    ASSERT_EQ(platform.ReadConnectedFormat(*o.frameBuffer, o.format), 0);
    EXPECT_EQ(o.format.biWidth, 800);
    EXPECT_EQ(o.format.biHeight, 600);
    platform.Run(*o.graph);
    std::vector<BYTE> store = o.Store();
    EXPECT_TRUE(WaitForFrame(platform, o, store));
}

}  // namespace

namespace {

// The bound source of the listed device with that name, or none.
std::unique_ptr<CaptureSource> BindNamed(GstCapturePlatform& platform, const std::string& name) {
    std::unique_ptr<CaptureDeviceList> list = platform.ListDevices();
    while (list) {
        std::unique_ptr<CaptureMoniker> moniker = platform.NextDevice(*list);
        if (!moniker) {
            break;
        }
        std::string listed;
        if (platform.ReadDeviceName(*moniker, listed) == 0 && listed == name) {
            return platform.BindDevice(*moniker);
        }
    }
    return nullptr;
}

// A camera's settings are reached at the V4L2 node its provider names, opened by path; a
// camera whose node is missing or no V4L2 device, and a source that is no camera, are left
// alone with one line on standard error, however often the settings are asked for.
TEST_F(FakeCameraTest, SettingsOfASourceWithoutAV4l2NodeAreLeftAloneWithOneLine) {
    PlugFakeCamera({"null",
                    "Fake null camera",
                    "/dev/null",
                    "videotestsrc is-live=true ! video/x-raw,width=64,height=48",
                    {},
                    0});
    const std::string leftAlone = "; its settings are left as they are\n";
    const struct {
        bool demo;
        std::vector<std::string> sources;  // with demo: what replaces the cameras
        std::string name;
        std::string line;
    } cases[] = {
        {false,
         {},
         "Fake null camera",
         "velmora: \"Fake null camera\" (/dev/null) is not a V4L2 camera" + leftAlone},
        {false,
         {},
         "Fake raw camera",
         "velmora: \"Fake raw camera\" (/dev/fake1) cannot be opened for its controls (No such "
         "file or directory)" +
             leftAlone},
        {true,
         {"videotestsrc ! video/x-raw"},
         "Velmora demo",
         "velmora: \"Velmora demo\" is not a V4L2 camera" + leftAlone},
        {true,
         {"videotestsrc ! video/x-raw"},
         "videotestsrc ! video/x-raw",
         "velmora: \"videotestsrc ! video/x-raw\" is not a V4L2 camera" + leftAlone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.SetSources(c.demo, c.sources);
        std::unique_ptr<CaptureSource> source = BindNamed(platform, c.name);
        ASSERT_TRUE(source);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(platform.LockCameraSettings(*source), -1);
        EXPECT_EQ(platform.LockCameraSettings(*source), -1);
        EXPECT_EQ(platform.SetPowerLineFrequency(*source, 50), -1);
        EXPECT_EQ(platform.RestoreCameraSettings(*source), 0) << "nothing was locked";
        source.reset();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
    platform.SetSources(false, {});
    UnplugFakeCamera("null");
}

}  // namespace
