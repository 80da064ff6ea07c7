// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/output/VideoWriter.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "platform/gst/GstErrorText.h"
#include "platform/gst/GstPtr.h"

namespace {

// Frames a live output holds before it drops: about a quarter of a second at the tick rate.
// An offline output blocks at the same depth instead.
constexpr guint QUEUE_FRAMES = 8;
// Buffers a pool starts with: the queue, and a few more held by an encoder and the sink.
constexpr guint POOL_START_BUFFERS = QUEUE_FRAMES + 4;
// Frames larger than this hold a shorter queue, and their pool starts with a few buffers and
// grows on demand up to the queue and the few more: a 1280x960 frame takes 3.7 MB, and an
// encoder that keeps up has only one or two of them out at a time, while a pool made whole at
// the start would keep all of them resident (it hands its buffers out in turn).
constexpr guint64 SMALL_FRAME_PIXELS = 320 * 240;
constexpr guint LARGE_QUEUE_FRAMES = 4;
constexpr guint LARGE_POOL_START_BUFFERS = 2;
constexpr guint LARGE_POOL_MAX_BUFFERS = LARGE_QUEUE_FRAMES + 4;
// How long a start may take before the sink counts as failed to start.
constexpr GstClockTime START_TIMEOUT = 5 * GST_SECOND;

using GstBufferPoolPtr = GstObjectPtr<GstBufferPool>;
using GstBufferPtr = GstMiniPtr<GstBuffer>;

// The name of the sink that writes a caller's file.
constexpr const char* FILE_SINK_NAME = "velmora_file";

// The system's reason for a failed write of the file sink, when the error tells it: a full
// file system comes as its own error code, other write errors carry the system's text after
// the descriptor in the debug text. Otherwise the error's own message.
std::string FileSinkErrorText(GstMessage* message) {
    GErrorPtr error;
    gchar* debug = nullptr;
    gst_message_parse_error(message, error.out(), &debug);
    std::string text = error ? error.get()->message : "unknown error";
    if (error &&
        g_error_matches(error.get(), GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT)) {
        text = std::strerror(ENOSPC);
    } else if (debug != nullptr) {
        const char* descriptor = std::strstr(debug, "file descriptor ");
        const char* reason = descriptor != nullptr ? std::strstr(descriptor, ": ") : nullptr;
        if (reason != nullptr && reason[2] != '\0') {
            text = reason + 2;
        }
    }
    g_free(debug);
    return text;
}

// The one-line reason of an error message: the system's reason for the file sink's, the
// element and its message for any other.
std::string WriterErrorText(GstMessage* message) {
    GstObject* source = GST_MESSAGE_SRC(message);
    if (source != nullptr && std::strcmp(GST_OBJECT_NAME(source), FILE_SINK_NAME) == 0) {
        return FileSinkErrorText(message);
    }
    return ErrorMessageText(message);
}

// Runs on the thread that posts a message. An error stops the streaming threads, so a full
// queue would never drain and an offline push would wait for room forever: lifting the
// queue's limit wakes it, and the push after it finds the error on the bus. The message
// stays there for the caller.
GstBusSyncReply WakeBlockedPushOnError(GstBus*, GstMessage* message, gpointer appsrc) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        gst_app_src_set_max_bytes(GST_APP_SRC(appsrc), G_MAXUINT64);
    }
    return GST_BUS_PASS;
}

// Pops the first error message waiting on the bus, without waiting; true and its reason.
bool PopWriterError(GstBus* bus, std::string& text) {
    GstMessagePtr message = GstMessagePtr::Adopt(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR));
    if (!message) {
        return false;
    }
    text = WriterErrorText(message.get());
    return true;
}

}  // namespace

struct VideoWriter::Pipeline {
    GstElementPtr pipeline;
    GstElementPtr appsrc;
    GstBusPtr bus;
    GstBufferPoolPtr pool;
    GstVideoInfo info = {};
    Pacing pacing = Pacing::Live;
    // Frames the queue holds before a live push drops (or an offline one blocks).
    guint queueFrames = QUEUE_FRAMES;
    bool playing = false;
    bool finished = false;

    ~Pipeline() {
        if (bus) {
            gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
        }
        if (pool) {
            gst_buffer_pool_set_active(pool.get(), FALSE);
        }
        if (pipeline) {
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        }
    }

    // The reason the pipeline failed: an error waiting on the bus, or the fallback.
    std::string Failure(const char* fallback) const {
        std::string text;
        if (bus && PopWriterError(bus.get(), text)) {
            return text;
        }
        return fallback;
    }
};

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() = default;

int VideoWriter::Open(const std::string& description, int fileFd, int width, int height,
                      int fpsNumerator, int fpsDenominator, Pacing pacing, std::string& error) {
    assert(!m_pipeline && width > 0 && height > 0 && fpsDenominator > 0);
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    if (description.find_first_not_of(" \t") == std::string::npos) {
        error = "the sink description is empty";
        return -1;
    }
    auto p = std::make_unique<Pipeline>();
    p->pacing = pacing;

    std::string launch = "appsrc name=velmora_frames ! videoconvert ! " + description;
    if (fileFd >= 0) {
        // The sink writes the descriptor as it is and seeks in it (muxers go back to fill in
        // sizes); it never opens a name, so nothing in the file's place is followed.
        launch += std::string(" ! fdsink name=") + FILE_SINK_NAME + " fd=" + std::to_string(fileFd);
    }
    GErrorPtr parseError;
    GstElement* parsed = gst_parse_launch_full(launch.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS,
                                               parseError.out());
    p->pipeline = GstElementPtr::Adopt(parsed);
    if (parseError || !p->pipeline) {
        error = parseError ? parseError.get()->message : "the sink description does not parse";
        return -1;
    }
    if (!GST_IS_PIPELINE(p->pipeline.get())) {
        error = "the sink description does not make a pipeline";
        return -1;
    }
    p->appsrc =
        GstElementPtr::Adopt(gst_bin_get_by_name(GST_BIN(p->pipeline.get()), "velmora_frames"));
    p->bus = GstBusPtr::Adopt(gst_element_get_bus(p->pipeline.get()));
    assert(p->appsrc && p->bus);

    gst_video_info_set_format(&p->info, GST_VIDEO_FORMAT_BGR, guint(width), guint(height));
    p->info.fps_n = fpsNumerator;
    p->info.fps_d = fpsDenominator;
    GstCapsPtr caps = GstCapsPtr::Adopt(gst_video_info_to_caps(&p->info));

    const bool large = guint64(width) * guint64(height) > SMALL_FRAME_PIXELS;
    p->queueFrames = large ? LARGE_QUEUE_FRAMES : QUEUE_FRAMES;
    const bool live = pacing == Pacing::Live;
    GstAppSrc* src = GST_APP_SRC(p->appsrc.get());
    gst_app_src_set_caps(src, caps.get());
    gst_app_src_set_stream_type(src, GST_APP_STREAM_TYPE_STREAM);
    g_object_set(src, "format", GST_FORMAT_TIME, "is-live", gboolean(live), "block",
                 gboolean(!live), "max-bytes", guint64(p->queueFrames) * p->info.size, nullptr);
    if (!live) {
        gst_bus_set_sync_handler(p->bus.get(), WakeBlockedPushOnError, p->appsrc.get(), nullptr);
    }
    if (live) {
        // Frames are stamped as they are made, so a sink that keeps to the clock sees each a
        // little after its time: one frame of latency lets it wait for them instead of
        // throwing them away as late; the queue can hold up to its depth of frames.
        const gint64 period = gint64(gst_util_uint64_scale_int(
            GST_SECOND, fpsDenominator, fpsNumerator > 0 ? fpsNumerator : 30));
        g_object_set(src, "min-latency", period, "max-latency", gint64(p->queueFrames) * period,
                     nullptr);
    }

    p->pool = GstBufferPoolPtr::Adopt(gst_buffer_pool_new());
    GstStructure* config = gst_buffer_pool_get_config(p->pool.get());
    gst_buffer_pool_config_set_params(config, caps.get(), guint(p->info.size),
                                      large ? LARGE_POOL_START_BUFFERS : POOL_START_BUFFERS,
                                      large ? LARGE_POOL_MAX_BUFFERS : 0);
    if (!gst_buffer_pool_set_config(p->pool.get(), config) ||
        !gst_buffer_pool_set_active(p->pool.get(), TRUE)) {
        error = "cannot make the frame buffers";
        return -1;
    }

    // A live output waits in PAUSED, with its sinks open, until the first frame starts its
    // clock; an offline one plays at once and waits for data.
    const GstState target = live ? GST_STATE_PAUSED : GST_STATE_PLAYING;
    GstStateChangeReturn ret = gst_element_set_state(p->pipeline.get(), target);
    if (ret == GST_STATE_CHANGE_ASYNC && live) {
        ret = gst_element_get_state(p->pipeline.get(), nullptr, nullptr, START_TIMEOUT);
    }
    std::string busError;
    if (ret == GST_STATE_CHANGE_FAILURE || PopWriterError(p->bus.get(), busError)) {
        error = !busError.empty() ? busError : p->Failure("the output does not start");
        return -1;
    }
    p->playing = !live;
    m_pipeline = std::move(p);
    return 0;
}

int VideoWriter::Push(const BYTE* bits, int stride, std::int64_t timestampNs,
                      std::int64_t durationNs, std::string& error) {
    assert(m_pipeline && bits != nullptr);
    Pipeline& p = *m_pipeline;
    if (p.finished) {
        error = "the output has already ended";
        return -1;
    }
    if (PopWriterError(p.bus.get(), error)) {
        return -1;
    }
    ++m_frames;
    GstAppSrc* src = GST_APP_SRC(p.appsrc.get());
    const bool live = p.pacing == Pacing::Live;
    if (live && gst_app_src_get_current_level_bytes(src) >= guint64(p.queueFrames) * p.info.size) {
        ++m_dropped;
        return 1;
    }

    GstBufferPoolAcquireParams params = {};
    params.flags = live ? GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT : GST_BUFFER_POOL_ACQUIRE_FLAG_NONE;
    GstBuffer* raw = nullptr;
    if (gst_buffer_pool_acquire_buffer(p.pool.get(), &raw, &params) != GST_FLOW_OK) {
        if (live) {
            ++m_dropped;
            return 1;
        }
        error = "no frame buffer";
        return -1;
    }
    GstBufferPtr buffer = GstBufferPtr::Adopt(raw);

    GstMapInfo map;
    if (!gst_buffer_map(buffer.get(), &map, GST_MAP_WRITE)) {
        error = "cannot write a frame buffer";
        return -1;
    }
    const int height = int(GST_VIDEO_INFO_HEIGHT(&p.info));
    const int outStride = GST_VIDEO_INFO_PLANE_STRIDE(&p.info, 0);
    const std::size_t rowBytes = std::size_t(GST_VIDEO_INFO_WIDTH(&p.info)) * 3;
    assert(stride >= int(rowBytes));
    // The DIB's rows run bottom-up, GStreamer's top-down.
    for (int row = 0; row < height; ++row) {
        std::memcpy(map.data + std::size_t(row) * outStride,
                    bits + std::size_t(height - 1 - row) * stride, rowBytes);
    }
    gst_buffer_unmap(buffer.get(), &map);
    GST_BUFFER_PTS(buffer.get()) = GstClockTime(timestampNs);
    GST_BUFFER_DTS(buffer.get()) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer.get()) =
        durationNs >= 0 ? GstClockTime(durationNs) : GST_CLOCK_TIME_NONE;

    if (!p.playing) {
        // The clock starts now, so the first frame's running time is about 0 as its stamp.
        if (gst_element_set_state(p.pipeline.get(), GST_STATE_PLAYING) ==
            GST_STATE_CHANGE_FAILURE) {
            error = p.Failure("the output does not start");
            return -1;
        }
        p.playing = true;
    }
    if (gst_app_src_push_buffer(src, buffer.release()) != GST_FLOW_OK) {
        error = p.Failure("the output stopped taking frames");
        return -1;
    }
    return 0;
}

int VideoWriter::EndStream(std::string& error) {
    assert(m_pipeline);
    Pipeline& p = *m_pipeline;
    if (p.finished) {
        error = "the output has already ended";
        return -1;
    }
    p.finished = true;
    if (PopWriterError(p.bus.get(), error)) {
        return -1;
    }
    if (!p.playing &&
        gst_element_set_state(p.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        error = p.Failure("the output does not start");
        return -1;
    }
    p.playing = true;
    gst_app_src_end_of_stream(GST_APP_SRC(p.appsrc.get()));
    return 0;
}

int VideoWriter::WaitEnd(std::chrono::steady_clock::time_point deadline, std::string& error) {
    assert(m_pipeline && m_pipeline->finished);
    Pipeline& p = *m_pipeline;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - std::chrono::steady_clock::now());
    // A message posted before, however long ago, is taken at once.
    GstMessagePtr message = GstMessagePtr::Adopt(
        gst_bus_timed_pop_filtered(p.bus.get(), left.count() > 0 ? GstClockTime(left.count()) : 0,
                                   GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    int result = 0;
    if (!message) {
        error = "the output did not finish in time";
        result = -1;
    } else if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
        error = WriterErrorText(message.get());
        result = -1;
    }
    gst_element_set_state(p.pipeline.get(), GST_STATE_NULL);
    return result;
}
