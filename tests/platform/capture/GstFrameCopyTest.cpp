// SPDX-License-Identifier: GPL-2.0-or-later
// The copy of a frame into the DIB layout and the choice of a camera's frame size, on
// hand-made samples and caps.
#include "platform/capture/GstFrameSlot.h"
#include "platform/capture/GstSourceFactory.h"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

class GstFrameCopyTest : public ::testing::Test {
protected:
    // Caps, buffers and samples need an initialised GStreamer. Each suite derived from this
    // fixture runs this again, which is fine because repeated gst_init calls do nothing.
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// A width x height BGR sample whose rows lie strideBytes apart (given by video meta), pixel
// (x, y) holding (x, y, 100 + x + y) and the row padding 0xCC.
GstSamplePtr MakeSample(int width, int height, int strideBytes, const char* format = "BGR") {
    const gsize sizeBytes = static_cast<gsize>(strideBytes) * height;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, sizeBytes, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    for (int y = 0; y < height; ++y) {
        // The whole row is painted first and the pixels are written over it, so just the bytes
        // past 3 * width keep 0xCC. strideBytes must be at least 3 * width, or the last row would
        // run past the buffer.
        for (int i = 0; i < strideBytes; ++i) {
            map.data[y * strideBytes + i] = 0xCC;
        }
        for (int x = 0; x < width; ++x) {
            BYTE* p = map.data + y * strideBytes + 3 * x;
            // Each channel follows its own rule, so swapped channels, rows or columns show: pixel
            // (4, 2) holds 4, 2, 106.
            p[0] = static_cast<BYTE>(x);
            p[1] = static_cast<BYTE>(y);
            p[2] = static_cast<BYTE>(100 + x + y);
        }
    }
    gst_buffer_unmap(buffer, &map);
    gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
    gint strides[GST_VIDEO_MAX_PLANES] = {strideBytes};
    // The meta carries the stride, which caps cannot express. Without it a reader would assume
    // GStreamer's default for BGR, 3 * width rounded up to four, which is 16 for width 5 and wrong
    // for rows of 15 or 64 bytes. The meta says BGR whatever format is passed; that argument goes
    // into the caps alone.
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_BGR, width,
                                   height, 1, offsets, strides);
    GstCapsPtr caps = GstCapsPtr::Adopt(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                                            format, "width", G_TYPE_INT, width,
                                                            "height", G_TYPE_INT, height, nullptr));
    GstSamplePtr sample = GstSamplePtr::Adopt(gst_sample_new(buffer, caps.get(), nullptr, nullptr));
    // The sample holds a reference of its own, so the one from the allocation is given up here.
    gst_buffer_unref(buffer);
    return sample;
}

// The stride here is that of the source frame; the DIB stride is worked out from the width in the
// test.
struct StrideCase {
    int width, height, sourceStrideBytes;
};

class CopyTest : public GstFrameCopyTest, public ::testing::WithParamInterface<StrideCase> {};

TEST_P(CopyTest, RowsAreFlippedFromTheFramesOwnStrideAndFillerZeroed) {
    const auto [width, height, sourceStrideBytes] = GetParam();
    GstSamplePtr sample = MakeSample(width, height, sourceStrideBytes);
    // Width 5 gives 15 + 1 = 16 bytes, width 4 gives 12 with no filler.
    const int dibStrideBytes = 3 * width + width % 4;
    // The store starts as 0xAA and the source padding is 0xCC, so a filler byte of 0 must have
    // been written by the copy, neither left alone nor carried over from the source.
    std::vector<BYTE> dib(static_cast<std::size_t>(dibStrideBytes) * height, 0xAA);
    ASSERT_EQ(CopySampleToDib(sample.get(), nullptr, dib.data(), dib.size()), 0);
    for (int y = 0; y < height; ++y) {
        // Source row y is found at height - 1 - y: with three rows of 16 bytes, the top row starts
        // at byte 32.
        const BYTE* row = &dib[static_cast<std::size_t>(height - 1 - y) * dibStrideBytes];
        for (int x = 0; x < width; ++x) {
            ASSERT_EQ(row[3 * x], x);
            ASSERT_EQ(row[3 * x + 1], y);
            ASSERT_EQ(row[3 * x + 2], 100 + x + y);
        }
        for (int i = 3 * width; i < dibStrideBytes; ++i) {
            ASSERT_EQ(row[i], 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Strides, CopyTest,
                         ::testing::Values(StrideCase{5, 3, 16},    // DIB stride
                                           StrideCase{5, 3, 15},    // tight rows
                                           StrideCase{5, 3, 64},    // padded rows
                                           StrideCase{4, 2, 12}));  // no filler

// Only the rows asked for are written (flipped as ever); the others keep their bytes, and rows
// beyond a short list are written.
TEST_F(GstFrameCopyTest, RowsNotWantedKeepTheirBytes) {
    GstSamplePtr sample = MakeSample(5, 4, 16);
    const BYTE wanted[] = {1, 0, 1};  // top-down rows 0 and 2, and row 3 beyond the list
    std::vector<BYTE> dib(4 * 16, 0x5A);
    ASSERT_EQ(CopySampleToDib(sample.get(), nullptr, dib.data(), dib.size(), wanted), 0);
    for (int y = 0; y < 4; ++y) {
        const BYTE* row = &dib[static_cast<std::size_t>(3 - y) * 16];
        SCOPED_TRACE(y);
        // Row 1 is the one marked 0. It lies in store row 2, bytes 32 to 47, and must keep its
        // fill, filler byte included.
        if (y == 1) {
            EXPECT_EQ(std::vector<BYTE>(row, row + 16), std::vector<BYTE>(16, 0x5A));
        } else {
            // The last pixel's green byte holds the row number and byte 15 is the filler, so both
            // ends of the written row are covered.
            EXPECT_EQ(row[3 * 4 + 1], y);
            EXPECT_EQ(row[15], 0);
        }
    }
}

// A lent frame is the sample's own memory: top row first, at the frame's stride; a sample of
// another format or size is never lent.
TEST_F(GstFrameCopyTest, LentFramesAreTheSamplesRowsInPlace) {
    struct Reader final : CaptureFrameReader {
        void ReadFrame(const BYTE* pTopRow, std::ptrdiff_t strideBytes, int width,
                       int height) override {
            ++calls;
            ASSERT_EQ(width, 5);
            ASSERT_EQ(height, 3);
            ASSERT_EQ(strideBytes, 64);
            for (int y = 0; y < height; ++y) {
                const BYTE* row = pTopRow + y * strideBytes;
                EXPECT_EQ(row[3 * 4], 4);
                EXPECT_EQ(row[3 * 4 + 1], y);
                EXPECT_EQ(row[3 * 4 + 2], 100 + 4 + y);
            }
        }
        void ReadConvertedFrame(const BYTE* const*, int, int) override {
            ADD_FAILURE() << "a BGR frame is lent in place";
        }
        int calls = 0;
    } reader;
    GstSamplePtr sample = MakeSample(5, 3, 64);
    ASSERT_EQ(ReadSampleInPlace(sample.get(), nullptr, reader), 0);
    EXPECT_EQ(reader.calls, 1);

    GstVideoInfo otherSize;
    gst_video_info_set_format(&otherSize, GST_VIDEO_FORMAT_BGR, 5, 4);
    GstSamplePtr rgb = MakeSample(5, 3, 16, "RGB16");
    EXPECT_EQ(ReadSampleInPlace(sample.get(), &otherSize, reader), -1);
    EXPECT_EQ(ReadSampleInPlace(rgb.get(), nullptr, reader), -1);
    EXPECT_EQ(reader.calls, 1);
}

// A layout kept across samples follows their caps: each sample is read with its own size and
// format, whichever caps came before it.
TEST_F(GstFrameCopyTest, KeptLayoutFollowsEachSamplesCaps) {
    struct Reader final : CaptureFrameReader {
        void ReadFrame(const BYTE* pTopRow, std::ptrdiff_t strideBytes, int w, int h) override {
            width = w;
            height = h;
            lastRowMiddle = pTopRow[(h - 1) * strideBytes + 1];
        }
        void ReadConvertedFrame(const BYTE* const*, int, int) override {
            ADD_FAILURE() << "a BGR frame is lent in place";
        }
        int width = 0, height = 0, lastRowMiddle = -1;
    };
    SampleLayout layout;
    const GstSamplePtr small = MakeSample(5, 3, 16);
    const GstSamplePtr large = MakeSample(7, 4, 24);
    const GstSamplePtr rgb = MakeSample(7, 4, 24, "RGB16");
    const struct {
        GstSample* sample;
        int result, width, height;
    } cases[] = {{small.get(), 0, 5, 3}, {large.get(), 0, 7, 4}, {rgb.get(), -1, 0, 0},
                 {small.get(), 0, 5, 3}, {small.get(), 0, 5, 3}, {large.get(), 0, 7, 4}};
    int step = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(step++);
        Reader reader;
        EXPECT_EQ(ReadSampleInPlace(c.sample, nullptr, reader, &layout), c.result);
        EXPECT_EQ(reader.width, c.width);
        EXPECT_EQ(reader.height, c.height);
        EXPECT_EQ(reader.lastRowMiddle, c.result == 0 ? c.height - 1 : -1);
        std::vector<BYTE> dib(static_cast<std::size_t>(24) * 4, 0xAA);
        EXPECT_EQ(CopySampleToDib(c.sample, nullptr, dib.data(), dib.size(), {}, &layout),
                  c.result);
    }
}

// The size of the next sample the appsink gives within a second, or 0 x 0 without one.
std::pair<int, int> NextSampleSize(GstAppSink* appsink) {
    GstSamplePtr sample = GstSamplePtr::Adopt(gst_app_sink_try_pull_sample(appsink, GST_SECOND));
    GstVideoInfo info;
    if (!sample || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()))) {
        return {0, 0};
    }
    return {GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)};
}

// A size fixed while the stream has already settled on its own (its caps on the way while a
// starved format wait ended) is taken by the stream: it settles again, and its frames come
// scaled to the fixed size instead of being refused until the stream stops.
TEST_F(GstFrameCopyTest, FixedFrameSizeIsTakenByAStreamAlreadySettledOnAnother) {
    GstElementPtr pipeline = GstElementPtr::Adopt(gst_parse_launch(
        "videotestsrc is-live=true ! video/x-raw,width=66,height=50,framerate=30/1 ! "
        "videoconvert ! videoscale ! appsink name=sink caps=video/x-raw,format=BGR "
        "max-buffers=1 drop=true sync=false",
        nullptr));
    ASSERT_TRUE(pipeline);
    GstElementPtr sink = GstElementPtr::Adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    GstAppSink* appsink = GST_APP_SINK(sink.get());
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    ASSERT_EQ(NextSampleSize(appsink), std::make_pair(66, 50));

    FixFrameSize(appsink, 31, 23);
    // A frame already on its way may keep the old size.
    std::pair<int, int> size;
    for (int i = 0; i < 5 && size != std::make_pair(31, 23); ++i) {
        size = NextSampleSize(appsink);
    }
    EXPECT_EQ(size, std::make_pair(31, 23));
    GstBusPtr bus = GstBusPtr::Adopt(gst_element_get_bus(pipeline.get()));
    GstMessage* error = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR);
    EXPECT_EQ(error, nullptr) << "the stream stopped";
    if (error) {
        gst_message_unref(error);
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

TEST_F(GstFrameCopyTest, RefusedCopiesLeaveTheStoreUntouched) {
    GstSamplePtr sample = MakeSample(5, 3, 16);
    GstVideoInfo otherSize;
    gst_video_info_set_format(&otherSize, GST_VIDEO_FORMAT_BGR, 5, 4);
    GstSamplePtr rgb = MakeSample(5, 3, 16, "RGB16");
    const struct {
        const char* what;
        GstSample* sample;
        const GstVideoInfo* expected;
        std::size_t sizeBytes;
    } cases[] = {{"one byte short", sample.get(), nullptr, 47},
                 {"another size than reported", sample.get(), &otherSize, 48},
                 {"not BGR", rgb.get(), nullptr, 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> dib(48, 0x5A);
        EXPECT_EQ(CopySampleToDib(c.sample, c.expected, dib.data(), c.sizeBytes), -1);
        EXPECT_EQ(dib, std::vector<BYTE>(48, 0x5A));
    }
    EXPECT_EQ(CopySampleToDib(sample.get(), nullptr, nullptr, 48), -1);
}

struct SizeCase {
    const char* title;
    const char* offered;
    bool found;
    int width, height;
    bool jpegOnly;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.title;
}

class PreferredSizeTest : public GstFrameCopyTest,
                          public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PreferredSizeTest, Prefers640x480ElseTheNearestSize) {
    const SizeCase& c = GetParam();
    // Text that does not parse as caps gives null, so a mistyped case stops here and is not taken
    // for one without a usable size.
    GstCapsPtr offered = GstCapsPtr::Adopt(gst_caps_from_string(c.offered));
    ASSERT_TRUE(offered);
    int width = -1, height = -1;
    bool jpegOnly = false;
    ASSERT_EQ(ChoosePreferredSize(offered.get(), width, height, jpegOnly), c.found);
    // The outputs are compared only when a size was found; the zeros in the other cases are not
    // looked at.
    if (c.found) {
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(jpegOnly, c.jpegOnly);
    }
}

// In the wide range 640 x 480 can be had as it is; in the range that ends at 320 x 240 the upper
// ends are nearest. The size is chosen before the format: JPEG at 640 x 480 wins over raw video at
// 1920 x 1080, but where raw video has the same size it is taken, even when listed second. The
// titles become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Caps, PreferredSizeTest,
    ::testing::Values(
        SizeCase{"OfferedExactly",
                 "video/x-raw,format=YUY2,width=3840,height=2160; "
                 "video/x-raw,format=YUY2,width=640,height=480",
                 true, 640, 480, false},
        SizeCase{"NearestOfSeveral",
                 "video/x-raw,width=3840,height=2160; video/x-raw,width=1280,height=720; "
                 "video/x-raw,width=800,height=600",
                 true, 800, 600, false},
        SizeCase{"WithinARange", "video/x-raw,width=[16,4096],height=[16,2160]", true, 640, 480,
                 false},
        SizeCase{"RangeBelow", "video/x-raw,width=[16,320],height=[16,240]", true, 320, 240, false},
        SizeCase{"OnlyJpegAtTheSize",
                 "video/x-raw,width=1920,height=1080; image/jpeg,width=640,height=480", true, 640,
                 480, true},
        SizeCase{"RawPreferredOverJpeg",
                 "image/jpeg,width=640,height=480; video/x-raw,width=640,height=480", true, 640,
                 480, false},
        SizeCase{"OtherCodecsIgnored",
                 "video/x-h264,width=640,height=480; video/x-raw,width=1280,height=720", true, 1280,
                 720, false},
        SizeCase{"NothingUsable", "video/x-h264,width=640,height=480", false, 0, 0, false},
        SizeCase{"DeviceMemoryIgnored", "video/x-raw(memory:DMABuf),width=640,height=480", false, 0,
                 0, false}),
    [](const auto& info) { return std::string(info.param.title); });

// A launch description is held to the clock only when none of its sources is live: a live
// source paces itself, and a clock wait in front of it would only add latency.
TEST_F(GstFrameCopyTest, LaunchDescriptionsArePacedOnlyWithoutALiveSource) {
    // The first two descriptions differ only in is-live, and the last two repeat the choice for a
    // lone element without caps behind it.
    const struct {
        const char* text;
        bool paced;
    } cases[] = {
        {"videotestsrc is-live=true ! video/x-raw,width=32,height=24", false},
        {"videotestsrc ! video/x-raw,width=32,height=24", true},
        {"videotestsrc is-live=true", false},
        {"videotestsrc num-buffers=5", true},
    };
    for (const auto& c : cases) {
        GstSourceTraits traits;
        const GstElementPtr source = OpenNamedSource(c.text, traits);
        ASSERT_TRUE(source) << c.text;
        EXPECT_EQ(traits.paceToClock, c.paced) << c.text;
        // The element must be back in the NULL state before source drops its reference at the end
        // of the round.
        gst_element_set_state(source.get(), GST_STATE_NULL);
    }
}

}  // namespace

namespace {

// The node of a source's v4l2src, wherever it sits in a launch description; none without one.
TEST_F(GstFrameCopyTest, V4l2NodeOfASourceIsItsV4l2srcsDevice) {
    GstElementPtr camera = GstElementPtr::Adopt(gst_element_factory_make("v4l2src", nullptr));
    ASSERT_TRUE(camera) << "GStreamer's v4l2src is missing";
    g_object_set(camera.get(), "device", "/dev/video5", nullptr);
    EXPECT_EQ(V4l2NodeOfSource(camera.get()), "/dev/video5");

    const struct {
        const char* description;
        const char* node;
    } cases[] = {
        {"v4l2src device=/dev/video7 ! videoconvert", "/dev/video7"},
        {"videotestsrc ! videoconvert ( ( v4l2src device=/dev/video3 ! fakesink ) )",
         "/dev/video3"},
        {"videotestsrc ! videoconvert", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        GErrorPtr error;
        GstElementPtr bin = GstElementPtr::Adopt(gst_parse_bin_from_description_full(
            c.description, TRUE, nullptr, GST_PARSE_FLAG_FATAL_ERRORS, error.out()));
        ASSERT_TRUE(bin && !error);
        EXPECT_EQ(V4l2NodeOfSource(bin.get()), c.node);
    }
}

}  // namespace
