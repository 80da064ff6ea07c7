// SPDX-License-Identifier: GPL-2.0-or-later
// The partial conversion's own row kernels against videoconvert's whole-frame conversion to BGR:
// every (Y, U, V) triple of each colour description real sources give, and frames of noise in
// each format and chroma siting at odd sizes, with every pixel wanted and with scattered rows
// and columns. What the kernels do not take goes to GStreamer's converter, with the same bytes.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/capture/GstPartialConverter.h"
#include "platform/capture/YuvMatrix.h"
#include "platform/capture/YuvRows.h"

namespace {

struct Frame {
    GstVideoInfo info{};
    std::vector<BYTE> bytes;
};

Frame MakeFrame(const char* format, int width, int height, const char* colorimetry,
                const char* site) {
    Frame frame;
    EXPECT_TRUE(gst_video_info_set_format(&frame.info, gst_video_format_from_string(format),
                                          static_cast<guint>(width), static_cast<guint>(height)));
    if (colorimetry) {
        EXPECT_TRUE(gst_video_colorimetry_from_string(&frame.info.colorimetry, colorimetry));
    }
    if (site) {
        frame.info.chroma_site = gst_video_chroma_site_from_string(site);
    }
    frame.info.fps_n = 30;
    frame.info.fps_d = 1;
    frame.bytes.assign(GST_VIDEO_INFO_SIZE(&frame.info), 0);
    return frame;
}

GstVideoFrame View(const Frame& frame) {
    GstVideoFrame view{};
    view.info = frame.info;
    for (int p = 0; p < static_cast<int>(GST_VIDEO_INFO_N_PLANES(&frame.info)); ++p) {
        view.data[p] =
            const_cast<BYTE*>(frame.bytes.data()) + GST_VIDEO_INFO_PLANE_OFFSET(&frame.info, p);
    }
    return view;
}

// The frame through a videoconvert element to BGR: rows of the returned stride.
std::vector<BYTE> Videoconvert(const Frame& frame, std::size_t& strideBytes) {
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src format=time ! videoconvert ! video/x-raw,format=BGR ! appsink name=sink",
        nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstCaps* caps = gst_video_info_to_caps(&frame.info);
    g_object_set(src, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frame.bytes.size(), nullptr);
    gst_buffer_fill(buffer, 0, frame.bytes.data(), frame.bytes.size());
    GST_BUFFER_PTS(buffer) = 0;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    std::vector<BYTE> bgr;
    strideBytes = 0;
    if (sample) {
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        strideBytes = static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
        GstMapInfo map;
        gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ);
        bgr.assign(map.data, map.data + map.size);
        gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return bgr;
}

// How many marked pixels of the converter's rows differ from the whole conversion.
std::size_t MismatchedPixels(const GstPartialConverter& converter, const Frame& frame,
                             const std::vector<BYTE>& rows, const std::vector<BYTE>& columns,
                             const std::vector<BYTE>& whole, std::size_t strideBytes) {
    std::size_t mismatches = 0;
    const auto marked = [](const std::vector<BYTE>& marks, int i) {
        return marks.empty() || marks[static_cast<std::size_t>(i)] != 0;
    };
    for (int r = 0; r < GST_VIDEO_INFO_HEIGHT(&frame.info); ++r) {
        if (!marked(rows, r)) {
            continue;
        }
        const BYTE* got = converter.Rows()[r];
        const BYTE* expected = whole.data() + static_cast<std::size_t>(r) * strideBytes;
        for (int x = 0; x < GST_VIDEO_INFO_WIDTH(&frame.info); ++x) {
            if (marked(columns, x) && std::memcmp(got + 3 * x, expected + 3 * x, 3) != 0) {
                ++mismatches;
            }
        }
    }
    return mismatches;
}

class GstYuvKernelsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// Every triple once, in a 4096 x 4096 frame of 4:4:4 (Y across, then U, then V down), for the
// limited-range BT.601, BT.709 and BT.2020 matrices and full-range JPEG colours, by the vector
// kernels wherever the processor has them.
TEST_F(GstYuvKernelsTest, EveryTripleConvertsAsVideoconvertDoes) {
    for (const char* colorimetry : {"bt601", "bt709", "1:4:0:0", "bt2020"}) {
        SCOPED_TRACE(colorimetry);
        Frame frame = MakeFrame("Y444", 4096, 4096, colorimetry, nullptr);
        for (int c = 0; c < 3; ++c) {
            BYTE* plane = frame.bytes.data() + GST_VIDEO_INFO_PLANE_OFFSET(&frame.info, c);
            const std::size_t stride = GST_VIDEO_INFO_PLANE_STRIDE(&frame.info, c);
            for (std::uint32_t i = 0; i < (1U << 24); ++i) {
                plane[(i >> 12) * stride + (i & 4095)] = static_cast<BYTE>(i >> (8 * c));
            }
        }
        std::size_t strideBytes = 0;
        const std::vector<BYTE> whole = Videoconvert(frame, strideBytes);
        ASSERT_FALSE(whole.empty());
        GstPartialConverter converter;
        ASSERT_EQ(converter.Convert(View(frame), {}, {}), 0);
        EXPECT_TRUE(converter.UsesOwnKernels());
        EXPECT_TRUE(converter.UsesProductMatrix());
        EXPECT_EQ(MismatchedPixels(converter, frame, {}, {}, whole, strideBytes), 0U);
    }
}

struct KernelCase {
    const char* format;
    int width, height;
    const char* colorimetry;  // null: the format's default for its size
    const char* site;         // null: the default
    bool ownKernels;          // whether the row kernels take it
};

void PrintTo(const KernelCase& c, std::ostream* os) {
    *os << c.format << " " << c.width << "x" << c.height << " "
        << (c.colorimetry ? c.colorimetry : "-") << " " << (c.site ? c.site : "-");
}

class YuvKernelsFormatTest : public GstYuvKernelsTest,
                             public ::testing::WithParamInterface<KernelCase> {};

// A frame of noise converted whole, then at scattered rows and columns (the first and last of
// each among them, for the edges' chroma), then at every column but the first and last, then
// whole again with the same converter, equals videoconvert's conversion at every pixel
// converted.
TEST_P(YuvKernelsFormatTest, MarkedPixelsEqualAWholeConversion) {
    const KernelCase& c = GetParam();
    Frame frame = MakeFrame(c.format, c.width, c.height, c.colorimetry, c.site);
    std::mt19937 generator(static_cast<std::uint32_t>(c.width * 31 + c.height));
    for (BYTE& b : frame.bytes) {
        b = static_cast<BYTE>(generator());
    }
    std::size_t strideBytes = 0;
    const std::vector<BYTE> whole = Videoconvert(frame, strideBytes);
    ASSERT_FALSE(whole.empty());

    std::vector<BYTE> rows(static_cast<std::size_t>(c.height));
    std::vector<BYTE> columns(static_cast<std::size_t>(c.width));
    for (BYTE& m : rows) {
        m = generator() % 3 == 0 ? 1 : 0;
    }
    for (BYTE& m : columns) {
        m = generator() % 3 == 0 ? 1 : 0;
    }
    rows.front() = rows.back() = columns.front() = columns.back() = 1;
    // Dense marks from an odd column to an even one short of the edges, converted as a span.
    std::vector<BYTE> dense(columns.size(), 1);
    dense.front() = 0;
    dense.back() = dense.size() > 2 ? 0 : 1;
    GstPartialConverter converter;
    const std::vector<BYTE> all;
    for (const int pass : {0, 1, 2, 0}) {
        SCOPED_TRACE(pass);
        const std::vector<BYTE>& r = pass == 0 ? all : rows;
        const std::vector<BYTE>& k = pass == 0 ? all : pass == 1 ? columns : dense;
        ASSERT_EQ(converter.Convert(View(frame), r, k), 0);
        EXPECT_EQ(converter.UsesOwnKernels(), c.ownKernels);
        EXPECT_EQ(MismatchedPixels(converter, frame, r, k, whole, strideBytes), 0U);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, YuvKernelsFormatTest,
    ::testing::Values(KernelCase{"YUY2", 641, 481, "bt601", "jpeg", true},
                      KernelCase{"YUY2", 1281, 721, "bt709", "mpeg2", true},
                      KernelCase{"UYVY", 643, 479, "1:4:0:0", "jpeg", true},
                      KernelCase{"YVYU", 37, 9, "bt2020", "mpeg2", true},
                      KernelCase{"Y42B", 641, 481, "bt601", "mpeg2", true},
                      KernelCase{"I420", 641, 481, "bt601", "jpeg", true},
                      KernelCase{"I420", 1921, 1081, "bt709", "mpeg2", true},
                      KernelCase{"YV12", 643, 479, "1:4:0:0", "jpeg", true},
                      KernelCase{"NV12", 641, 481, "bt601", "jpeg", true},
                      KernelCase{"NV12", 1281, 721, "bt709", "mpeg2", true},
                      KernelCase{"NV21", 37, 11, "1:4:0:0", "jpeg", true},
                      KernelCase{"Y444", 33, 7, "bt709", nullptr, true},
                      KernelCase{"GRAY8", 641, 481, nullptr, nullptr, true},
                      KernelCase{"RGB", 33, 7, nullptr, nullptr, true},
                      KernelCase{"BGRx", 33, 7, nullptr, nullptr, true},
                      KernelCase{"xRGB", 33, 7, nullptr, nullptr, true},
                      KernelCase{"RGBx", 33, 7, nullptr, nullptr, true},
                      KernelCase{"xBGR", 33, 7, nullptr, nullptr, true},
                      KernelCase{"BGRA", 33, 7, nullptr, nullptr, true},
                      KernelCase{"RGBA", 33, 7, nullptr, nullptr, true},
                      KernelCase{"ARGB", 33, 7, nullptr, nullptr, true},
                      KernelCase{"ABGR", 33, 7, nullptr, nullptr, true},
                      // Kept by GStreamer's converter: chroma sited on both pixels of a block, and
                      // a matrix the kernels are not proven for.
                      KernelCase{"NV12", 37, 11, "bt601", "dv", false},
                      KernelCase{"YUY2", 37, 11, "smpte240m", "jpeg", false}));

}  // namespace

namespace {

// A matrix whose terms are the products of the limited-range BT.601 slopes (component by
// channel), as the vector kernels compute them, with each component's constant.
CYuvMatrix ProductMatrix(const int (&slopes)[3][3], const int (&constants)[3]) {
    CYuvMatrix matrix;
    for (int c = 0; c < 3; ++c) {
        for (int x = 0; x < 256; ++x) {
            const int b = x ^ 0x80;
            const int operand = static_cast<std::int16_t>(static_cast<std::uint16_t>(b << 8 | b));
            for (int ch = 0; ch < 3; ++ch) {
                matrix.terms[c][x][ch] =
                    static_cast<std::int16_t>(((operand * slopes[c][ch]) >> 16) + constants[c]);
            }
        }
    }
    matrix.FitProducts();
    return matrix;
}

constexpr int BT601_SLOPES[3][3] = {{298, 298, 298}, {516, -100, 0}, {0, -208, 409}};
constexpr int BT601_CONSTANTS[3] = {128, 0, 0};

std::vector<CpuLevel> LevelsHere() {
    std::vector<CpuLevel> levels;
    for (const CpuLevel level : {CpuLevel::Portable, CpuLevel::Sse41, CpuLevel::Avx2}) {
        if (CpuHas(level)) {
            levels.push_back(level);
        }
    }
    return levels;
}

// The row at each level the processor has; the portable one converts by the table alone.
std::vector<std::vector<BYTE>> RowAtEachLevel(const CYuvMatrix& matrix, const YuvRowSamples& row,
                                              CYuvColumns& plan, int width) {
    std::vector<std::vector<BYTE>> out;
    for (const CpuLevel level : LevelsHere()) {
        plan.level = level;
        out.emplace_back(static_cast<std::size_t>(3 * width + 1), 0);
        ConvertYuvRow(matrix, row, plan, out.back().data());
    }
    return out;
}

}  // namespace

// Every triple (Y across a row of 256, a row for each U and V) converts to the same bytes at
// every level; so do packed 4:2:2 and planar 4:2:0 rows of noise at every span length and
// start around the vector steps, read from buffers that end where the row does.
TEST(YuvProductKernelsTest, EveryLevelGivesTheTableBytes) {
    const CYuvMatrix matrix = ProductMatrix(BT601_SLOPES, BT601_CONSTANTS);
    ASSERT_TRUE(matrix.products);
    std::vector<int> columns(256);
    for (int x = 0; x < 256; ++x) {
        columns[static_cast<std::size_t>(x)] = x;
    }
    CYuvColumns plan;
    PlanYuvColumns(columns, 256, 0, ChromaTaps::Own, plan);
    std::vector<BYTE> y(256), u(256), v(256);
    for (int x = 0; x < 256; ++x) {
        y[static_cast<std::size_t>(x)] = static_cast<BYTE>(x);
    }
    std::size_t mismatches = 0;
    for (int uv = 0; uv < 65536; ++uv) {
        std::fill(u.begin(), u.end(), static_cast<BYTE>(uv & 255));
        std::fill(v.begin(), v.end(), static_cast<BYTE>(uv >> 8));
        const YuvRowSamples row{y.data(), 1, u.data(), v.data(), nullptr, nullptr, 1};
        const auto out = RowAtEachLevel(matrix, row, plan, 256);
        for (std::size_t k = 1; k < out.size(); ++k) {
            mismatches += out[k] != out[0] ? 1 : 0;
        }
    }
    EXPECT_EQ(mismatches, 0U);

    constexpr int WIDTH = 53;
    std::mt19937 generator(7);
    for (int first = 0; first < 3; ++first) {
        for (int n = 1; first + n <= WIDTH; ++n) {
            SCOPED_TRACE(testing::Message() << "span " << first << "+" << n);
            std::vector<BYTE> packed(2 * WIDTH + 2);  // YUYV, the last pair's V ending it
            for (BYTE& b : packed) {
                b = static_cast<BYTE>(generator());
            }
            std::vector<int> span(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                span[static_cast<std::size_t>(i)] = first + i;
            }
            CYuvColumns packedPlan;
            PlanYuvColumns(span, WIDTH, 1, ChromaTaps::Centred, packedPlan);
            const YuvRowSamples row{packed.data(), 2, packed.data() + 1, packed.data() + 3, nullptr,
                                    nullptr,       4};
            const auto out = RowAtEachLevel(matrix, row, packedPlan, WIDTH);
            for (std::size_t k = 1; k < out.size(); ++k) {
                EXPECT_EQ(out[k], out[0]) << "packed " << CpuLevelName(LevelsHere()[k]);
            }
            // Planar 4:2:0, each block's own samples, from planes that end with the row.
            std::vector<BYTE> luma(packed.begin(), packed.begin() + WIDTH);
            std::vector<BYTE> blue(packed.begin() + WIDTH,
                                   packed.begin() + WIDTH + (WIDTH + 1) / 2);
            std::vector<BYTE> red(packed.end() - (WIDTH + 1) / 2, packed.end());
            CYuvColumns planarPlan;
            PlanYuvColumns(span, WIDTH, 1, ChromaTaps::Own, planarPlan);
            const YuvRowSamples planar{luma.data(), 1, blue.data(), red.data(), nullptr,
                                       nullptr,     1};
            const auto outPlanar = RowAtEachLevel(matrix, planar, planarPlan, WIDTH);
            for (std::size_t k = 1; k < outPlanar.size(); ++k) {
                EXPECT_EQ(outPlanar[k], outPlanar[0]) << "planar " << CpuLevelName(LevelsHere()[k]);
            }
        }
    }
}

// Tables that the products must not stand for: one term off the products, and slopes whose
// sums could wrap 16 bits.
TEST(YuvProductKernelsTest, TablesOffTheProductsKeepTheTable) {
    CYuvMatrix oneOff = ProductMatrix(BT601_SLOPES, BT601_CONSTANTS);
    ++oneOff.terms[1][77][2];
    oneOff.FitProducts();
    EXPECT_FALSE(oneOff.products);
    constexpr int WIDE[3][3] = {{30000, 0, 0}, {30000, 0, 0}, {30000, 0, 0}};
    EXPECT_FALSE(ProductMatrix(WIDE, BT601_CONSTANTS).products);
}
