// SPDX-License-Identifier: GPL-2.0-or-later
// Frames kept in their source's own format and converted only where a reader looks: the
// picture scaled from the converted pixels, and a whole copy, equal byte for byte what
// videoconvert's whole-frame conversion to BGR gives, on the same frame of a real pipeline.
#include "platform/capture/GstFrameSlot.h"
#include "platform/capture/GstPartialConverter.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/Dib.h"
#include "imaging/Resample.h"

namespace {

class GstPartialConvertTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// One frame of source, as it comes and as videoconvert makes it BGR.
struct FramePair {
    GstSamplePtr native;
    GstSamplePtr bgr;
};

// The source is one frame of noise in format at width x height, every byte its own (luma and
// chroma alike), through tail (decoding elements, or none).
// The caps may add fields (colorimetry, chroma siting).
FramePair PullFramePair(const char* format, int width, int height, const char* tail,
                        const std::string& fields = "") {
    const std::string description =
        std::string("appsrc name=src format=time caps=video/x-raw,format=") + format +
        ",width=" + std::to_string(width) + ",height=" + std::to_string(height) +
        ",framerate=30/1" + fields + " " + tail +
        " ! tee name=t t. ! queue ! videoconvert ! video/x-raw,format=BGR ! appsink name=bgr"
        " t. ! queue ! appsink name=native";
    GError* error = nullptr;
    GstElementPtr pipeline = GstElementPtr::Adopt(gst_parse_launch(description.c_str(), &error));
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    const auto element = [&](const char* name) {
        return GstElementPtr::Adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), name));
    };
    GstElementPtr src = element("src"), bgr = element("bgr"), native = element("native");
    GstVideoInfo info;
    gst_video_info_set_format(&info, gst_video_format_from_string(format),
                              static_cast<guint>(width), static_cast<guint>(height));
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    std::mt19937 generator(static_cast<std::uint32_t>(width * 7 + height));
    for (gsize i = 0; i < map.size; ++i) {
        map.data[i] = static_cast<guint8>(generator());
    }
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_PTS(buffer) = 0;
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    gst_app_src_push_buffer(GST_APP_SRC(src.get()), buffer);  // takes the buffer
    gst_app_src_end_of_stream(GST_APP_SRC(src.get()));
    FramePair pair;
    pair.native = GstSamplePtr::Adopt(gst_app_sink_pull_sample(GST_APP_SINK(native.get())));
    pair.bgr = GstSamplePtr::Adopt(gst_app_sink_pull_sample(GST_APP_SINK(bgr.get())));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return pair;
}

// Scales whichever way the sample is lent, asking for the pixels the scaling reads.
struct ScalingReader final : CaptureFrameReader {
    void ReadFrame(const BYTE* pTopRow, std::ptrdiff_t strideBytes, int width,
                   int height) override {
        ResizeBilinear(PictureRows{pTopRow, strideBytes, width, height}, scaled, 320, 240);
        lentInPlace = true;
    }
    void ReadConvertedFrame(const BYTE* const* pRows, int width, int height) override {
        ResizeBilinear(RowsOfTable(pRows, width, height), scaled, 320, 240);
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
    bool lentInPlace = false;
};

std::vector<BYTE> Store(const CDib& image) {
    return {image.GetBits(), image.GetBits() + image.GetSizeImage()};
}

CDib WholeCopy(GstSample* sample) {
    GstVideoInfo info;
    gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
    CDib image;
    image.Create(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    EXPECT_EQ(CopySampleToDib(sample, nullptr, image.GetBits(),
                              static_cast<std::size_t>(image.GetSizeImage())),
              0);
    return image;
}

struct SourceCase {
    const char* format;  // of the frame made
    int width, height;
    const char* tail;
    const char* kept;  // the format the frame keeps
};

class PartialConvertTest : public GstPartialConvertTest,
                           public ::testing::WithParamInterface<SourceCase> {};

// A frame of noise (every pixel its own colour and chroma) in each format and at odd sizes
// (chroma planes of half size rounded up): scaled from the converted pixels it gives the bytes
// of videoconvert's frame scaled, and copied whole it is videoconvert's frame. The converter is
// used twice, so a kept plan converts the next frame too.
TEST_P(PartialConvertTest, ScaledAndCopiedFramesEqualAWholeConversion) {
    const SourceCase& c = GetParam();
    const FramePair pair = PullFramePair(c.format, c.width, c.height, c.tail);
    ASSERT_TRUE(pair.native && pair.bgr);
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(pair.native.get())));
    ASSERT_STREQ(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)), c.kept);

    ScalingReader expected;
    ASSERT_EQ(ReadSampleInPlace(pair.bgr.get(), nullptr, expected), 0);
    ASSERT_TRUE(expected.lentInPlace);
    GstPartialConverter converter;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ScalingReader reader;
        ASSERT_EQ(ReadSampleInPlace(pair.native.get(), nullptr, reader, nullptr, &converter), 0);
        EXPECT_FALSE(reader.lentInPlace);
        ASSERT_EQ(Store(reader.scaled), Store(expected.scaled));
    }
    EXPECT_EQ(Store(WholeCopy(pair.native.get())), Store(WholeCopy(pair.bgr.get())));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PartialConvertTest,
    // Packed 4:2:2 is even-wide and the decoded JPEG a multiple of 16 wide: at other widths the
    // test source leaves the last pixels' chroma unwritten and the decoder its edge chroma
    // uninitialised, so even GStreamer's whole conversion differs from run to run there.
    ::testing::Values(
        SourceCase{"YUY2", 642, 481, "", "YUY2"},
        SourceCase{"YUY2", 1280, 720, "", "YUY2"},  // BT.709
        SourceCase{"YUY2", 3840, 2160, "", "YUY2"}, SourceCase{"UYVY", 644, 479, "", "UYVY"},
        SourceCase{"I420", 641, 481, "", "I420"}, SourceCase{"I420", 1920, 1080, "", "I420"},
        SourceCase{"YV12", 643, 479, "", "YV12"}, SourceCase{"NV12", 641, 481, "", "NV12"},
        SourceCase{"NV12", 3841, 2161, "", "NV12"}, SourceCase{"NV21", 1281, 721, "", "NV21"},
        SourceCase{"Y42B", 641, 481, "", "Y42B"}, SourceCase{"RGB", 641, 481, "", "RGB"},
        SourceCase{"BGRx", 641, 481, "", "BGRx"}, SourceCase{"GRAY8", 641, 481, "", "GRAY8"},
        // A camera's compressed frames as the decoder gives them (full-range
        // JPEG colours), from 4:2:0 and from 4:2:2 pictures.
        SourceCase{"I420", 640, 481, "! jpegenc ! jpegdec", "I420"},
        SourceCase{"Y42B", 1280, 720, "! jpegenc ! jpegdec", "I420"}));

struct ColourCase {
    const char* format;
    int width, height;
    const char* colorimetry;  // as caps give it, or none (the default for the size)
    const char* chromaSite;
};

class ColourDescriptionTest : public GstPartialConvertTest,
                              public ::testing::WithParamInterface<ColourCase> {};

// The frame's own colour description decides the conversion of the pixels gathered, as it does
// videoconvert's of the whole frame: the matrix and range of each colorimetry sources give
// (limited and full-range BT.601, BT.709, BT.2020, a V4L2 camera's BT.601 YUV of sRGB), at a
// size whose default (BT.709) is not that of the small gathered frame, and the chroma siting.
TEST_P(ColourDescriptionTest, ScaledFramesEqualAWholeConversion) {
    const ColourCase& c = GetParam();
    std::string fields = std::string(",chroma-site=") + c.chromaSite;
    if (*c.colorimetry) {
        fields += std::string(",colorimetry=") + c.colorimetry;
    }
    const FramePair pair = PullFramePair(c.format, c.width, c.height, "", fields);
    ASSERT_TRUE(pair.native && pair.bgr);
    ScalingReader expected;
    ASSERT_EQ(ReadSampleInPlace(pair.bgr.get(), nullptr, expected), 0);
    GstPartialConverter converter;
    ScalingReader reader;
    ASSERT_EQ(ReadSampleInPlace(pair.native.get(), nullptr, reader, nullptr, &converter), 0);
    EXPECT_EQ(Store(reader.scaled), Store(expected.scaled));
}

std::vector<ColourCase> ColourCases() {
    const struct {
        const char* format;
        int width, height;
    } layouts[] = {{"I420", 1281, 721}, {"NV12", 1281, 721}, {"YUY2", 1282, 721}};
    const char* colorimetries[] = {"", "bt601", "bt709", "jpeg", "bt2020", "2:4:7:1"};
    const char* sites[] = {"mpeg2", "jpeg"};
    std::vector<ColourCase> cases;
    for (const auto& layout : layouts) {
        for (const char* colorimetry : colorimetries) {
            for (const char* site : sites) {
                cases.push_back({layout.format, layout.width, layout.height, colorimetry, site});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Colours, ColourDescriptionTest, ::testing::ValuesIn(ColourCases()),
                         [](const ::testing::TestParamInfo<ColourCase>& info) {
                             std::string name =
                                 std::string(info.param.format) + "_" +
                                 (*info.param.colorimetry ? info.param.colorimetry : "default") +
                                 "_" + info.param.chromaSite;
                             for (char& ch : name) {
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

}  // namespace
