// SPDX-License-Identifier: GPL-2.0-or-later
// CVideoCapture on the GStreamer platform, with the sources the command line can give.
// GStreamer's leaks tracer runs in this executable, so a test can ask which GStreamer
// objects are still alive after the capture object is gone.
// The program's headers come before GLib's, which make TRUE and FALSE macros.
#include "ScriptedCaptureFixture.h"
#include "capture/CaptureSources.h"
#include "capture/VideoCapture.h"
#include "imaging/Resample.h"
#include "platform/ui/MessageBox.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Before GStreamer starts: the tracer is chosen once, at initialisation.
const bool TRACING_LEAKS = [] { return g_setenv("GST_TRACERS", "leaks", TRUE); }();

GstTracer* LeaksTracer() {
    GstTracer* found = nullptr;
    GList* tracers = gst_tracing_get_active_tracers();
    for (GList* l = tracers; l; l = l->next) {
        if (g_str_equal(G_OBJECT_TYPE_NAME(l->data), "GstLeaksTracer")) {
            found = GST_TRACER(l->data);
        }
    }
    g_list_free_full(tracers, gst_object_unref);
    return found;  // the tracing system keeps it
}

// Starts noting which GStreamer objects are made and destroyed.
void StartTrackingObjects() {
    g_signal_emit_by_name(LeaksTracer(), "activity-start-tracking");
}

// The type names of the objects made since tracking started that are still alive.
std::vector<std::string> ObjectsStillAlive() {
    GstStructure* checkpoint = nullptr;
    g_signal_emit_by_name(LeaksTracer(), "activity-get-checkpoint", &checkpoint);
    std::map<std::string, std::string> alive;  // address -> type
    auto each = [&](const char* field, auto&& action) {
        const GValue* list = gst_structure_get_value(checkpoint, field);
        for (guint i = 0; list && i < gst_value_list_get_size(list); ++i) {
            const GstStructure* s = gst_value_get_structure(gst_value_list_get_value(list, i));
            action(std::string(gst_structure_get_string(s, "address")),
                   std::string(gst_structure_get_string(s, "type-name")));
        }
    };
    each("objects-created-list",
         [&](const std::string& address, const std::string& type) { alive[address] = type; });
    each("objects-removed-list",
         [&](const std::string& address, const std::string&) { alive.erase(address); });
    gst_structure_free(checkpoint);
    std::vector<std::string> types;
    for (const auto& [address, type] : alive) {
        types.push_back(type);
    }
    return types;
}

void PumpFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

const std::string TEST_SOURCE =
    "videotestsrc is-live=true pattern=ball ! video/x-raw,width=321,height=241,framerate=30/1";

class GstVideoCaptureTest : public ::testing::Test {
protected:
    GstVideoCaptureTest() {
        m_previous = SetMessageBoxResponder([this](const MessageBoxRequest& request) {
            boxes.push_back({request.text, request.caption, request.type});
            return (request.type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
        });
    }
    ~GstVideoCaptureTest() override {
        SetCaptureSources(false, {});
        SetMessageBoxResponder(m_previous);
    }

    // Grabs until a frame arrives (at most 5 s).
    static int GrabWhenReady(CVideoCapture& capture, int index, CDib& image) {
        for (int i = 0; i < 500; ++i) {
            if (capture.GrabFrame(index, image) == 0) {
                return 0;
            }
            PumpFor(std::chrono::milliseconds(10));
        }
        return -1;
    }

    std::vector<ShownBox> boxes;

private:
    MessageBoxResponder m_previous;
};

TEST_F(GstVideoCaptureTest, DemoAndASourceOpenTogetherAndDeliverTheirOwnFormats) {
    ASSERT_TRUE(TRACING_LEAKS);
    SetCaptureSources(true, {TEST_SOURCE});
    CVideoCapture capture;
    ASSERT_EQ(capture.Open(2, 0), 2);
    EXPECT_EQ(boxes, (std::vector<ShownBox>{Question("Velmora demo"), Question(TEST_SOURCE)}));
    EXPECT_STREQ(capture.GetDevice(0).friendlyName, "Velmora demo");
    EXPECT_EQ(capture.GetWidth(0), 640);
    EXPECT_EQ(capture.GetHeight(0), 480);
    EXPECT_EQ(capture.GetWidth(1), 321);
    EXPECT_EQ(capture.GetSizeImage(1), 964 * 241);
    CDib demo, test;
    EXPECT_EQ(GrabWhenReady(capture, 0, demo), 0);
    EXPECT_EQ(GrabWhenReady(capture, 1, test), 0);
    EXPECT_EQ(demo.GetWidth(), 640);
    EXPECT_EQ(test.GetWidth(), 321);
}

// A frame lent in place holds, row for row, the pixels a copy of it holds: top row first, at
// the frame's own stride (an odd width, so that stride and DIB rows differ from 3 x width).
TEST_F(GstVideoCaptureTest, LentFrameHoldsTheCopiedPixels) {
    SetCaptureSources(false, {"videotestsrc is-live=true pattern=smpte ! "
                              "video/x-raw,width=321,height=241,framerate=30/1"});
    CVideoCapture capture;
    ASSERT_EQ(capture.Open(1, 0), 1);
    CDib copied;
    ASSERT_EQ(GrabWhenReady(capture, 0, copied), 0);
    struct Reader final : CFrameReader {
        void ReadFrame(const PictureRows& frame) override {
            ++calls;
            ASSERT_EQ(frame.GetWidth(), copied.GetWidth());
            ASSERT_EQ(frame.GetHeight(), copied.GetHeight());
            for (int i = 0; i < frame.GetHeight(); ++i) {
                ASSERT_EQ(std::memcmp(frame.GetRow(i), copied.GetRow(i), 3 * 321), 0) << i;
            }
        }
        explicit Reader(const CDib& c) : copied(c) {}
        const CDib& copied;
        int calls = 0;
    } reader(copied);
    EXPECT_EQ(capture.ReadFrame(0, reader), 0);
    EXPECT_EQ(reader.calls, 1);
}

// The first frame of a still source converted whole to BGR by videoconvert, as a DIB.
CDib ConvertedWhole(const std::string& source) {
    gst_init(nullptr, nullptr);
    const std::string description =
        source + " ! videoconvert ! video/x-raw,format=BGR ! appsink name=out";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    CDib image;
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return image;
    }
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(out));
    GstVideoInfo info;
    GstVideoFrame frame;
    if (sample && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        image.Create(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
        for (int i = 0; i < image.GetHeight(); ++i) {
            std::memcpy(image.GetRow(i),
                        static_cast<const BYTE*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                            i * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                        3 * static_cast<std::size_t>(image.GetWidth()));
        }
        gst_video_frame_unmap(&frame);
    }
    if (sample) {
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(out);
    gst_object_unref(pipeline);
    return image;
}

bool SameBytes(const CDib& a, const CDib& b) {
    return a.GetSizeImage() == b.GetSizeImage() &&
           std::memcmp(a.GetBits(), b.GetBits(), static_cast<std::size_t>(a.GetSizeImage())) == 0;
}

// A source's frames, copied whole (the background grab) and lent to a reader that scales them
// to 320x240 (the tick), give the bytes of the source's frame converted whole to BGR by
// videoconvert (and scaled): for the formats cameras send and the decoder of their compressed
// frames gives, kept in their format and converted only where the reader reads (odd sizes, so
// that chroma planes round up), and for 10-bit formats, which must be converted straight to BGR
// on the way, not through the nearest kept 8-bit format. Some widths are even: the bytes of
// the whole conversion itself change from run to run, as memory never written is read, at the
// last two pixels of a packed 4:2:2 frame of odd width (videoconvert) and in the chroma of a
// JPEG picture whose width is no multiple of 16 (jpegdec).
TEST_F(GstVideoCaptureTest, LentAndCopiedFramesEqualAWholeConversionToBgr) {
    const char* formats[] = {"video/x-raw,format=YUY2,width=642,height=481",
                             "video/x-raw,format=I420,width=1281,height=721",
                             "video/x-raw,format=NV12,width=643,height=479",
                             "video/x-raw,format=I420,width=640,height=481 ! jpegenc ! jpegdec",
                             "video/x-raw,format=Y444_10LE,width=643,height=481",
                             "video/x-raw,format=I420_10LE,width=641,height=479"};
    struct Reader final : CFrameReader {
        void ReadFrame(const PictureRows& frame) override {
            ++calls;
            ResizeBilinear(frame, scaled, 320, 240);
        }
        void PixelsRead(int width, int height, std::span<const BYTE>& r,
                        std::span<const BYTE>& c) override {
            ResizeSourceRows(width, height, 320, 240, rows);
            ResizeSourceColumns(width, height, 320, 240, columns);
            r = rows;
            c = columns;
        }
        std::vector<BYTE> rows, columns;
        CDib scaled;
        int calls = 0;
    };
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        const CDib whole =
            ConvertedWhole("videotestsrc num-buffers=1 pattern=colors ! " + std::string(format));
        ASSERT_GT(whole.GetWidth(), 0);
        SetCaptureSources(false,
                          {"videotestsrc is-live=true pattern=colors ! " + std::string(format)});
        CVideoCapture capture;
        ASSERT_EQ(capture.Open(1, 0), 1);
        CDib copied;
        ASSERT_EQ(GrabWhenReady(capture, 0, copied), 0);
        EXPECT_TRUE(SameBytes(copied, whole));
        CDib expected;
        ResizeBilinear(whole, expected, 320, 240);
        Reader reader;
        ASSERT_EQ(capture.ReadFrame(0, reader), 0);
        EXPECT_EQ(reader.calls, 1);
        EXPECT_TRUE(SameBytes(reader.scaled, expected));
    }
}

TEST_F(GstVideoCaptureTest, MissingDeviceNodeIsABindFailureAndTheNextIsOffered) {
    SetCaptureSources(false, {"/dev/video99", TEST_SOURCE});
    CVideoCapture capture;
    ASSERT_EQ(capture.Open(1, 0), 1);
    EXPECT_EQ(boxes, (std::vector<ShownBox>{Question("/dev/video99"), BIND_FAILED_BOX,
                                            Question(TEST_SOURCE)}));
    EXPECT_STREQ(capture.GetDevice(0).friendlyName, TEST_SOURCE.c_str());
}

TEST_F(GstVideoCaptureTest, PreviewWindowWhereADisplayAllowsOne) {
    SetCaptureSources(true, {});
    CVideoCapture capture;
    ASSERT_EQ(capture.Open(1, 1), 1);
    // Without a display the device goes on without a preview.
    EXPECT_EQ(capture.GetDevice(0).pRenderer != nullptr, g_getenv("DISPLAY") != nullptr);
    CDib image;
    EXPECT_EQ(GrabWhenReady(capture, 0, image), 0);
}

TEST_F(GstVideoCaptureTest, DestructionLeavesNoGstreamerObjectAlive) {
    ASSERT_TRUE(TRACING_LEAKS);
    SetCaptureSources(true, {TEST_SOURCE, "/dev/video99"});
    // The first round makes GStreamer's own per-process objects (element classes' pad
    // templates, display connections); from the second on, everything made must go again.
    for (int round = 0; round < 3; ++round) {
        if (round == 1) {
            ASSERT_TRUE(LeaksTracer());
            StartTrackingObjects();
        }
        CVideoCapture capture;
        ASSERT_EQ(capture.Open(3, 1), 2);
        CDib image;
        EXPECT_EQ(GrabWhenReady(capture, 1, image), 0);
    }
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(ObjectsStillAlive(), std::vector<std::string>{});
}

}  // namespace
