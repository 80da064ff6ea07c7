// The camera path of the GStreamer platform, with cameras from a device provider of our own:
// listing through the device monitor (once per device node), the choice of frame size, and
// the JPEG decoder for a camera that offers the size only as JPEG.
#include "platform/capture/GstCapturePlatform.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GstTestSupport.h"

namespace {

// A camera whose element is a launch description.
struct FakeCamera {
    GstDevice parent;
    gchar* description;
};
struct FakeCameraClass {
    GstDeviceClass parent_class;
};

G_DEFINE_TYPE(FakeCamera, fake_camera, GST_TYPE_DEVICE)

GstElement* FakeCameraCreateElement(GstDevice* device, const gchar*) {
    auto* camera = reinterpret_cast<FakeCamera*>(device);
    return gst_parse_bin_from_description(camera->description, TRUE, nullptr);
}

void FakeCameraFinalize(GObject* object) {
    g_free(reinterpret_cast<FakeCamera*>(object)->description);
    G_OBJECT_CLASS(fake_camera_parent_class)->finalize(object);
}

void fake_camera_class_init(FakeCameraClass* klass) {
    GST_DEVICE_CLASS(klass)->create_element = FakeCameraCreateElement;
    G_OBJECT_CLASS(klass)->finalize = FakeCameraFinalize;
}

void fake_camera_init(FakeCamera*) {}

GstDevice* NewCamera(const char* name, const char* path, const char* description) {
    GstStructure* properties =
        gst_structure_new("fake", "device.path", G_TYPE_STRING, path, nullptr);
    GstCaps* caps = gst_caps_new_any();
    auto* camera = static_cast<FakeCamera*>(
        g_object_new(fake_camera_get_type(), "display-name", name, "device-class", "Video/Source",
                     "caps", caps, "properties", properties, nullptr));
    gst_caps_unref(caps);
    gst_structure_free(properties);
    camera->description = g_strdup(description);
    return GST_DEVICE(camera);
}

// Two cameras, the first shown twice as two providers would (same node).
struct FakeProvider {
    GstDeviceProvider parent;
};
struct FakeProviderClass {
    GstDeviceProviderClass parent_class;
};

G_DEFINE_TYPE(FakeProvider, fake_provider, GST_TYPE_DEVICE_PROVIDER)

// Offers 640 x 480 only as JPEG (and raw only far from it).
constexpr const char* JPEG_CAMERA =
    "videotestsrc is-live=true ! video/x-raw,format=I420,framerate=30/1 ! jpegenc ! "
    "capsfilter caps=\"image/jpeg,width=[16,1920],height=[16,1080]\"";
// Offers two fixed raw sizes, 1280 x 720 first; 800 x 600 is nearer to 640 x 480.
constexpr const char* RAW_CAMERA =
    "videotestsrc is-live=true ! capsfilter caps=\"video/x-raw,width=1280,height=720,"
    "framerate=30/1; video/x-raw,width=800,height=600,framerate=30/1\"";

// Offers VP8 only, which the stream behind a camera cannot decode.
constexpr const char* VP8_CAMERA = "videotestsrc is-live=true ! vp8enc";

GList* FakeProviderProbe(GstDeviceProvider*) {
    GList* devices = nullptr;
    devices = g_list_append(devices, NewCamera("Fake JPEG camera", "/dev/fake0", JPEG_CAMERA));
    devices = g_list_append(devices, NewCamera("Fake JPEG camera", "/dev/fake0", JPEG_CAMERA));
    devices = g_list_append(devices, NewCamera("Fake raw camera", "/dev/fake1", RAW_CAMERA));
    devices = g_list_append(devices, NewCamera("Fake VP8 camera", "/dev/fake2", VP8_CAMERA));
    return devices;
}

void fake_provider_class_init(FakeProviderClass* klass) {
    GST_DEVICE_PROVIDER_CLASS(klass)->probe = FakeProviderProbe;
    gst_device_provider_class_set_static_metadata(GST_DEVICE_PROVIDER_CLASS(klass), "Fake cameras",
                                                  "Video/Source", "Cameras for tests", "Velmora");
}

void fake_provider_init(FakeProvider*) {}

class FakeCameraTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(gst_device_provider_register(nullptr, "velmorafakecameras", GST_RANK_PRIMARY,
                                                 fake_provider_get_type()));
    }
    FakeCameraTest() { platform.Start(); }
    ~FakeCameraTest() override { platform.End(); }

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
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"Fake JPEG camera", "Fake raw camera", "Fake VP8 camera"}));
}

TEST_F(FakeCameraTest, CameraOfferingNeitherRawVideoNorJpegIsABindFailure) {
    std::unique_ptr<CaptureDeviceList> list = platform.ListDevices();
    ASSERT_TRUE(list);
    platform.NextDevice(*list);
    platform.NextDevice(*list);
    std::unique_ptr<CaptureMoniker> vp8 = platform.NextDevice(*list);
    ASSERT_TRUE(vp8);
    EXPECT_FALSE(platform.BindDevice(*vp8));
}

TEST_F(FakeCameraTest, CameraOfferingTheSizeAsJpegIsDecoded) {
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
