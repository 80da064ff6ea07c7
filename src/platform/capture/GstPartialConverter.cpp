// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/GstPartialConverter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// The formats kept as they come: packed and planar YUV of 8 bits, grey, and the 24- and 32-bit
// RGB orders. BGR itself is lent without a conversion.
constexpr GstVideoFormat PARTIAL_FORMATS[] = {
    GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_UYVY,  GST_VIDEO_FORMAT_YVYU, GST_VIDEO_FORMAT_I420,
    GST_VIDEO_FORMAT_YV12, GST_VIDEO_FORMAT_NV12,  GST_VIDEO_FORMAT_NV21, GST_VIDEO_FORMAT_Y42B,
    GST_VIDEO_FORMAT_Y444, GST_VIDEO_FORMAT_GRAY8, GST_VIDEO_FORMAT_RGB,  GST_VIDEO_FORMAT_BGRx,
    GST_VIDEO_FORMAT_xRGB, GST_VIDEO_FORMAT_RGBx,  GST_VIDEO_FORMAT_xBGR, GST_VIDEO_FORMAT_BGRA,
    GST_VIDEO_FORMAT_RGBA, GST_VIDEO_FORMAT_ARGB,  GST_VIDEO_FORMAT_ABGR};

// The configuration videoconvert gives its converter when its properties keep their defaults.
GstStructure* VideoconvertDefaults() {
    return gst_structure_new(
        "GstVideoConverter", GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD,
        GST_TYPE_VIDEO_RESAMPLER_METHOD, GST_VIDEO_RESAMPLER_METHOD_LINEAR,
        GST_VIDEO_CONVERTER_OPT_CHROMA_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
        GST_VIDEO_RESAMPLER_METHOD_LINEAR, GST_VIDEO_RESAMPLER_OPT_ENVELOPE, G_TYPE_DOUBLE, 2.0,
        GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD, GST_VIDEO_DITHER_BAYER,
        GST_VIDEO_CONVERTER_OPT_DITHER_QUANTIZATION, G_TYPE_UINT, 1U,
        GST_VIDEO_CONVERTER_OPT_ALPHA_MODE, GST_TYPE_VIDEO_ALPHA_MODE, GST_VIDEO_ALPHA_MODE_COPY,
        GST_VIDEO_CONVERTER_OPT_ALPHA_VALUE, G_TYPE_DOUBLE, 1.0,
        GST_VIDEO_CONVERTER_OPT_CHROMA_MODE, GST_TYPE_VIDEO_CHROMA_MODE, GST_VIDEO_CHROMA_MODE_FULL,
        GST_VIDEO_CONVERTER_OPT_MATRIX_MODE, GST_TYPE_VIDEO_MATRIX_MODE, GST_VIDEO_MATRIX_MODE_FULL,
        GST_VIDEO_CONVERTER_OPT_GAMMA_MODE, GST_TYPE_VIDEO_GAMMA_MODE, GST_VIDEO_GAMMA_MODE_NONE,
        GST_VIDEO_CONVERTER_OPT_PRIMARIES_MODE, GST_TYPE_VIDEO_PRIMARIES_MODE,
        GST_VIDEO_PRIMARIES_MODE_NONE, GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1U, nullptr);
}

// Copies n bytes; runs of a few bytes (a block or two of a scattered column) take two
// overlapping fixed-size moves instead of a call.
inline void CopyRun(BYTE* d, const BYTE* s, std::size_t n) {
    if (n > 16) {
        std::memcpy(d, s, n);
    } else if (n >= 8) {
        std::uint64_t head, tail;
        std::memcpy(&head, s, 8);
        std::memcpy(&tail, s + n - 8, 8);
        std::memcpy(d, &head, 8);
        std::memcpy(d + n - 8, &tail, 8);
    } else if (n >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, s, 4);
        std::memcpy(&tail, s + n - 4, 4);
        std::memcpy(d, &head, 4);
        std::memcpy(d + n - 4, &tail, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            d[i] = s[i];
        }
    }
}

// How far a pixel's conversion reaches across, in pixels beyond its own chroma block, for the
// formats whose chroma is interpolated between samples (4:2:2 and the semi-planar 4:2:0
// formats); the planar 4:2:0 formats take each pixel's own samples.
int ReachOf(GstVideoFormat format, int block) {
    switch (format) {
        case GST_VIDEO_FORMAT_YUY2:
        case GST_VIDEO_FORMAT_UYVY:
        case GST_VIDEO_FORMAT_YVYU:
        case GST_VIDEO_FORMAT_NV12:
        case GST_VIDEO_FORMAT_NV21:
        case GST_VIDEO_FORMAT_Y42B:
            return block / 2;
        default:
            return 0;
    }
}

// Planar 4:2:0 frames convert each pixel from its own luma and its block's chroma samples
// alone, to the bytes a 4:4:4 frame of the same samples converts to: the pixels wanted are
// gathered one by one into such a frame, with their chroma repeated.
bool GathersAs444(GstVideoFormat format) {
    return format == GST_VIDEO_FORMAT_I420 || format == GST_VIDEO_FORMAT_YV12;
}

bool Marked(std::span<const BYTE> marks, int i) {
    return static_cast<std::size_t>(i) >= marks.size() || marks[static_cast<std::size_t>(i)] != 0;
}

bool SameMarks(const std::vector<BYTE>& kept, std::span<const BYTE> marks) {
    return kept.size() == marks.size() &&
           (marks.empty() || std::memcmp(kept.data(), marks.data(), marks.size()) == 0);
}

// The first component that lies in plane p.
int ComponentOfPlane(const GstVideoFormatInfo* finfo, int p) {
    for (int c = 0; c < static_cast<int>(GST_VIDEO_FORMAT_INFO_N_COMPONENTS(finfo)); ++c) {
        if (static_cast<int>(GST_VIDEO_FORMAT_INFO_PLANE(finfo, c)) == p) {
            return c;
        }
    }
    return 0;
}

// Converts frame with videoconvert's configuration into out (its info set, its memory given).
bool ConvertWhole(const GstVideoInfo& in, const BYTE* data, GstVideoInfo& outInfo, BYTE* out) {
    GstVideoConverter* converter =
        gst_video_converter_new(const_cast<GstVideoInfo*>(&in), &outInfo, VideoconvertDefaults());
    if (!converter) {
        return false;
    }
    GstVideoFrame src{};
    GstVideoFrame dst{};
    src.info = in;
    dst.info = outInfo;
    for (int p = 0; p < static_cast<int>(GST_VIDEO_INFO_N_PLANES(&in)); ++p) {
        src.data[p] = const_cast<BYTE*>(data) + GST_VIDEO_INFO_PLANE_OFFSET(&in, p);
    }
    dst.data[0] = out;
    gst_video_converter_frame(converter, &src, &dst);
    gst_video_converter_free(converter);
    return true;
}

// The converter's BGR of triples (3 bytes each, a multiple of 256 of them) as pixels of a
// 4:4:4 frame of that colour description, 256 a row.
bool ConvertTriples(const GstVideoColorimetry& colorimetry, std::span<const BYTE> triples,
                    std::vector<BYTE>& bgr) {
    const std::size_t count = triples.size() / 3;
    GstVideoInfo in;
    GstVideoInfo out;
    if (count % 256 != 0 ||
        !gst_video_info_set_format(&in, GST_VIDEO_FORMAT_Y444, 256,
                                   static_cast<guint>(count / 256)) ||
        !gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGR, 256,
                                   static_cast<guint>(count / 256))) {
        return false;
    }
    in.colorimetry = colorimetry;
    std::vector<BYTE> planes(GST_VIDEO_INFO_SIZE(&in));
    for (int c = 0; c < 3; ++c) {
        BYTE* plane = planes.data() + GST_VIDEO_INFO_PLANE_OFFSET(&in, c);
        const std::size_t stride = static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&in, c));
        for (std::size_t i = 0; i < count; ++i) {
            plane[(i / 256) * stride + i % 256] = triples[3 * i + static_cast<std::size_t>(c)];
        }
    }
    std::vector<BYTE> frame(GST_VIDEO_INFO_SIZE(&out));
    if (!ConvertWhole(in, planes.data(), out, frame.data())) {
        return false;
    }
    bgr.resize(triples.size());
    const std::size_t stride = static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&out, 0));
    for (std::size_t r = 0; r < count / 256; ++r) {
        std::memcpy(bgr.data() + r * 3 * 256, frame.data() + r * stride, 3 * 256);
    }
    return true;
}

// The matrix of a colour description measured from the converter, or null when its results
// do not take the form of terms or a sample of 65536 other triples (a fixed sequence) converts
// to other bytes. Grey frames take a table of their 256 values.
std::unique_ptr<CYuvMatrix> MeasureMatrix(const GstVideoColorimetry& colorimetry, bool grey) {
    auto matrix = std::make_unique<CYuvMatrix>();
    std::vector<BYTE> bgr;
    if (grey) {
        GstVideoInfo in;
        GstVideoInfo out;
        gst_video_info_set_format(&in, GST_VIDEO_FORMAT_GRAY8, 256, 1);
        gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGR, 256, 1);
        in.colorimetry = colorimetry;
        BYTE values[256];
        for (int y = 0; y < 256; ++y) {
            values[y] = static_cast<BYTE>(y);
        }
        bgr.resize(GST_VIDEO_INFO_SIZE(&out));
        if (!ConvertWhole(in, values, out, bgr.data())) {
            return nullptr;
        }
        matrix->SetGrey(std::span<const BYTE>(bgr.data(), 3 * 256));
        return matrix;
    }
    const std::vector<BYTE> probe = YuvMatrixProbe();
    if (!ConvertTriples(colorimetry, probe, bgr) || MeasureYuvMatrix(bgr, *matrix) != 0) {
        return nullptr;
    }
    std::vector<BYTE> sample(3 * 65536);
    std::uint32_t state = 2463534242U;
    for (BYTE& b : sample) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<BYTE>(state >> 24);
    }
    if (!ConvertTriples(colorimetry, sample, bgr) ||
        CountYuvMatrixMismatches(*matrix, sample, bgr) != 0) {
        return nullptr;
    }
    return matrix;
}

// The measured matrices, once per colour description for the whole process (the capture and
// the render may ask at the same time); a description that failed is kept as null.
const CYuvMatrix* MatrixFor(const GstVideoColorimetry& colorimetry, bool grey) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<CYuvMatrix>> matrices;
    gchar* text = gst_video_colorimetry_to_string(&colorimetry);
    const std::string key = (grey ? "grey:" : "yuv:") + std::string(text ? text : "");
    g_free(text);
    const std::lock_guard<std::mutex> held(lock);
    const auto found = matrices.find(key);
    if (found != matrices.end()) {
        return found->second.get();
    }
    return matrices.emplace(key, MeasureMatrix(colorimetry, grey)).first->second.get();
}

// The colour descriptions the row kernels take: the 8-bit matrices of real sources, limited or
// full range (the measured terms are checked in any case).
bool KernelColorimetry(const GstVideoColorimetry& c) {
    return (c.matrix == GST_VIDEO_COLOR_MATRIX_BT601 || c.matrix == GST_VIDEO_COLOR_MATRIX_BT709 ||
            c.matrix == GST_VIDEO_COLOR_MATRIX_BT2020) &&
           (c.range == GST_VIDEO_COLOR_RANGE_0_255 || c.range == GST_VIDEO_COLOR_RANGE_16_235);
}

}  // namespace

bool GstPartialConverter::UsesProductMatrix() const {
    return m_ownKernels && m_matrix != nullptr && m_matrix->products;
}

bool IsPartiallyConvertible(GstVideoFormat format) {
    return std::find(std::begin(PARTIAL_FORMATS), std::end(PARTIAL_FORMATS), format) !=
           std::end(PARTIAL_FORMATS);
}

GstCapsPtr PartiallyConvertibleCaps(int width, int height) {
    // BGR first: a source that can give it (or a converter in front that must convert anyway)
    // takes it.
    std::string text = "video/x-raw,format={BGR";
    for (const GstVideoFormat f : PARTIAL_FORMATS) {
        text += ",";
        text += gst_video_format_to_string(f);
    }
    text += "}";
    if (width > 0 && height > 0) {
        text += ",width=" + std::to_string(width) + ",height=" + std::to_string(height);
    }
    return GstCapsPtr::Adopt(gst_caps_from_string(text.c_str()));
}

GstPartialConverter::~GstPartialConverter() {
    Release();
}

void GstPartialConverter::Release() {
    if (m_converter) {
        gst_video_converter_free(m_converter);
        m_converter = nullptr;
    }
    m_planned = false;
    m_ownKernels = false;
    m_matrix = nullptr;
    m_rowTable.clear();
}

// Pixel x of a dimension subsampled in blocks of b pixels takes its chroma from its own block
// and, where the format's chroma is interpolated, from the nearest sample on its side: every
// pixel within b / 2 of a marked one is then gathered (ReachOf), in whole blocks. Runs of gathered
// blocks lie at rising positions of the gathered frame; only the last run may end inside a block
// (at the frame's edge), so the gathered frame's chroma planes line up with its runs as the frame's
// do.
bool GstPartialConverter::Plan(const GstVideoInfo& info, std::span<const BYTE> rows,
                               std::span<const BYTE> columns) {
    Release();
    const GstVideoFormatInfo* finfo = info.finfo;
    int wsub = 0, hsub = 0;
    for (int c = 0; c < static_cast<int>(GST_VIDEO_FORMAT_INFO_N_COMPONENTS(finfo)); ++c) {
        wsub = std::max(wsub, static_cast<int>(GST_VIDEO_FORMAT_INFO_W_SUB(finfo, c)));
        hsub = std::max(hsub, static_cast<int>(GST_VIDEO_FORMAT_INFO_H_SUB(finfo, c)));
    }
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    // Every pixel wanted (a copy): the frame is converted where it lies, straight into the
    // store's rows, with nothing gathered.
    m_whole = true;
    for (int r = 0; r < height && m_whole; ++r) {
        m_whole = Marked(rows, r);
    }
    for (int x = 0; x < width && m_whole; ++x) {
        m_whole = Marked(columns, x);
    }
    const auto strideBytes = static_cast<std::size_t>(DibStrideBytes(width)) + 4;
    if (PlanOwnKernels(info, columns)) {
        m_ownKernels = true;
    } else {
        m_as444 = !m_whole && GathersAs444(format);
        m_blockColumns = m_as444 ? 1 : 1 << wsub;
        m_blockRows = m_as444 ? 1 : 1 << hsub;
        const auto runsOf = [format](std::span<const BYTE> marks, int length, int block,
                                     std::vector<Run>& runs) {
            const int blocks = (length + block - 1) / block;
            std::vector<BYTE> wanted(static_cast<std::size_t>(blocks), 0);
            const int reach = ReachOf(format, block);
            for (int i = 0; i < length; ++i) {
                if (Marked(marks, i)) {
                    for (int n = std::max(0, i - reach); n <= std::min(length - 1, i + reach);
                         ++n) {
                        wanted[static_cast<std::size_t>(n / block)] = 1;
                    }
                }
            }
            runs.clear();
            int at = 0;
            for (int b = 0; b < blocks;) {
                if (wanted[static_cast<std::size_t>(b)] == 0) {
                    ++b;
                    continue;
                }
                int end = b;
                while (end < blocks && wanted[static_cast<std::size_t>(end)] != 0) {
                    ++end;
                }
                const int first = b * block;
                const int count = std::min(end * block, length) - first;
                runs.push_back({first, count, at});
                at += count;
                b = end;
            }
            return at;
        };
        const int gatheredWidth = runsOf(columns, width, m_blockColumns, m_columnRuns);
        const int gatheredHeight = runsOf(rows, height, m_blockRows, m_rowRuns);
        if (gatheredWidth <= 0 || gatheredHeight <= 0 ||
            !gst_video_info_set_format(&m_gatheredInfo, m_as444 ? GST_VIDEO_FORMAT_Y444 : format,
                                       static_cast<guint>(gatheredWidth),
                                       static_cast<guint>(gatheredHeight)) ||
            !gst_video_info_set_format(
                &m_convertedInfo, m_whole ? GST_VIDEO_FORMAT_BGR : GST_VIDEO_FORMAT_BGRx,
                static_cast<guint>(gatheredWidth), static_cast<guint>(gatheredHeight))) {
            return false;
        }
        // The frame's own colour description decides the matrix, range and chroma siting.
        m_gatheredInfo.colorimetry = info.colorimetry;
        m_gatheredInfo.chroma_site = info.chroma_site;
        m_gatheredInfo.par_n = m_convertedInfo.par_n = info.par_n;
        m_gatheredInfo.par_d = m_convertedInfo.par_d = info.par_d;
        m_gatheredInfo.fps_n = m_convertedInfo.fps_n = info.fps_n;
        m_gatheredInfo.fps_d = m_convertedInfo.fps_d = info.fps_d;
        // Each store row has room after its pixels for a pixel's 4-byte move.
        if (m_whole) {
            m_convertedInfo.stride[0] = static_cast<gint>(strideBytes);
            m_convertedInfo.size = strideBytes * static_cast<std::size_t>(height);
        }
        m_converter =
            gst_video_converter_new(&m_gatheredInfo, &m_convertedInfo, VideoconvertDefaults());
        if (!m_converter) {
            return false;
        }
        m_gathered.assign(m_whole ? 0 : GST_VIDEO_INFO_SIZE(&m_gatheredInfo), 0);
        m_converted.assign(m_whole ? 0 : GST_VIDEO_INFO_SIZE(&m_convertedInfo), 0);
        m_gatheredColumns.clear();
        for (const Run& run : m_columnRuns) {
            for (int x = run.first; x < run.first + run.count; ++x) {
                m_gatheredColumns.push_back(x);
            }
        }
    }

    std::size_t kept = 0;
    for (int r = 0; r < height; ++r) {
        kept += Marked(rows, r) ? 1 : 0;
    }
    m_store.assign((kept + 1) * strideBytes, 0);
    m_rowTable.assign(static_cast<std::size_t>(height), m_store.data() + kept * strideBytes);
    std::size_t k = 0;
    for (int r = 0; r < height; ++r) {
        if (Marked(rows, r)) {
            m_rowTable[static_cast<std::size_t>(r)] = m_store.data() + k * strideBytes;
            ++k;
        }
    }
    m_info = info;
    m_rowsMarked.assign(rows.begin(), rows.end());
    m_columnsMarked.assign(columns.begin(), columns.end());
    m_planned = true;
    return true;
}

// Per plane, every run of rows times every run of columns, in whole blocks of that plane's
// samples (a packed plane's block holds all of its pixels' samples).
void GstPartialConverter::GatherBlocks(const GstVideoFrame& frame) {
    const GstVideoInfo& info = frame.info;
    const GstVideoFormatInfo* finfo = info.finfo;
    for (int p = 0; p < static_cast<int>(GST_VIDEO_INFO_N_PLANES(&info)); ++p) {
        const int c = ComponentOfPlane(finfo, p);
        const int wsub = GST_VIDEO_FORMAT_INFO_W_SUB(finfo, c);
        const int hsub = GST_VIDEO_FORMAT_INFO_H_SUB(finfo, c);
        const int pixelBytes = GST_VIDEO_FORMAT_INFO_PSTRIDE(finfo, c);
        const int blockBytes = (m_blockColumns >> wsub) * pixelBytes;
        const auto* src = static_cast<const BYTE*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
        const std::ptrdiff_t srcStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
        BYTE* dst = m_gathered.data() + GST_VIDEO_INFO_PLANE_OFFSET(&m_gatheredInfo, p);
        const std::ptrdiff_t dstStride = GST_VIDEO_INFO_PLANE_STRIDE(&m_gatheredInfo, p);
        const int srcPlaneRows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c);
        for (const Run& rowRun : m_rowRuns) {
            const int first = rowRun.first >> hsub;
            const int end =
                std::min(srcPlaneRows, (rowRun.first + rowRun.count + (1 << hsub) - 1) >> hsub);
            const int at = rowRun.at >> hsub;
            for (int r = first; r < end; ++r) {
                const BYTE* s = src + r * srcStride;
                BYTE* d = dst + (at + r - first) * dstStride;
                for (const Run& run : m_columnRuns) {
                    const int blocks = (run.count + m_blockColumns - 1) / m_blockColumns;
                    const std::ptrdiff_t from =
                        (run.first / m_blockColumns) * std::ptrdiff_t{blockBytes};
                    const std::ptrdiff_t to =
                        (run.at / m_blockColumns) * std::ptrdiff_t{blockBytes};
                    const std::ptrdiff_t bytes = std::min(
                        {std::ptrdiff_t{blocks} * blockBytes, srcStride - from, dstStride - to});
                    CopyRun(d + to, s + from, static_cast<std::size_t>(bytes));
                }
            }
        }
    }
}

// Pixel by pixel, for formats without subsampling (every plane's pixels of pixelBytes bytes)
// and for planar 4:2:0 gathered as 4:4:4 (its luma, and its block's chroma samples repeated;
// component c in plane c).
void GstPartialConverter::GatherPixels(const GstVideoFrame& frame) {
    const std::size_t count = m_gatheredColumns.size();
    const int* columns = m_gatheredColumns.data();
    const GstVideoFormatInfo* finfo = frame.info.finfo;
    const int planes = m_as444 ? 3 : static_cast<int>(GST_VIDEO_FRAME_N_PLANES(&frame));
    for (int p = 0; p < planes; ++p) {
        const int shift = m_as444 && p > 0 ? 1 : 0;
        const auto* src = static_cast<const BYTE*>(m_as444 ? GST_VIDEO_FRAME_COMP_DATA(&frame, p)
                                                           : GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
        const std::ptrdiff_t srcStride = m_as444 ? GST_VIDEO_FRAME_COMP_STRIDE(&frame, p)
                                                 : GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
        const int pixelBytes =
            m_as444 ? 1 : GST_VIDEO_FORMAT_INFO_PSTRIDE(finfo, ComponentOfPlane(finfo, p));
        BYTE* dst = m_gathered.data() + GST_VIDEO_INFO_PLANE_OFFSET(&m_gatheredInfo, p);
        const std::ptrdiff_t dstStride = GST_VIDEO_INFO_PLANE_STRIDE(&m_gatheredInfo, p);
        for (const Run& rowRun : m_rowRuns) {
            for (int r = rowRun.first; r < rowRun.first + rowRun.count; ++r) {
                const BYTE* s = src + (r >> shift) * srcStride;
                BYTE* d = dst + (rowRun.at + r - rowRun.first) * dstStride;
                switch (pixelBytes) {
                    case 1:
                        for (std::size_t g = 0; g < count; ++g) {
                            d[g] = s[columns[g] >> shift];
                        }
                        break;
                    case 4:
                        for (std::size_t g = 0; g < count; ++g) {
                            std::memcpy(d + 4 * g, s + 4 * static_cast<std::size_t>(columns[g]), 4);
                        }
                        break;
                    default:
                        for (std::size_t g = 0; g < count; ++g) {
                            std::memcpy(d + pixelBytes * g,
                                        s + pixelBytes * static_cast<std::size_t>(columns[g]),
                                        static_cast<std::size_t>(pixelBytes));
                        }
                        break;
                }
            }
        }
    }
}

int GstPartialConverter::Convert(const GstVideoFrame& frame, std::span<const BYTE> rows,
                                 std::span<const BYTE> columns) {
    const GstVideoInfo& info = frame.info;
    if (!IsPartiallyConvertible(GST_VIDEO_INFO_FORMAT(&info))) {
        Release();
        return -1;
    }
    const bool samePlan = m_planned &&
                          GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_INFO_FORMAT(&m_info) &&
                          GST_VIDEO_INFO_WIDTH(&info) == GST_VIDEO_INFO_WIDTH(&m_info) &&
                          GST_VIDEO_INFO_HEIGHT(&info) == GST_VIDEO_INFO_HEIGHT(&m_info) &&
                          gst_video_colorimetry_is_equal(&info.colorimetry, &m_info.colorimetry) &&
                          info.chroma_site == m_info.chroma_site && SameMarks(m_rowsMarked, rows) &&
                          SameMarks(m_columnsMarked, columns);
    if (!samePlan && !Plan(info, rows, columns)) {
        Release();
        return -1;
    }

    if (m_ownKernels) {
        ConvertByOwnKernels(frame);
        return 0;
    }
    if (m_whole) {
        GstVideoFrame out{};
        out.info = m_convertedInfo;
        out.data[0] = m_store.data();
        gst_video_converter_frame(m_converter, &frame, &out);
        return 0;
    }
    if (m_as444 || (m_blockColumns == 1 && m_blockRows == 1)) {
        GatherPixels(frame);
    } else {
        GatherBlocks(frame);
    }

    GstVideoFrame in{};
    GstVideoFrame out{};
    in.info = m_gatheredInfo;
    out.info = m_convertedInfo;
    for (int p = 0; p < static_cast<int>(GST_VIDEO_INFO_N_PLANES(&m_gatheredInfo)); ++p) {
        in.data[p] = m_gathered.data() + GST_VIDEO_INFO_PLANE_OFFSET(&m_gatheredInfo, p);
    }
    out.data[0] = m_converted.data();
    gst_video_converter_frame(m_converter, &in, &out);

    // Putting back: each kept row's gathered pixels at their own columns, at rising columns, 4
    // bytes a move: the fourth byte lands on the next column, which a later pixel writes or
    // nothing reads.
    const std::ptrdiff_t convertedStride = GST_VIDEO_INFO_PLANE_STRIDE(&m_convertedInfo, 0);
    const std::size_t count = m_gatheredColumns.size();
    const int* gatheredColumns = m_gatheredColumns.data();
    for (const Run& rowRun : m_rowRuns) {
        for (int r = rowRun.first; r < rowRun.first + rowRun.count; ++r) {
            if (!Marked(m_rowsMarked, r)) {
                continue;
            }
            const BYTE* s = m_converted.data() + (rowRun.at + r - rowRun.first) * convertedStride;
            BYTE* d = m_rowTable[static_cast<std::size_t>(r)];
            for (std::size_t g = 0; g < count; ++g) {
                std::memcpy(d + 3 * static_cast<std::size_t>(gatheredColumns[g]), s + 4 * g, 4);
            }
        }
    }
    return 0;
}

// The format's layout, colour description and siting decide whether the row kernels take the
// frame: the planar and packed 8-bit YUV formats of GstPartialConverter with a measured matrix
// and chroma sited as the JPEG or MPEG-2 convention has it, progressive; grey; the RGB orders.
bool GstPartialConverter::PlanOwnKernels(const GstVideoInfo& info, std::span<const BYTE> columns) {
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    if (GST_VIDEO_INFO_IS_INTERLACED(&info)) {
        return false;
    }
    std::vector<int> marked;
    for (int x = 0; x < width; ++x) {
        if (Marked(columns, x)) {
            marked.push_back(x);
        }
    }
    const GstVideoFormatInfo* finfo = info.finfo;
    if (GST_VIDEO_FORMAT_INFO_IS_RGB(finfo)) {
        PlanYuvColumns(marked, width, 0, ChromaTaps::Own, m_kernelColumns);
        return true;
    }
    const bool grey = format == GST_VIDEO_FORMAT_GRAY8;
    ChromaTaps across = ChromaTaps::Own;
    m_verticalTaps = ChromaTaps::Own;
    if (!grey) {
        if (!KernelColorimetry(info.colorimetry) ||
            (info.chroma_site != GST_VIDEO_CHROMA_SITE_JPEG &&
             info.chroma_site != GST_VIDEO_CHROMA_SITE_MPEG2)) {
            return false;
        }
        if (!GathersAs444(format)) {
            across = info.chroma_site == GST_VIDEO_CHROMA_SITE_MPEG2 ? ChromaTaps::Cosited
                                                                     : ChromaTaps::Centred;
            m_verticalTaps = ChromaTaps::Centred;
        }
    }
    m_matrix = MatrixFor(info.colorimetry, grey);
    if (!m_matrix) {
        return false;
    }
    const int wsub = grey ? 0 : GST_VIDEO_FORMAT_INFO_W_SUB(finfo, 1);
    PlanYuvColumns(marked, width, wsub, across, m_kernelColumns);
    return true;
}

// Row by row, the marked rows' marked columns, read where they lie in the frame.
void GstPartialConverter::ConvertByOwnKernels(const GstVideoFrame& frame) {
    const GstVideoInfo& info = frame.info;
    const GstVideoFormatInfo* finfo = info.finfo;
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const auto rowOf = [&frame](int c, int r) {
        return static_cast<const BYTE*>(GST_VIDEO_FRAME_COMP_DATA(&frame, c)) +
               static_cast<std::ptrdiff_t>(r) * GST_VIDEO_FRAME_COMP_STRIDE(&frame, c);
    };
    if (GST_VIDEO_FORMAT_INFO_IS_RGB(finfo)) {
        const int pixelBytes = GST_VIDEO_FORMAT_INFO_PSTRIDE(finfo, 0);
        const int red = GST_VIDEO_FORMAT_INFO_POFFSET(finfo, 0);
        const int green = GST_VIDEO_FORMAT_INFO_POFFSET(finfo, 1);
        const int blue = GST_VIDEO_FORMAT_INFO_POFFSET(finfo, 2);
        for (int r = 0; r < height; ++r) {
            if (Marked(m_rowsMarked, r)) {
                ConvertRgbRow(
                    static_cast<const BYTE*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                        static_cast<std::ptrdiff_t>(r) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                    pixelBytes, blue, green, red, m_kernelColumns,
                    m_rowTable[static_cast<std::size_t>(r)]);
            }
        }
        return;
    }
    static const BYTE NO_CHROMA = 128;
    const bool grey = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_GRAY8;
    const int hsub = grey ? 0 : GST_VIDEO_FORMAT_INFO_H_SUB(finfo, 1);
    YuvRowSamples samples;
    samples.yStepBytes = GST_VIDEO_FORMAT_INFO_PSTRIDE(finfo, 0);
    samples.chromaStepBytes = grey ? 0 : GST_VIDEO_FORMAT_INFO_PSTRIDE(finfo, 1);
    for (int r = 0; r < height; ++r) {
        if (!Marked(m_rowsMarked, r)) {
            continue;
        }
        samples.pY = rowOf(0, r);
        if (grey) {
            samples.pU = samples.pV = &NO_CHROMA;
        } else {
            int nearRow = 0;
            int farRow = -1;
            YuvChromaRows(r, height, hsub, m_verticalTaps, nearRow, farRow);
            samples.pU = rowOf(1, nearRow);
            samples.pV = rowOf(2, nearRow);
            samples.pUFar = farRow < 0 ? nullptr : rowOf(1, farRow);
            samples.pVFar = farRow < 0 ? nullptr : rowOf(2, farRow);
        }
        ConvertYuvRow(*m_matrix, samples, m_kernelColumns, m_rowTable[static_cast<std::size_t>(r)]);
    }
}
