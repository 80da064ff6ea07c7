// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/ClipReader.h"

#include <glib/gstdio.h>
#include <gst/app/gstappsink.h>
#include <gst/base/gsttypefindhelper.h>
#include <gst/video/video.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "platform/Cpu.h"
#include "platform/capture/GstPartialConverter.h"
#include "platform/capture/GstSteerConversion.h"
#include "platform/capture/PictureFileCheck.h"
#include "platform/gst/GstErrorText.h"
#include "platform/gst/GstPtr.h"

namespace {

// Decoded frames the decoder may run ahead of the reader before it waits.
constexpr guint AHEAD_FRAMES = 4;
// How long opening may take to reach the first frame.
constexpr GstClockTime OPEN_TIMEOUT = 20 * GST_SECOND;
// The largest picture file read whole.
constexpr long long MAX_PICTURE_BYTES = 256LL * 1024 * 1024;

// What the decoder's pads showed, written on its streaming threads: a clip that prerolls to no
// frame but exposed streams holds no video.
struct PadsSeen {
    GstElement* converter = nullptr;
    std::atomic<bool> any{false};
    std::atomic<bool> video{false};
};

// Links the first video pad the decoder exposes to the converter; other streams stay unlinked.
void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* seen = static_cast<PadsSeen*>(data);
    seen->any = true;
    GstPadPtr sink =
        GstPadPtr::Adopt(gst_element_get_static_pad(GST_ELEMENT(seen->converter), "sink"));
    GstCapsPtr caps = GstCapsPtr::Adopt(gst_pad_get_current_caps(pad));
    if (!caps) {
        caps = GstCapsPtr::Adopt(gst_pad_query_caps(pad, nullptr));
    }
    const GstStructure* s = caps ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    if (s == nullptr || !g_str_has_prefix(gst_structure_get_name(s), "video/")) {
        return;
    }
    seen->video = true;
    if (!gst_pad_is_linked(sink.get())) {
        gst_pad_link(pad, sink.get());
    }
}

// The worker threads a video decoder is given: one for each processor this process may run on
// but one, which the reader's own thread keeps busy (the render converts, scales, composites
// and writes there), and at least one. Without it libav's decoders start a thread for every
// processor of the machine, however few the process may use; those then take turns on the
// processors it has, and each holds a frame in flight. Measured on two processors: with one
// decoder thread the render of a 640x480 and of a 1920x1080 clip took 7 % and 10 % less time
// than with two, and with two 10 % and 15 % less than with libav's fifteen.
int DecoderThreads() {
    const int allowed = ProcessorsAllowed();
    if (allowed == 0) {
        return 0;  // the decoder's own choice
    }
    return allowed > 1 ? allowed - 1 : 1;
}

// Gives each video decoder the decodebin plugs the threads DecoderThreads counts; a decoder
// without a "max-threads" property of that kind keeps its own.
void OnElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    const int threads = GPOINTER_TO_INT(data);
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads");
    if (threads > 0 && spec != nullptr && G_PARAM_SPEC_VALUE_TYPE(spec) == G_TYPE_INT &&
        (spec->flags & G_PARAM_WRITABLE) != 0) {
        g_object_set(element, "max-threads", threads, nullptr);
    }
}

// Tells the allocation query from upstream that the reader takes frames whose planes lie at
// any offsets and strides (GstVideoMeta; Read maps them with gst_video_frame_map). libav's
// decoders then hand over the frames they decoded into instead of copying each into a buffer
// of the plain layout, in the decoder's thread (measured at 640x480; a 1920x1080 frame, which
// the decoder pads to 1088 rows, is still copied once).
GstPadProbeReturn OnAllocationQuery(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION &&
        !gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr)) {
        gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    }
    return GST_PAD_PROBE_OK;
}

// 0 for a regular file; else -1 with what stands at the name instead.
int CheckRegularFile(const std::string& file, std::string& error) {
    GStatBuf status;
    if (g_stat(file.c_str(), &status) != 0) {
        error = errno == ENOENT ? "cannot open " + file + ": no such file"
                                : "cannot open " + file + ": " + g_strerror(errno);
        return -1;
    }
    if (S_ISDIR(status.st_mode)) {
        error = file + " is a folder";
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        error = file + " is not a regular file";
        return -1;
    }
    return 0;
}

}  // namespace

struct ClipReader::Pipeline {
    GstElementPtr pipeline;
    GstElementPtr appsink;
    GstBusPtr bus;
    PadsSeen pads;
    // Converts the pixels the reader asks for of frames that are not BGR.
    GstPartialConverter converter;

    ~Pipeline() {
        if (pipeline) {
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        }
    }

    std::string Failure(const char* fallback) const {
        std::string text;
        if (PopBusError(bus.get(), text)) {
            return text;
        }
        return fallback;
    }
};

ClipReader::ClipReader() = default;
ClipReader::~ClipReader() = default;

int ClipReader::Open(const std::string& fileOrUri, std::string& error) {
    assert(!m_pipeline);
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    std::string uri;
    if (gst_uri_is_valid(fileOrUri.c_str())) {
        uri = fileOrUri;
    } else {
        if (CheckRegularFile(fileOrUri, error) != 0) {
            return -1;
        }
        GErrorPtr uriError;
        GCharPtr made(gst_filename_to_uri(fileOrUri.c_str(), uriError.out()));
        if (!made) {
            error = "cannot open " + fileOrUri;
            return -1;
        }
        uri = made.get();
    }
    return Start(fileOrUri, uri, 0, error);
}

int ClipReader::OpenPicture(const std::string& file, std::string& error) {
    assert(!m_pipeline);
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    if (CheckRegularFile(file, error) != 0) {
        return -1;
    }
    GStatBuf status;
    if (g_stat(file.c_str(), &status) != 0 || status.st_size <= 0 ||
        status.st_size > MAX_PICTURE_BYTES) {
        error = "cannot decode " + file + ": not a picture of a usable size";
        return -1;
    }
    // The decoder would take a picture cut short for whole: its structure is checked first.
    GErrorPtr readError;
    gchar* contents = nullptr;
    gsize sizeBytes = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &sizeBytes, readError.out())) {
        error = "cannot read " + file + ": " + readError.get()->message;
        return -1;
    }
    GCharPtr bytes(contents);
    const auto* data = reinterpret_cast<const guint8*>(bytes.get());
    GstCapsPtr type =
        GstCapsPtr::Adopt(gst_type_find_helper_for_data(nullptr, data, sizeBytes, nullptr));
    const GstStructure* kind = type ? gst_caps_get_structure(type.get(), 0) : nullptr;
    if (kind != nullptr && g_str_has_prefix(gst_structure_get_name(kind), "audio/")) {
        error = file + " holds no video";
        return -1;
    }
    if (const char* fault = PictureFileFault(data, sizeBytes)) {
        error = file + " does not decode completely: " + fault;
        return -1;
    }
    return Start(file, file, static_cast<long long>(sizeBytes), error);
}

// uri is a URI for a clip, a file name for a picture (wholeFileBytes > 0).
int ClipReader::Start(const std::string& name, const std::string& uri, long long wholeFileBytes,
                      std::string& error) {
    auto p = std::make_unique<Pipeline>();
    p->pipeline = GstElementPtr::Adopt(gst_pipeline_new("velmora-clip"));
    GstElement* reader = nullptr;
    if (wholeFileBytes > 0) {
        reader = gst_element_factory_make("filesrc", nullptr);
        if (reader == nullptr) {
            error = "the GStreamer core elements are not installed";
            return -1;
        }
        g_object_set(reader, "location", uri.c_str(), "blocksize", guint(wholeFileBytes), nullptr);
        gst_bin_add(GST_BIN(p->pipeline.get()), reader);
    }
    // Pictures go to gdk-pixbuf's decoder, which takes the file whole and knows every variant
    // of BMP, PNG and JPEG (libav's BMP decoder, which decodebin would pick, finds no frame in
    // a BMP file read from disk).
    GstElement* decoder =
        gst_element_factory_make(reader != nullptr ? "gdkpixbufdec" : "uridecodebin", nullptr);
    GstElement* converter = gst_element_factory_make("videoconvert", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (decoder == nullptr || converter == nullptr || filter == nullptr || sink == nullptr) {
        for (GstElement* e : {decoder, converter, filter, sink}) {
            if (e != nullptr) {
                gst_object_unref(gst_object_ref_sink(e));
            }
        }
        error = "the GStreamer base plugins are not installed";
        return -1;
    }
    p->appsink = GstElementPtr::Ref(sink);
    gst_bin_add_many(GST_BIN(p->pipeline.get()), decoder, converter, filter, sink, nullptr);
    if (reader != nullptr) {
        gst_element_link(reader, decoder);
    } else {
        g_object_set(decoder, "uri", uri.c_str(), nullptr);
    }
    // Frames of the common formats stay as decoded (Next converts the pixels asked for); any
    // other format is converted to BGR on the way.
    SteerConversion(converter, filter);
    // A whole-frame conversion costs more than decoding; it shares the frame among the
    // machine's processors.
    g_object_set(converter, "n-threads", 0u, nullptr);
    // Pulled in order, as fast as the reader takes them, none dropped.
    g_object_set(sink, "sync", FALSE, "max-buffers", AHEAD_FRAMES, "drop", FALSE,
                 "enable-last-sample", FALSE, nullptr);
    gst_element_link_many(converter, filter, sink, nullptr);
    if (reader != nullptr) {
        gst_element_link(decoder, converter);
    } else {
        p->pads.converter = converter;
        g_signal_connect(decoder, "pad-added", G_CALLBACK(OnPadAdded), &p->pads);
    }
    GstPadPtr sinkPad = GstPadPtr::Adopt(gst_element_get_static_pad(sink, "sink"));
    gst_pad_add_probe(sinkPad.get(), GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, OnAllocationQuery,
                      nullptr, nullptr);
    g_signal_connect(p->pipeline.get(), "deep-element-added", G_CALLBACK(OnElementAdded),
                     GINT_TO_POINTER(DecoderThreads()));
    p->bus = GstBusPtr::Adopt(gst_element_get_bus(p->pipeline.get()));

    GstStateChangeReturn ret = gst_element_set_state(p->pipeline.get(), GST_STATE_PAUSED);
    if (ret == GST_STATE_CHANGE_ASYNC) {
        ret = gst_element_get_state(p->pipeline.get(), nullptr, nullptr, OPEN_TIMEOUT);
    }
    if (ret != GST_STATE_CHANGE_SUCCESS && ret != GST_STATE_CHANGE_NO_PREROLL) {
        // Streams none of which is video end the preroll with a stream error that says only
        // that data went nowhere.
        if (p->pads.any && !p->pads.video) {
            error = name + " holds no video";
            return -1;
        }
        error = "cannot decode " + name + ": " + p->Failure("no video stream");
        return -1;
    }

    GstPadPtr pad = GstPadPtr::Adopt(gst_element_get_static_pad(sink, "sink"));
    GstCapsPtr caps = GstCapsPtr::Adopt(gst_pad_get_current_caps(pad.get()));
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps.get())) {
        error = "cannot decode " + name + ": no video stream";
        return -1;
    }
    m_format = {};
    m_format.biSize = sizeof(BITMAPINFOHEADER);
    m_format.biWidth = GST_VIDEO_INFO_WIDTH(&info);
    m_format.biHeight = GST_VIDEO_INFO_HEIGHT(&info);
    m_format.biPlanes = 1;
    m_format.biBitCount = 24;
    m_format.biCompression = BI_RGB;
    const long long stride = (3LL * m_format.biWidth + 3) / 4 * 4;
    m_format.biSizeImage = DWORD(stride * m_format.biHeight);
    m_fpsNumerator = GST_VIDEO_INFO_FPS_N(&info);
    m_fpsDenominator = GST_VIDEO_INFO_FPS_D(&info) > 0 ? GST_VIDEO_INFO_FPS_D(&info) : 1;

    gint64 frames = 0;
    gint64 duration = 0;
    if (gst_element_query_duration(p->pipeline.get(), GST_FORMAT_DEFAULT, &frames) && frames > 0) {
        m_estimatedFrames = frames;
    } else if (m_fpsNumerator > 0 &&
               gst_element_query_duration(p->pipeline.get(), GST_FORMAT_TIME, &duration) &&
               duration > 0) {
        m_estimatedFrames = gst_util_uint64_scale_round(guint64(duration), guint64(m_fpsNumerator),
                                                        guint64(m_fpsDenominator) * GST_SECOND);
    }

    if (gst_element_set_state(p->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        error = "cannot decode " + name + ": " + p->Failure("it does not play");
        return -1;
    }
    m_pipeline = std::move(p);
    return 0;
}

namespace {

// Copies a lent frame into a bottom-up BGR store of outStride bytes a row. GStreamer's rows
// run top-down, the store's bottom-up; the filler bytes are zeroed. Rows not wanted keep
// their bytes.
class RowCopier final : public CaptureFrameReader {
public:
    RowCopier(BYTE* buffer, std::size_t outStride, std::span<const BYTE> rowsWanted,
              std::span<const BYTE> columnsWanted)
        : m_buffer(buffer),
          m_outStride(outStride),
          m_rowsWanted(rowsWanted),
          m_columnsWanted(columnsWanted) {}

    void ReadFrame(const BYTE* pTopRow, std::ptrdiff_t strideBytes, int width,
                   int height) override {
        for (int row = 0; row < height; ++row) {
            CopyRow(pTopRow + std::ptrdiff_t(row) * strideBytes, row, width, height);
        }
    }
    void ReadConvertedFrame(const BYTE* const* pRows, int width, int height) override {
        for (int row = 0; row < height; ++row) {
            CopyRow(pRows[row], row, width, height);
        }
    }
    void PixelsRead(int, int, std::span<const BYTE>& rows,
                    std::span<const BYTE>& columns) override {
        rows = m_rowsWanted;
        columns = m_columnsWanted;
    }

private:
    void CopyRow(const BYTE* from, int row, int width, int height) {
        if (std::size_t(row) < m_rowsWanted.size() && m_rowsWanted[std::size_t(row)] == 0) {
            return;
        }
        const std::size_t rowBytes = std::size_t(width) * 3;
        BYTE* out = m_buffer + std::size_t(height - 1 - row) * m_outStride;
        std::memcpy(out, from, rowBytes);
        std::memset(out + rowBytes, 0, m_outStride - rowBytes);
    }

    BYTE* m_buffer;
    std::size_t m_outStride;
    std::span<const BYTE> m_rowsWanted;
    std::span<const BYTE> m_columnsWanted;
};

}  // namespace

int ClipReader::Next(BYTE* buffer, std::int64_t& timestampNs, std::int64_t& durationNs,
                     std::string& error, std::span<const BYTE> rowsWanted,
                     std::span<const BYTE> columnsWanted) {
    assert(m_pipeline && buffer != nullptr);
    const std::size_t outStride =
        std::size_t(m_format.biSizeImage) / std::size_t(m_format.biHeight);
    RowCopier copier(buffer, outStride, rowsWanted, columnsWanted);
    return Read(copier, timestampNs, durationNs, error);
}

int ClipReader::Read(CaptureFrameReader& reader, std::int64_t& timestampNs,
                     std::int64_t& durationNs, std::string& error) {
    assert(m_pipeline);
    GstAppSink* sink = GST_APP_SINK(m_pipeline->appsink.get());
    GstSamplePtr sample = GstSamplePtr::Adopt(gst_app_sink_pull_sample(sink));
    if (!sample) {
        if (gst_app_sink_is_eos(sink)) {
            return 0;
        }
        error = m_pipeline->Failure("decoding stopped");
        return -1;
    }
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample.get());
    if (caps == nullptr || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_WIDTH(&info) != m_format.biWidth ||
        GST_VIDEO_INFO_HEIGHT(&info) != m_format.biHeight) {
        error = "the clip's frame size changed";
        return -1;
    }
    GstBuffer* frame = gst_sample_get_buffer(sample.get());
    GstVideoFrame mapped;
    if (frame == nullptr || !gst_video_frame_map(&mapped, &info, frame, GST_MAP_READ)) {
        error = "cannot read a decoded frame";
        return -1;
    }
    const int width = m_format.biWidth;
    const int height = m_format.biHeight;
    if (GST_VIDEO_FRAME_FORMAT(&mapped) == GST_VIDEO_FORMAT_BGR) {
        reader.ReadFrame(static_cast<const BYTE*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0)),
                         GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0), width, height);
    } else {
        std::span<const BYTE> rowsWanted;
        std::span<const BYTE> columnsWanted;
        reader.PixelsRead(width, height, rowsWanted, columnsWanted);
        if (m_pipeline->converter.Convert(mapped, rowsWanted, columnsWanted) != 0) {
            gst_video_frame_unmap(&mapped);
            error = "cannot convert a decoded frame";
            return -1;
        }
        reader.ReadConvertedFrame(m_pipeline->converter.Rows(), width, height);
    }
    gst_video_frame_unmap(&mapped);
    timestampNs = GST_BUFFER_PTS_IS_VALID(frame) ? std::int64_t(GST_BUFFER_PTS(frame)) : -1;
    durationNs =
        GST_BUFFER_DURATION_IS_VALID(frame) ? std::int64_t(GST_BUFFER_DURATION(frame)) : -1;
    return 1;
}
