// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/GstFrameSlot.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "platform/capture/GstPartialConverter.h"

namespace {

using SlotRef = std::shared_ptr<GstFrameSlot>;

// Each callback registration keeps its own reference to the slot, dropped by GStreamer
// through this notify when the registration goes (with the appsink or its pad).
void DropSlotRef(gpointer p) {
    // Deletes only the heap-held shared_ptr of this registration; the slot itself goes when the
    // last such reference, or the last one held elsewhere, is dropped.
    delete static_cast<SlotRef*>(p);
}

// The returned reference is good for the length of a callback only, while the registration still
// holds its SlotRef.
GstFrameSlot& SlotOf(gpointer p) {
    return **static_cast<SlotRef*>(p);
}

}  // namespace

GstFrameSlot::~GstFrameSlot() {
    if (m_sample) {
        gst_sample_unref(m_sample);
    }
}

void GstFrameSlot::Attach(const std::shared_ptr<GstFrameSlot>& slot, GstAppSink* appsink,
                          void (*onEnd)(GstElement*)) {
    // Written without the mutex, and OnEos reads it without the mutex too, so Attach has to run
    // before the streaming thread can reach the end of the stream.
    slot->m_onEnd = onEnd;
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = &GstFrameSlot::OnEos;
    callbacks.new_preroll = &GstFrameSlot::OnNewPreroll;
    callbacks.new_sample = &GstFrameSlot::OnNewSample;
    // GStreamer copies the callbacks struct, so the local one may go. The callbacks and the pad
    // probe each need a SlotRef of their own, because each registration's notify deletes the one
    // it was given.
    gst_app_sink_set_callbacks(appsink, &callbacks, new SlotRef(slot), &DropSlotRef);

    GstPadPtr pad = GstPadPtr::Adopt(gst_element_get_static_pad(GST_ELEMENT(appsink), "sink"));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &GstFrameSlot::OnPadEvent,
                      new SlotRef(slot), &DropSlotRef);
}

void GstFrameSlot::WatchSizeAt(const std::shared_ptr<GstFrameSlot>& slot, GstPad* pad) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &GstFrameSlot::OnUpstreamEvent,
                      new SlotRef(slot), &DropSlotRef);
}

// Takes over the caller's reference to sample. With buffering off the new sample itself becomes
// the one to release, and the frame count stays where it is.
void GstFrameSlot::Keep(GstSample* sample) {
    GstSample* old = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (m_buffering) {
            old = std::exchange(m_sample, sample);
            // Counted under the same lock as the swap, so a changed number means the new sample is
            // already in place. Dropping the frame or turning buffering off does not reset it.
            ++m_framesKept;
        } else {
            old = sample;
        }
    }
    // Unreferencing may free a buffer back to its pool: done outside the lock.
    if (old) {
        gst_sample_unref(old);
    }
}

void GstFrameSlot::NoteCaps(GstCaps* caps) {
    GstVideoInfo info;
    // Caps that can't be read as video leave an earlier format standing and wake no waiter.
    if (!gst_video_info_from_caps(&info, caps)) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_info = info;
        m_hasFormat = true;
    }
    m_formatSettled.notify_all();
}

void GstFrameSlot::NoteUpstreamSize(GstCaps* caps) {
    // Empty caps have no structure 0 to ask for, hence the size check first. Only the two integers
    // are read, so compressed caps such as a JPEG stream's serve as well as raw ones.
    const GstStructure* s = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0, height = 0;
    // A width or height that is still a range or a list is not an integer field and fails here, so
    // only a settled size is noted.
    if (!s || !gst_structure_get_int(s, "width", &width) ||
        !gst_structure_get_int(s, "height", &height) || width <= 0 || height <= 0) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_upstreamWidth = width;
        m_upstreamHeight = height;
    }
    m_formatSettled.notify_all();
}

GstFlowReturn GstFrameSlot::OnNewSample(GstAppSink* appsink, gpointer self) {
    // Pulling gives a full reference, which Keep takes over. Null comes at the end of the stream
    // or when the appsink is stopped, and then there is nothing to keep.
    if (GstSample* sample = gst_app_sink_pull_sample(appsink)) {
        SlotOf(self).Keep(sample);
    }
    return GST_FLOW_OK;
}

GstFlowReturn GstFrameSlot::OnNewPreroll(GstAppSink* appsink, gpointer self) {
    // In PAUSED the appsink offers only this preroll sample, so taking it lets a copy find a frame
    // before the graph plays, provided buffering is already on.
    if (GstSample* sample = gst_app_sink_pull_preroll(appsink)) {
        SlotOf(self).Keep(sample);
    }
    return GST_FLOW_OK;
}

void GstFrameSlot::OnEos(GstAppSink* appsink, gpointer self) {
    GstFrameSlot& slot = SlotOf(self);
    // Stopped before the callback runs, so whatever onEnd sets off already finds Stopped() true.
    // The mutex is free again by then, so onEnd may lead back into the slot.
    slot.MarkStopped();
    if (slot.m_onEnd) {
        slot.m_onEnd(GST_ELEMENT(appsink));
    }
}

GstPadProbeReturn GstFrameSlot::OnPadEvent(GstPad*, GstPadProbeInfo* info, gpointer self) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps* caps = nullptr;
        // The caps stay owned by the event: they are used within this call and not unreferenced.
        gst_event_parse_caps(event, &caps);
        SlotOf(self).NoteCaps(caps);
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn GstFrameSlot::OnUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer self) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        // Fills the upstream size only. The appsink's own format in m_info is left alone, since it
        // takes precedence in WaitForFormat.
        SlotOf(self).NoteUpstreamSize(caps);
    }
    return GST_PAD_PROBE_OK;
}

void GstFrameSlot::SetBuffering(bool on) {
    GstSample* old = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // Flag and sample change under one lock: otherwise a Keep running in between could leave a
        // frame behind after buffering went off.
        m_buffering = on;
        if (!on) {
            old = std::exchange(m_sample, nullptr);
        }
    }
    if (old) {
        gst_sample_unref(old);
    }
}

bool GstFrameSlot::WaitForFormat(int timeoutMs, GstVideoInfo& info) {
    std::unique_lock lock(m_mutex);
    // The predicate is tested before sleeping and after each wake-up, so a format noted before the
    // call returns at once and a spurious wake-up doesn't end the wait.
    m_formatSettled.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return m_hasFormat || m_upstreamWidth > 0 || m_stopped; });
    // Tested before the other outcomes: a stream that settled and then stopped still gives its
    // format.
    if (m_hasFormat) {
        info = m_info;
        return true;
    }
    // Only the size is known here. JPEG caps of 640 x 480, for example, give a BGR layout of 640 x
    // 480 with rows of 1920 bytes.
    if (m_upstreamWidth > 0) {
        return gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGR,
                                         static_cast<guint>(m_upstreamWidth),
                                         static_cast<guint>(m_upstreamHeight));
    }
    return false;
}

void GstFrameSlot::MarkStopped() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_formatSettled.notify_all();
}

bool GstFrameSlot::Stopped() const {
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

bool GstFrameSlot::ReportFailureOnce() {
    std::lock_guard lock(m_mutex);
    // exchange returns the old flag: the first call finds false and gives true, later ones find
    // true and give false until Rearm clears it.
    return !std::exchange(m_failureReported, true);
}

// The format, the upstream size and the kept frame survive, so a format wait after a reconnect is
// answered at once from what was noted before.
void GstFrameSlot::Rearm() {
    std::lock_guard lock(m_mutex);
    m_stopped = false;
    m_failureReported = false;
}

void GstFrameSlot::DropNewest() {
    GstSample* old = nullptr;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_sample, nullptr);
    }
    if (old) {
        gst_sample_unref(old);
    }
}

GstSamplePtr GstFrameSlot::Newest() const {
    std::lock_guard lock(m_mutex);
    // The reference is taken while the lock is held; otherwise Keep could swap the sample out and
    // free it between reading the pointer and referencing it.
    return GstSamplePtr::Ref(m_sample);
}

std::uint64_t GstFrameSlot::FramesKept() const {
    std::lock_guard lock(m_mutex);
    return m_framesKept;
}

void GstFrameSlot::SetName(std::string name) {
    std::lock_guard lock(m_mutex);
    m_name = std::move(name);
}

std::string GstFrameSlot::Name() const {
    std::lock_guard lock(m_mutex);
    return m_name;
}

void FixFrameSize(GstAppSink* appsink, int width, int height) {
    // The caps come before the reconfigure event, which travels upstream from the sink pad. In the
    // other order the stream could settle again on the old size.
    gst_app_sink_set_caps(appsink, PartiallyConvertibleCaps(width, height).get());
    GstPadPtr pad = GstPadPtr::Adopt(gst_element_get_static_pad(GST_ELEMENT(appsink), "sink"));
    gst_pad_push_event(pad.get(), gst_event_new_reconfigure());
}

const GstVideoInfo* SampleLayout::Of(GstCaps* caps) {
    if (!caps) {
        return nullptr;
    }
    // Compares addresses, not contents. A failed parse is remembered too, so caps that are no
    // video aren't parsed again for each sample.
    if (caps != m_caps.get()) {
        m_caps = GstCapsPtr::Ref(caps);
        m_isVideo = gst_video_info_from_caps(&m_info, caps) != FALSE;
    }
    return m_isVideo ? &m_info : nullptr;
}

namespace {

// Maps a sample of BGR or a partially convertible format for reading, checking its size when
// expected is given. The caps are read through layout when one is given.
bool MapFrame(GstSample* sample, const GstVideoInfo* expected, SampleLayout* layout,
              GstVideoFrame& frame) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo parsed;
    const GstVideoInfo* info = nullptr;
    // info points into the cache or at the local parsed; either will do, because mapping copies
    // the layout into frame.
    if (layout) {
        info = layout->Of(caps);
    } else if (caps && gst_video_info_from_caps(&parsed, caps)) {
        info = &parsed;
    }
    if (!info || !buffer ||
        (GST_VIDEO_INFO_FORMAT(info) != GST_VIDEO_FORMAT_BGR &&
         !IsPartiallyConvertible(GST_VIDEO_INFO_FORMAT(info)))) {
        return false;
    }
    // The format is not compared: expected may say BGR while the frames arrive in a partially
    // convertible format.
    if (expected && (GST_VIDEO_INFO_WIDTH(info) != GST_VIDEO_INFO_WIDTH(expected) ||
                     GST_VIDEO_INFO_HEIGHT(info) != GST_VIDEO_INFO_HEIGHT(expected))) {
        return false;
    }
    // After true the caller has to unmap the frame; after false nothing is mapped.
    return gst_video_frame_map(&frame, info, buffer, GST_MAP_READ) != FALSE;
}

bool IsBgr(const GstVideoFrame& frame) {
    return GST_VIDEO_FRAME_FORMAT(&frame) == GST_VIDEO_FORMAT_BGR;
}

}  // namespace

// Source rows are top-down at the frame's own stride (from its video meta, or the caps'
// default layout), or those of the frame's wanted rows converted to BGR; the DIB's rows are
// bottom-up at DibStrideBytes(width). Row r of the frame becomes DIB row height - 1 - r: width
// x 3 pixel bytes copied, the filler bytes zeroed.
int CopySampleToDib(GstSample* sample, const GstVideoInfo* expected, BYTE* dib,
                    std::size_t sizeBytes, std::span<const BYTE> rowsWanted, SampleLayout* layout) {
    GstVideoFrame frame;
    if (!MapFrame(sample, expected, layout, frame)) {
        return -1;
    }
    const long long width = GST_VIDEO_FRAME_WIDTH(&frame);
    const long long height = GST_VIDEO_FRAME_HEIGHT(&frame);
    const long long dibStrideBytes = DibStrideBytes(width);
    const long long needBytes = dibStrideBytes * height;
    // Checked before any write, which keeps the store untouched on failure. A null store passes
    // only when no bytes are needed.
    if (needBytes > static_cast<long long>(sizeBytes) || (needBytes > 0 && !dib)) {
        gst_video_frame_unmap(&frame);
        return -1;
    }
    // Another format is converted whole (the wanted rows of it), by a converter of this copy's
    // own: a copy is rare, and its stores go with it.
    GstPartialConverter converter;
    // Stays null for a BGR frame, which makes the loop below read the mapped plane directly.
    const BYTE* const* rows = nullptr;
    if (!IsBgr(frame)) {
        if (converter.Convert(frame, rowsWanted, {}) != 0) {
            gst_video_frame_unmap(&frame);
            return -1;
        }
        rows = converter.Rows();
    }
    const auto* src = static_cast<const BYTE*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const long long srcStrideBytes = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const auto pixelBytes = static_cast<std::size_t>(3 * width);
    // DIB rows are padded to 4 bytes: a width of 5 has 15 pixel bytes in a row of 16, leaving 1
    // filler byte.
    const auto fillerBytes = static_cast<std::size_t>(dibStrideBytes) - pixelBytes;
    for (long long r = 0; r < height; ++r) {
        // With rowsWanted {1, 0} and a height of 4, row 1 is skipped and rows 0, 2 and 3 are
        // copied, the last two because they lie beyond the span.
        if (static_cast<std::size_t>(r) < rowsWanted.size() &&
            rowsWanted[static_cast<std::size_t>(r)] == 0) {
            continue;
        }
        // With a height of 480, row 0 goes to DIB row 479 and row 479 to DIB row 0.
        BYTE* dst = dib + (height - 1 - r) * dibStrideBytes;
        std::memcpy(dst, rows ? rows[r] : src + r * srcStrideBytes, pixelBytes);
        std::memset(dst + pixelBytes, 0, fillerBytes);
    }
    gst_video_frame_unmap(&frame);
    return 0;
}

int ReadSampleInPlace(GstSample* sample, const GstVideoInfo* expected, CaptureFrameReader& reader,
                      SampleLayout* layout, GstPartialConverter* converter) {
    GstVideoFrame frame;
    if (!MapFrame(sample, expected, layout, frame)) {
        return -1;
    }
    const int width = GST_VIDEO_FRAME_WIDTH(&frame);
    const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
    if (IsBgr(frame)) {
        // The reader gets pointers into the mapped buffer, so the unmap waits until it returns,
        // and it must not keep them.
        reader.ReadFrame(static_cast<const BYTE*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                         GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), width, height);
        gst_video_frame_unmap(&frame);
        return 0;
    }
    std::span<const BYTE> rows, columns;
    // Asked before converting, as the answer limits what is converted. The spans only refer to the
    // reader's data, which must stay unchanged until Convert returns.
    reader.PixelsRead(width, height, rows, columns);
    if (!converter || converter->Convert(frame, rows, columns) != 0) {
        gst_video_frame_unmap(&frame);
        return -1;
    }
    // The converted rows hold copies: the sample's pixels are not needed any more.
    gst_video_frame_unmap(&frame);
    reader.ReadConvertedFrame(converter->Rows(), width, height);
    return 0;
}
