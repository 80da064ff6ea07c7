// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/GstCapturePlatform.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "GstTestSupport.h"

namespace {

class GstPlatformTest : public ::testing::Test {
protected:
    GstPlatformTest() { platform.Start(); }
    // Runs after the test body has returned, so the sources and graphs held in its locals are
    // released before the platform ends.
    ~GstPlatformTest() override { platform.End(); }

    GstCapturePlatform platform;
};

// Made before the demo's first frame, so exit destroys it after any static object the frame
// made, and takes its time: several frames are drawn meanwhile.
struct SlowToDestroy {
    ~SlowToDestroy() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
};

// The scene belongs to the stream that draws it. An exit while the demo streams (Qt's exit when
// the display goes away) destroys static objects under the running streaming thread, and the
// scene must not be one of them: in the sanitizer build a frame drawn from a destroyed scene is
// a use after free, reported with status 1.
TEST_F(GstPlatformTest, AnExitWhileTheDemoStreamsLeavesItsSceneInPlace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platform.SetSources(true, {});
    EXPECT_EXIT(
        {
            static SlowToDestroy slow;
            OpenedSource o = OpenFirstDevice(platform);
            std::vector<BYTE> frame = o.Store();
            std::exit(o.formatResult == 0 && WaitForFrame(platform, o, frame) ? 0 : 9);
        },
        ::testing::ExitedWithCode(0), "");
}

struct QuadrantCase {
    int width, height;
};

// GoogleTest finds this through argument-dependent lookup, so a failing case is reported as
// 321x241 and not as the bytes of the struct.
void PrintTo(const QuadrantCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height;
}

class QuadrantTest : public GstPlatformTest, public ::testing::WithParamInterface<QuadrantCase> {};

TEST_P(QuadrantTest, FrameArrivesBottomUpWithChannelsInPlace) {
    const int width = GetParam().width, height = GetParam().height;
    platform.SetSources(false, {QuadrantSource(width, height)});
    OpenedSource o = OpenFirstDevice(platform);
    ASSERT_TRUE(o.source);
    ASSERT_EQ(o.formatResult, 0);
    // DIB rows are padded to a multiple of four bytes. As 3w + w is 4w, the filler needed after 3w
    // bytes is just w % 4: width 321 gives 963 + 1 = 964, and width 6 gives 18 + 2 = 20, so a 6 x
    // 5 image takes 100 bytes.
    const long long strideBytes = 3LL * width + width % 4;
    EXPECT_EQ(o.format.biSize, 40U);
    EXPECT_EQ(o.format.biWidth, width);
    EXPECT_EQ(o.format.biHeight, height);
    EXPECT_EQ(o.format.biPlanes, 1);
    EXPECT_EQ(o.format.biBitCount, 24);
    EXPECT_EQ(o.format.biCompression, BI_RGB);
    EXPECT_EQ(o.format.biSizeImage, strideBytes * height);

    std::vector<BYTE> store = o.Store();
    ASSERT_TRUE(WaitForFrame(platform, o, store));
    // Picture coordinates (x, y) from the top-left; the store's first row is the bottom one.
    auto pixel = [&](int x, int y) { return &store[(height - 1 - y) * strideBytes + 3 * x]; };
    // Rounded down as in QuadrantSource, so at 321 x 241 the left column is 160 wide, the top row
    // 120 high, and the odd column and row belong to the right and bottom quadrants.
    const int left = width / 2, top = height / 2;
    // Each quadrant is probed at two opposite corners, so that a picture shifted by one pixel
    // shows a neighbour's colour at a seam. At 6 x 5, where left is 3 and top is 2, quadrant 0 is
    // read at (0, 0) and (2, 1), and quadrant 3 at (3, 2) and (5, 4).
    const struct {
        int x, y, quadrant;
    } probes[] = {
        {0, 0, 0},   {left - 1, top - 1, 0},    {left, 0, 1},   {width - 1, top - 1, 1},
        {0, top, 2}, {left - 1, height - 1, 2}, {left, top, 3}, {width - 1, height - 1, 3}};
    for (const auto& p : probes) {
        const BYTE* px = pixel(p.x, p.y);
        const Rgb c = QUADRANT_COLOURS[p.quadrant];
        EXPECT_EQ(px[0], c.b) << "blue at " << p.x << "," << p.y;
        EXPECT_EQ(px[1], c.g) << "green at " << p.x << "," << p.y;
        EXPECT_EQ(px[2], c.r) << "red at " << p.x << "," << p.y;
    }
    // Filler bytes at the end of each row are zero.
    for (int row = 0; row < height; ++row) {
        for (long long i = 3LL * width; i < strideBytes; ++i) {
            ASSERT_EQ(store[row * strideBytes + i], 0) << "row " << row;
        }
    }
    // A store one byte short is refused and left untouched.
    std::vector<BYTE> small(store.size() - 1, 0x5A);
    EXPECT_EQ(platform.CopyNewestFrame(*o.frameBuffer, small.data(), small.size()), -1);
    // A copy that wrote the rows that fit before giving up would show against the 0x5A fill.
    EXPECT_EQ(small, std::vector<BYTE>(store.size() - 1, 0x5A));
    EXPECT_EQ(platform.Stop(*o.graph), 0);
}

// The widths give zero, one and two filler bytes in turn, and the last two sizes have an odd
// height, so the split between top and bottom is uneven.
INSTANTIATE_TEST_SUITE_P(Sizes, QuadrantTest,
                         ::testing::Values(QuadrantCase{320, 240}, QuadrantCase{321, 241},
                                           QuadrantCase{6, 5}));

TEST_F(GstPlatformTest, DemoDeliversTheMovingSceneAt640x480) {
    platform.SetSources(true, {});
    std::unique_ptr<CaptureDeviceList> list = platform.ListDevices();
    ASSERT_TRUE(list);
    std::unique_ptr<CaptureMoniker> moniker = platform.NextDevice(*list);
    std::string name;
    ASSERT_EQ(platform.ReadDeviceName(*moniker, name), 0);
    EXPECT_EQ(name, "Velmora demo");
    // The demo is the only device: a null moniker follows it at once.
    EXPECT_FALSE(platform.NextDevice(*list));

    OpenedSource o = OpenFirstDevice(platform);
    ASSERT_EQ(o.formatResult, 0);
    EXPECT_EQ(o.format.biWidth, 640);
    EXPECT_EQ(o.format.biHeight, 480);
    std::vector<BYTE> first = o.Store();
    ASSERT_TRUE(WaitForFrame(platform, o, first));
    std::vector<BYTE> later = o.Store();
    // Pumped and not just slept, so the main context keeps being served while the scene moves on.
    PumpFor(std::chrono::milliseconds(200));
    ASSERT_EQ(platform.CopyNewestFrame(*o.frameBuffer, later.data(), later.size()), 0);
    EXPECT_NE(first, later);
    // The scene is drawn, not the test source's black.
    long long sum = 0;
    for (BYTE b : later) {
        sum += b;
    }
    // The mean over 640 * 3 * 480 = 921,600 channel bytes; an all-zero picture would give 0.
    EXPECT_GT(sum / static_cast<long long>(later.size()), 40);
}

// A short MJPEG-in-AVI clip made here, played as a source by path and by URI.
class FileSourceTest : public GstPlatformTest, public ::testing::WithParamInterface<bool> {
protected:
    // Encodes twenty frames at twenty a second, which makes one second of video, and returns when
    // the pipeline has ended, failed or run for ten seconds. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value. The caller removes the file.
    static std::string MakeClip() {
        // One clip per process: ctest runs the cases of this test side by side.
        const std::string path =
            ::testing::TempDir() + "velmora-clip-" + std::to_string(::getpid()) + ".avi";
        GErrorPtrForTest error;
        GstElement* pipeline = gst_parse_launch(
            ("videotestsrc num-buffers=20 pattern=ball ! video/x-raw,width=160,height=120,"
             "framerate=20/1 ! jpegenc ! avimux ! filesink location=" +
             path)
                .c_str(),
            &error.p);
        EXPECT_TRUE(pipeline) << (error.p ? error.p->message : "");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        // End of stream is posted once the file sink has received it, and by then avimux has
        // written its index, so the clip can be played. A timeout gives null, hence the tests of
        // done below.
        GstMessage* done = gst_bus_timed_pop_filtered(
            bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        EXPECT_TRUE(done && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS);
        if (done) {
            gst_message_unref(done);
        }
        gst_object_unref(bus);
        // An element has to be back in the NULL state before its last reference is dropped; this
        // also closes the file.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return path;
    }

    // Holds the error until MakeClip returns, so its message can still be printed in the
    // expectation. g_clear_error accepts an error that was never set.
    struct GErrorPtrForTest {
        GError* p = nullptr;
        ~GErrorPtrForTest() { g_clear_error(&p); }
    };
};

TEST_P(FileSourceTest, VideoFilePlaysAsSource) {
    const std::string path = MakeClip();
    std::string source = path;
    // With false the plain path is used, with true its file URI. The URI is allocated by
    // GStreamer, so it is copied into source before being freed.
    if (GetParam()) {
        gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
        source = uri;
        g_free(uri);
    }
    platform.SetSources(false, {source});
    OpenedSource o = OpenFirstDevice(platform);
    ASSERT_TRUE(o.source);
    ASSERT_EQ(o.formatResult, 0);
    EXPECT_EQ(o.format.biWidth, 160);
    EXPECT_EQ(o.format.biHeight, 120);
    std::vector<BYTE> store = o.Store();
    EXPECT_TRUE(WaitForFrame(platform, o, store));
    // The clip lasts a second: after its end the last frame stays.
    PumpFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(platform.CopyNewestFrame(*o.frameBuffer, store.data(), store.size()), 0);
    EXPECT_EQ(platform.Stop(*o.graph), 0);
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(ByPathAndUri, FileSourceTest, ::testing::Bool());

class BindFailureTest : public GstPlatformTest,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(BindFailureTest, SourceThatCannotBeOpenedIsABindFailure) {
    platform.SetSources(false, {GetParam()});
    std::unique_ptr<CaptureDeviceList> list = platform.ListDevices();
    ASSERT_TRUE(list);
    std::unique_ptr<CaptureMoniker> moniker = platform.NextDevice(*list);
    // Listing does not depend on the source being usable: even a name that cannot work gets a
    // moniker, and the failure shows only as a null source from BindDevice.
    ASSERT_TRUE(moniker);
    EXPECT_FALSE(platform.BindDevice(*moniker));
}

// The description ending in fakesink parses, but its only output is already linked to the sink,
// which leaves no free pad to take pictures from.
INSTANTIATE_TEST_SUITE_P(Sources, BindFailureTest,
                         ::testing::Values("/dev/video99", "/nonexistent/clip.avi",
                                           "file:///nonexistent/clip.avi",
                                           "no-such-element-anywhere", "videotestsrc ! fakesink",
                                           // Outputs that no converter makes raw video of.
                                           "videotestsrc ! vp8enc", "audiotestsrc"));

struct MidRunCase {
    const char* property;  // of the identity that ends the stream
    const char* said;      // what the line on standard error says happened
};

// The property alone tells the two cases apart.
void PrintTo(const MidRunCase& c, std::ostream* os) {
    *os << c.property;
}

class MidRunFailureTest : public GstPlatformTest,
                          public ::testing::WithParamInterface<MidRunCase> {};

TEST_P(MidRunFailureTest, DeviceFreezesOnItsLastFrameAndOneLineSaysWhy) {
    // The parameter completes the description to "identity error-after=6" or "identity
    // eos-after=6", so both cases share one picture and differ only in how the stream ends. The
    // ball moves, so a stream that was still running would give differing frames.
    const std::string source = std::string(
                                   "videotestsrc is-live=true pattern=ball ! "
                                   "video/x-raw,width=64,height=48,framerate=30/1 ! "
                                   "identity ") +
                               GetParam().property + "=6";
    platform.SetSources(false, {source});
    ::testing::internal::CaptureStderr();
    OpenedSource o = OpenFirstDevice(platform);
    ASSERT_EQ(o.formatResult, 0);
    std::vector<BYTE> frozen = o.Store();
    ASSERT_TRUE(WaitForFrame(platform, o, frozen));
    // Six frames take 0.2 s; then the stream is over and its bus messages are handled.
    PumpFor(std::chrono::milliseconds(800));
    // Overwrites the frame that was only waited for above: this copy is taken after the end and is
    // the one to compare with.
    ASSERT_EQ(platform.CopyNewestFrame(*o.frameBuffer, frozen.data(), frozen.size()), 0);
    PumpFor(std::chrono::milliseconds(300));
    // Filled with 0 where the other store began as 0xAA, so bytes left unwritten by both copies
    // would differ.
    std::vector<BYTE> again = o.Store(0);
    ASSERT_EQ(platform.CopyNewestFrame(*o.frameBuffer, again.data(), again.size()), 0);
    EXPECT_EQ(again, frozen);
    EXPECT_EQ(platform.Stop(*o.graph), 0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Compared as a whole, so a second message or any other output on standard error during the
    // run fails too.
    EXPECT_EQ(said, "velmora: capture from \"" + source + "\" " + GetParam().said + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    ErrorAndEndOfStream, MidRunFailureTest,
    ::testing::Values(MidRunCase{"error-after", "stopped: Failed after iterations as requested."},
                      MidRunCase{"eos-after", "ended: end of stream"}));

// The centre pixel of a frame in the store (blue, green, red).
std::vector<int> CentrePixel(const OpenedSource& o, const std::vector<BYTE>& store) {
    // The store must hold a whole frame of the connected format, and the row is counted from the
    // bottom. For 66 x 50 the stride is 198 + 2 = 200, so the pixel starts at byte 25 * 200 + 3 *
    // 33 = 5099.
    const long long width = o.format.biWidth, height = o.format.biHeight;
    const BYTE* p = &store[(height / 2) * (3 * width + width % 4) + 3 * (width / 2)];
    return {p[0], p[1], p[2]};
}

TEST_F(GstPlatformTest, StreamThatChangesSizeIsScaledToTheConnectedSize) {
    // Half a second of 66 x 50, then a red picture of 30 x 22.
    platform.SetSources(false, {"videotestsrc num-buffers=15 pattern=ball ! "
                                "video/x-raw,width=66,height=50,framerate=30/1 ! c. "
                                "videotestsrc pattern=solid-color foreground-color=0xFFE00000 ! "
                                "video/x-raw,width=30,height=22,framerate=30/1 ! c. "
                                "concat name=c"});
    OpenedSource o = OpenFirstDevice(platform);
    ASSERT_EQ(o.formatResult, 0);
    EXPECT_EQ(o.format.biWidth, 66);
    EXPECT_EQ(o.format.biHeight, 50);
    std::vector<BYTE> store = o.Store();
    // Early copies succeed with the first picture, so the wait is for the colour and not just for
    // a frame. The foreground colour is ARGB, which puts 0xE0 in the red byte, third in the store.
    // The store keeps its size, as the second picture is scaled to 66 x 50.
    EXPECT_TRUE(PumpUntil([&] {
        return platform.CopyNewestFrame(*o.frameBuffer, store.data(), store.size()) == 0 &&
               CentrePixel(o, store) == std::vector<int>{0, 0, 0xE0};
    })) << "the second picture never came";
    EXPECT_EQ(platform.Stop(*o.graph), 0);
}

// A stream that changes its format and its size on the way: YUY2 at the connected size, then
// a red 10-bit picture of another size (a format converted to BGR on the way, so lent in
// place), then a green I420 one of a third size (kept as it comes again, so converted for the
// reader). The frames keep coming at the connected size, copied and lent alike, whatever their
// format.
TEST_F(GstPlatformTest, StreamThatChangesFormatAndSizeIsStillCopiedAndLent) {
    platform.SetSources(false, {"videotestsrc num-buffers=15 pattern=ball ! "
                                "video/x-raw,format=YUY2,width=66,height=50,framerate=30/1 ! c. "
                                "videotestsrc num-buffers=30 pattern=solid-color "
                                "foreground-color=0xFFE00000 ! "
                                "video/x-raw,format=Y444_10LE,width=31,height=23,framerate=30/1 "
                                "! c. "
                                "videotestsrc pattern=solid-color foreground-color=0xFF00E000 ! "
                                "video/x-raw,format=I420,width=37,height=29,framerate=30/1 ! c. "
                                "concat name=c"});
    OpenedSource o = OpenFirstDevice(platform);
    ASSERT_EQ(o.formatResult, 0);
    EXPECT_EQ(o.format.biWidth, 66);
    EXPECT_EQ(o.format.biHeight, 50);
    struct Reader final : CaptureFrameReader {
        void ReadFrame(const BYTE* pTopRow, std::ptrdiff_t strideBytes, int w, int h) override {
            Note(pTopRow + h / 2 * strideBytes + 3 * (w / 2), w, h);
            inPlace = true;
        }
        void ReadConvertedFrame(const BYTE* const* pRows, int w, int h) override {
            Note(pRows[h / 2] + 3 * (w / 2), w, h);
            inPlace = false;
        }
        void Note(const BYTE* p, int w, int h) {
            centre = {p[0], p[1], p[2]};
            width = w;
            height = h;
        }
        std::vector<int> centre;
        int width = 0, height = 0;
        bool inPlace = false;
    };
    std::vector<BYTE> store = o.Store();
    const struct {
        const char* name;
        std::vector<int> bgr;
        bool inPlace;
    } pictures[] = {{"red 10-bit", {0, 0, 0xE0}, true}, {"green I420", {0, 0xE0, 0}, false}};
    const auto near = [](const std::vector<int>& a, const std::vector<int>& b) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (a.size() != 3 || std::abs(a[i] - b[i]) > 40) {
                return false;
            }
        }
        return true;
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.name);
        Reader reader;
        EXPECT_TRUE(PumpUntil([&] {
            return platform.CopyNewestFrame(*o.frameBuffer, store.data(), store.size()) == 0 &&
                   near(CentrePixel(o, store), picture.bgr) &&
                   platform.ReadNewestFrame(*o.frameBuffer, reader) == 0 &&
                   near(reader.centre, picture.bgr);
        })) << "the picture never came";
        EXPECT_EQ(reader.width, 66);
        EXPECT_EQ(reader.height, 50);
        EXPECT_EQ(reader.inPlace, picture.inPlace);
    }
    EXPECT_EQ(platform.Stop(*o.graph), 0);
}

TEST_F(GstPlatformTest, StreamSilentThroughTheWaitGets640x480AndIsScaledToIt) {
    // Live, and decoded on the way, like a network stream; no frame leaves the queue, and so
    // the decoder tells no format, until the queue holds four seconds.
    platform.SetSources(false, {"videotestsrc is-live=true pattern=solid-color "
                                "foreground-color=0xFF20C040 ! video/x-raw,width=48,height=36,"
                                "framerate=30/1 ! jpegenc ! queue max-size-time=0 "
                                "max-size-buffers=0 max-size-bytes=0 "
                                "min-threshold-time=4000000000 ! jpegdec"});
    OpenedSource o = OpenFirstDevice(platform);
    ASSERT_EQ(o.formatResult, 0);
    // No format was known by the end of the wait, so the connected size is 640 x 480 and not the
    // 48 x 36 of the source. The later frames have to fit it.
    EXPECT_EQ(o.format.biWidth, 640);
    EXPECT_EQ(o.format.biHeight, 480);
    EXPECT_EQ(o.format.biSizeImage, 640U * 3 * 480);
    std::vector<BYTE> store = o.Store();
    // Eight seconds and not the default five, since the queue alone holds the first frame back for
    // four.
    ASSERT_TRUE(PumpUntil(
        [&] { return platform.CopyNewestFrame(*o.frameBuffer, store.data(), store.size()) == 0; },
        std::chrono::seconds(8)));
    // The colour, but for what JPEG makes of it.
    const std::vector<int> centre = CentrePixel(o, store);
    // The source colour 0xFF20C040 is ARGB, so in the store's order of blue, green, red it reads
    // 0x40, 0xC0, 0x20.
    const int expected[3] = {0x40, 0xC0, 0x20};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(centre[i], expected[i], 20) << "channel " << i;
    }
    EXPECT_EQ(platform.Stop(*o.graph), 0);
}

TEST_F(GstPlatformTest, WithoutCamerasTheListIsEmpty) {
    for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
        // rfind with position 0 matches only at the start of the name, so video0 counts as a
        // camera node and a name with "video" further in does not.
        if (entry.path().filename().string().rfind("video", 0) == 0) {
            GTEST_SKIP() << "this machine has a camera node";
        }
    }
    // Having no device is told by a null list, not by a list without entries.
    EXPECT_FALSE(platform.ListDevices());
}

TEST_F(GstPlatformTest, FormatIsReadWithoutWaitingForAFirstFrame) {
    // A live source that settles its format but holds back frames until running.
    platform.SetSources(false, {"videotestsrc is-live=true ! video/x-raw,width=32,height=24"});
    const auto start = std::chrono::steady_clock::now();
    // Connected but not run: the format has to come from the negotiated caps, with no frame
    // delivered yet.
    OpenedSource o = OpenFirstDevice(platform, false);
    // The limit covers listing, binding and connecting as well as the read, so a long wait for a
    // frame in any of them would break it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(o.formatResult, 0);
    EXPECT_EQ(o.format.biWidth, 32);
    std::vector<BYTE> store = o.Store();
    // No frame has arrived while the graph is not running, so the copy is refused; the same store
    // is filled once Run has been called.
    EXPECT_EQ(platform.CopyNewestFrame(*o.frameBuffer, store.data(), store.size()), -1);
    platform.Run(*o.graph);
    EXPECT_TRUE(WaitForFrame(platform, o, store));
}

TEST_F(GstPlatformTest, LiveSourceDecodedOnTheWayGetsItsFormatFromItsFirstFrames) {
    // Like a network camera: live, and its size known only once a frame is decoded.
    platform.SetSources(false, {"videotestsrc is-live=true ! video/x-raw,width=48,height=36,"
                                "framerate=30/1 ! jpegenc ! jpegdec"});
    OpenedSource o = OpenFirstDevice(platform);
    ASSERT_EQ(o.formatResult, 0);
    // The frames come within the wait here, so the real size is reported and not 640 x 480.
    EXPECT_EQ(o.format.biWidth, 48);
    EXPECT_EQ(o.format.biHeight, 36);
    std::vector<BYTE> store = o.Store();
    EXPECT_TRUE(WaitForFrame(platform, o, store));
}

}  // namespace
