// SPDX-License-Identifier: GPL-2.0-or-later
// The newest frame of one appsink, handed from its streaming thread to the user interface.
//
// The appsink's callbacks swap each new sample into the slot under a mutex and return at
// once: the streaming thread never waits for a copy, and a copy takes its own reference to
// the newest sample, so the slot can move on while the copy runs. The format the stream
// settles on is noted from the caps event at the appsink's sink pad.
//
// The slot is shared: the appsink keeps it for its callbacks and its pad probe (released
// when the appsink goes), and the frame-buffer handle keeps it for copies.
#pragma once

#include "platform/capture/CapturePlatform.h"
#include "platform/capture/GstPartialConverter.h"
#include "platform/gst/GstPtr.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

class GstFrameSlot {
public:
    GstFrameSlot() = default;
    GstFrameSlot(const GstFrameSlot&) = delete;
    GstFrameSlot& operator=(const GstFrameSlot&) = delete;
    ~GstFrameSlot();

    // Installs the slot's callbacks on the appsink and the caps probe on its sink pad. At the
    // end of the stream the slot stops, and then onEnd (when given) is called with the appsink
    // on the streaming thread.
    static void Attach(const std::shared_ptr<GstFrameSlot>& slot, GstAppSink* appsink,
                       void (*onEnd)(GstElement* appsink) = nullptr);
    // Also notes the frame size from the caps at an earlier pad of the stream, where it is
    // settled before any frame (the JPEG side of a decoder, which gives its output caps only
    // with its first decoded frame). Frames keep that size on the way to the appsink.
    static void WatchSizeAt(const std::shared_ptr<GstFrameSlot>& slot, GstPad* pad);

    // Keeping frames on or off; off drops the frame kept.
    void SetBuffering(bool on);
    // Waits at most timeoutMs for the stream's format (the appsink's, or else BGR at the size
    // noted upstream); false when it did not settle in time or the stream failed first.
    bool WaitForFormat(int timeoutMs, GstVideoInfo& info);
    // The stream failed or ended: a format wait stops, the frame kept stays.
    void MarkStopped();
    bool Stopped() const;
    // True the first time only: a failure is reported once.
    bool ReportFailureOnce();
    // Frames flow again after a reconnect: a later failure is reported anew.
    void Rearm();
    // Drops the frame kept (buffering stays as it is): copies fail until a new one arrives.
    void DropNewest();
    // A reference to the newest sample, or none.
    GstSamplePtr Newest() const;
    // How many samples the slot has kept so far: changes with every new frame, starting at 1.
    std::uint64_t FramesKept() const;

    // The name of the device the slot serves (for diagnostics).
    void SetName(std::string name);
    std::string Name() const;

private:
    void Keep(GstSample* sample);
    void NoteCaps(GstCaps* caps);
    void NoteUpstreamSize(GstCaps* caps);

    static GstFlowReturn OnNewSample(GstAppSink* appsink, gpointer self);
    static GstFlowReturn OnNewPreroll(GstAppSink* appsink, gpointer self);
    static void OnEos(GstAppSink* appsink, gpointer self);
    static GstPadProbeReturn OnPadEvent(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn OnUpstreamEvent(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    mutable std::mutex m_mutex;
    std::condition_variable m_formatSettled;
    GstSample* m_sample = nullptr;  // owned; swapped under m_mutex
    std::uint64_t m_framesKept = 0;
    bool m_buffering = false;
    bool m_hasFormat = false;
    int m_upstreamWidth = 0;  // 0: no size noted upstream
    int m_upstreamHeight = 0;
    bool m_stopped = false;
    bool m_failureReported = false;
    void (*m_onEnd)(GstElement*) = nullptr;  // set before the stream runs
    GstVideoInfo m_info{};
    std::string m_name;
};

// Makes the appsink take frames of width x height only, in BGR or a format converted in part
// (PartiallyConvertibleCaps). A stream that has already settled
// on another size (its caps on the way while the size was chosen) is asked to settle again, so
// the scaler in front of the appsink takes the new size; the appsink's caps alone would only
// make it refuse the old size, and the stream would stop with a negotiation error.
void FixFrameSize(GstAppSink* appsink, int width, int height);

// The video layout of the caps a frame buffer's samples last came with. An appsink gives
// every sample of a stream the same caps object, so the layout is parsed again only when other
// caps come; the cache keeps a reference to the caps it read, so no other caps can be made at
// their address while it compares. One thread at a time may use it.
class SampleLayout {
public:
    SampleLayout() = default;
    SampleLayout(const SampleLayout&) = delete;
    SampleLayout& operator=(const SampleLayout&) = delete;
    // The layout of caps, or nullptr when they describe no raw video.
    const GstVideoInfo* Of(GstCaps* caps);

private:
    GstCapsPtr m_caps;
    GstVideoInfo m_info{};
    bool m_isVideo = false;
};

// Copies a sample into a bottom-up DIB store of sizeBytes bytes: rows flipped, one copy per row,
// the filler bytes at the end of each row zeroed; a sample of a partially convertible format is
// converted to BGR on the way, with the bytes a whole-frame conversion gives. When expected is
// given the sample must have its width and height. Top-down row r is copied only when r lies
// beyond rowsWanted or rowsWanted[r] is not 0 (an empty span copies every row); a row not
// copied keeps its bytes. 0, or -1 with the store untouched when the sample is neither BGR nor
// partially convertible, has another size, or does not fit.
// With layout given the caps are read through it.
int CopySampleToDib(GstSample* sample, const GstVideoInfo* expected, BYTE* dib,
                    std::size_t sizeBytes, std::span<const BYTE> rowsWanted = {},
                    SampleLayout* layout = nullptr);

// Hands a sample's pixels to reader for the length of the call: a BGR sample's in place
// (ReadFrame, mapped for reading), a partially convertible one's as the pixels the reader's
// PixelsRead names, converted by converter (ReadConvertedFrame). 0 after the call; -1, reader
// not called, when the sample is of another format or, with expected given, not of its width
// and height, cannot be mapped, or needs a converter and none is given or it fails.
int ReadSampleInPlace(GstSample* sample, const GstVideoInfo* expected, CaptureFrameReader& reader,
                      SampleLayout* layout = nullptr, GstPartialConverter* converter = nullptr);
