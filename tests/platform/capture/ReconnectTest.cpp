// SPDX-License-Identifier: GPL-2.0-or-later
// Cameras lost and found: a camera whose stream fails is watched for by its stable identity
// and connected again when it comes back under any node, in the format read at open; other
// cameras are not taken; the work stays off the caller's thread. Cameras come from the fake
// provider, plugged in and pulled out while the platform's device monitor runs.
#include "platform/capture/GstCapturePlatform.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "FakeCameraProvider.h"
#include "GstTestSupport.h"

namespace {

using Properties = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

constexpr Rgb RED = {220, 20, 40};
constexpr Rgb GREEN = {30, 200, 60};
constexpr Rgb BLUE = {20, 50, 210};

// A live camera of one colour that offers one size only.
std::string SolidCamera(Rgb c, int width, int height) {
    const unsigned argb = 0xFF000000U | (static_cast<unsigned>(c.r) << 16) |
                          (static_cast<unsigned>(c.g) << 8) | static_cast<unsigned>(c.b);
    return "videotestsrc is-live=true pattern=solid-color foreground-color=" +
           std::to_string(argb) +
           " ! capsfilter caps=\"video/x-raw,format=BGRx,width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + ",framerate=30/1\"";
}

const Properties STAGE_CAMERA = {{"ID_SERIAL_SHORT", "SN4711"},
                                 {"ID_VENDOR_ID", "1d6b"},
                                 {"ID_MODEL_ID", "0102"},
                                 {"ID_PATH", "pci-0000:00:14.0-usb-0:3:1.0"}};

class ReconnectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterFakeCameraProvider(); }
    ReconnectTest() {
        ResetFakeCameras();
        platform.Start();
    }
    ~ReconnectTest() override {
        platform.End();
        ResetFakeCameras();
    }

    // Opens the listed camera at node, as CVideoCapture opens a device, and runs it.
    OpenedSource OpenCameraAt(const std::string& node) {
        OpenedSource o;
        std::unique_ptr<CaptureDeviceList> list = platform.ListDevices();
        while (list) {
            std::unique_ptr<CaptureMoniker> moniker = platform.NextDevice(*list);
            if (!moniker) {
                break;
            }
            std::string listedNode, identity;
            if (platform.ReadDeviceIdentity(*moniker, listedNode, identity) == 0 &&
                listedNode == node) {
                o.source = platform.BindDevice(*moniker);
                break;
            }
        }
        if (o.source) {
            ConnectBoundSource(platform, o);
        }
        return o;
    }

    // Whether the newest frame copies into a store of the format read at open and shows c
    // at its centre.
    bool Shows(OpenedSource& o, Rgb c) {
        std::vector<BYTE> store = o.Store();
        if (platform.CopyNewestFrame(*o.frameBuffer, store.data(), store.size()) != 0) {
            return false;
        }
        const long long stride = 3LL * o.format.biWidth + o.format.biWidth % 4;
        const BYTE* px = &store[(o.format.biHeight / 2) * stride + 3 * (o.format.biWidth / 2)];
        auto near = [](int a, int b) { return a - b <= 3 && b - a <= 3; };
        return near(px[0], c.b) && near(px[1], c.g) && near(px[2], c.r);
    }

    // The running camera fails and is pulled out: from then on copies fail, so the caller's
    // picture keeps the last frame it copied.
    void FailAndUnplug(OpenedSource& o, const std::string& id) {
        FailFakeCamera(id);
        UnplugFakeCamera(id);
        PumpFor(std::chrono::milliseconds(300));
        EXPECT_TRUE(CopyFails(o)) << "a copy while the camera is away";
    }

    bool CopyFails(OpenedSource& o) {
        std::vector<BYTE> store = o.Store(0x5A);
        return platform.CopyNewestFrame(*o.frameBuffer, store.data(), store.size()) == -1 &&
               store == o.Store(0x5A);
    }

    GstCapturePlatform platform;
};

struct ComebackCase {
    const char* kind;
    Properties before, after;
    const char* nodeBefore;
    const char* nodeAfter;
};

void PrintTo(const ComebackCase& c, std::ostream* os) {
    *os << c.kind;
}

class ComebackTest : public ReconnectTest, public ::testing::WithParamInterface<ComebackCase> {};

TEST_P(ComebackTest, FailedCameraComesBackAndDeliversInTheFormatReadAtOpen) {
    const ComebackCase& c = GetParam();
    PlugFakeCamera({"cam", "Stage camera", c.nodeBefore, SolidCamera(RED, 96, 72), c.before});
    OpenedSource o = OpenCameraAt(c.nodeBefore);
    ASSERT_TRUE(o.stream);
    ASSERT_EQ(o.formatResult, 0);
    ASSERT_EQ(o.format.biWidth, 96);
    ASSERT_TRUE(PumpUntil([&] { return Shows(o, RED); }));

    ::testing::internal::CaptureStderr();
    FailAndUnplug(o, "cam");
    // Back under its new node, offering another size only: scaled to the size read at open.
    PlugFakeCamera({"back", "Stage camera", c.nodeAfter, SolidCamera(GREEN, 50, 38), c.after});
    EXPECT_TRUE(PumpUntil([&] { return Shows(o, GREEN); }, std::chrono::seconds(6)));
    // Said by the reconnector's thread once it hears of the first frame.
    PumpFor(std::chrono::milliseconds(500));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("\"Stage camera\" resumed"), std::string::npos) << said;
    EXPECT_EQ(platform.Stop(*o.graph), 0);
}

INSTANTIATE_TEST_SUITE_P(
    IdentityKinds, ComebackTest,
    ::testing::Values(
        // The serial follows the camera into another port.
        ComebackCase{"serial", STAGE_CAMERA,
                     // Seen again through another provider's names.
                     Properties{{"device.serial", "SN4711"},
                                {"device.vendor.id", "0x1d6b"},
                                {"device.product.id", "0x0102"},
                                {"device.bus_path", "pci-0000:00:14.0-usb-0:4:1.0"}},
                     "/dev/fake5", "/dev/fake9"},
        // Without a serial, the port names the camera.
        ComebackCase{"usbPath", Properties{{"ID_PATH", "pci-0000:00:14.0-usb-0:2:1.0"}},
                     Properties{{"ID_PATH", "pci-0000:00:14.0-usb-0:2:1.0"}}, "/dev/fake5",
                     "/dev/fake9"},
        // With nothing else, the node.
        ComebackCase{"node", Properties{}, Properties{}, "/dev/fake5", "/dev/fake5"}));

struct StrangerCase {
    const char* kind;
    Properties properties;
    const char* node;
};

void PrintTo(const StrangerCase& c, std::ostream* os) {
    *os << c.kind;
}

class StrangerTest : public ReconnectTest, public ::testing::WithParamInterface<StrangerCase> {};

TEST_P(StrangerTest, AnotherCameraIsNotTakenForTheLostOne) {
    PlugFakeCamera({"cam", "Stage camera", "/dev/fake5", SolidCamera(RED, 96, 72), STAGE_CAMERA});
    OpenedSource o = OpenCameraAt("/dev/fake5");
    ASSERT_TRUE(o.stream);
    ASSERT_TRUE(PumpUntil([&] { return Shows(o, RED); }));
    FailAndUnplug(o, "cam");

    const StrangerCase& c = GetParam();
    PlugFakeCamera({"stranger", "Stage camera", c.node, SolidCamera(GREEN, 96, 72), c.properties});
    // Past the first retry's pause: still nothing to copy.
    PumpFor(std::chrono::milliseconds(2500));
    EXPECT_TRUE(CopyFails(o));
    // The lost camera itself is still watched for.
    PlugFakeCamera({"back", "Stage camera", "/dev/fake7", SolidCamera(BLUE, 96, 72), STAGE_CAMERA});
    EXPECT_TRUE(PumpUntil([&] { return Shows(o, BLUE); }, std::chrono::seconds(6)));
}

INSTANTIATE_TEST_SUITE_P(
    Strangers, StrangerTest,
    ::testing::Values(StrangerCase{"sameModelOtherSerial",
                                   Properties{{"ID_SERIAL_SHORT", "SN4712"},
                                              {"ID_VENDOR_ID", "1d6b"},
                                              {"ID_MODEL_ID", "0102"},
                                              {"ID_PATH", "pci-0000:00:14.0-usb-0:3:1.0"}},
                                   "/dev/fake9"},
                      StrangerCase{"sameSerialOtherModel",
                                   Properties{{"ID_SERIAL_SHORT", "SN4711"},
                                              {"ID_VENDOR_ID", "046d"},
                                              {"ID_MODEL_ID", "0825"}},
                                   "/dev/fake9"},
                      StrangerCase{"samePortNoSerial",
                                   Properties{{"ID_PATH", "pci-0000:00:14.0-usb-0:3:1.0"}},
                                   "/dev/fake9"},
                      StrangerCase{"sameNodeNoSerial", Properties{}, "/dev/fake5"}));

TEST_F(ReconnectTest, ListingShowsEachCamerasNodeAndIdentity) {
    PlugFakeCamera({"a", "Stage camera", "/dev/fake5", SolidCamera(RED, 8, 6), STAGE_CAMERA});
    PlugFakeCamera({"b",
                    "Side camera",
                    "/dev/fake6",
                    SolidCamera(RED, 8, 6),
                    {{"ID_PATH", "pci-0000:00:14.0-usb-0:2:1.0"}}});
    std::vector<std::string> seen;
    std::unique_ptr<CaptureDeviceList> list = platform.ListDevices();
    ASSERT_TRUE(list);
    while (std::unique_ptr<CaptureMoniker> moniker = platform.NextDevice(*list)) {
        std::string node, identity;
        ASSERT_EQ(platform.ReadDeviceIdentity(*moniker, node, identity), 0);
        seen.push_back(node + " " + identity);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"/dev/fake0 /dev/fake0", "/dev/fake1 /dev/fake1",
                                              "/dev/fake5 id:1d6b:0102:SN4711",
                                              "/dev/fake6 usb:pci-0000:00:14.0-usb-0:2:1.0"}));
}

class NamedIdentityTest : public ReconnectTest,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(NamedIdentityTest, SourceNamedByIdentityOpensThatCamera) {
    // Two cameras of one model: only the serial (or the port) tells them apart.
    PlugFakeCamera({"other",
                    "Stage camera",
                    "/dev/fake4",
                    SolidCamera(GREEN, 32, 24),
                    {{"ID_SERIAL_SHORT", "SN4712"},
                     {"ID_VENDOR_ID", "1d6b"},
                     {"ID_MODEL_ID", "0102"},
                     {"ID_PATH", "pci-0000:00:14.0-usb-0:1:1.0"}}});
    PlugFakeCamera({"cam", "Stage camera", "/dev/fake5", SolidCamera(RED, 32, 24), STAGE_CAMERA});
    platform.SetSources(false, {GetParam()});
    OpenedSource o = OpenFirstDevice(platform);
    ASSERT_TRUE(o.stream);
    EXPECT_TRUE(PumpUntil([&] { return Shows(o, RED); }));
}

INSTANTIATE_TEST_SUITE_P(Texts, NamedIdentityTest,
                         ::testing::Values("id:SN4711", "id:1d6b:0102:SN4711",
                                           "usb:pci-0000:00:14.0-usb-0:3:1.0"));

TEST_F(ReconnectTest, ATickNeverWaitsForAReconnect) {
    PlugFakeCamera({"cam", "Stage camera", "/dev/fake5", SolidCamera(RED, 96, 72), STAGE_CAMERA});
    OpenedSource o = OpenCameraAt("/dev/fake5");
    ASSERT_TRUE(o.stream);
    ASSERT_TRUE(PumpUntil([&] { return Shows(o, RED); }));
    FailAndUnplug(o, "cam");
    FakeCameraInfo slow{"back", "Stage camera", "/dev/fake9", SolidCamera(GREEN, 96, 72),
                        STAGE_CAMERA};
    slow.openDelayMs = 600;
    PlugFakeCamera(slow);
    // Ticks as the dialog runs them, every 30 ms: the main context's messages, then a copy.
    auto longest = Clock::duration::zero();
    bool back = false;
    const auto end = Clock::now() + std::chrono::seconds(6);
    while (!back && Clock::now() < end) {
        const auto start = Clock::now();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        back = Shows(o, GREEN);
        longest = std::max(longest, Clock::now() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_TRUE(back);
    EXPECT_LT(longest, std::chrono::milliseconds(30)) << "a tick period";
}

}  // namespace
