// SPDX-License-Identifier: GPL-2.0-or-later
// VideoWriter: hands 24-bit pictures to a GStreamer pipeline that ends in any sink: an
// encoder, muxer and file, a v4l2 loopback device, a window, a network stream.
//
// The frames enter through an appsrc as BGR at a fixed size. Each is copied out of the
// caller's bottom-up DIB rows into a buffer of a pool, so that pushing a frame allocates
// nothing once the pool is warm, and queued on the appsrc; the pipeline's own threads encode
// and write. Two ways of pacing:
//   - live: the queue holds a few frames and never blocks the caller; a frame that finds it
//     full (or no free pool buffer) is dropped and counted. The pipeline's clock starts with
//     the first frame, so timestamps counted from the first frame are running time.
//   - offline: the caller blocks while the queue is full, and nothing is dropped.
// The end comes in two steps, so that several writers end together: EndStream sends the end
// of the stream, WaitEnd waits for it to reach the sinks (files are then complete) against a
// deadline that may be shared by all of them.
//
// All calls come from one thread. Operations return 0 or -1; failures carry a one-line
// message.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/WinTypes.h"

class VideoWriter {
public:
    enum class Pacing { Live, Offline };

    VideoWriter();
    // Stops the pipeline; a stream not finished is cut off.
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Builds "appsrc ! videoconvert ! <description>" for width x height BGR frames at the
    // nominal rate fpsNumerator / fpsDenominator and starts it. With fileFd >= 0 the
    // description is followed by a sink writing to that open, seekable file, which stays the
    // caller's to close once the writer is gone; a failed write is then told by the system's
    // reason ("No space left on device"). -1 with the reason when the description does not
    // parse, names an element that is not installed, or the pipeline cannot start (a file
    // that cannot be created, a device that cannot be opened). Once.
    int Open(const std::string& description, int fileFd, int width, int height, int fpsNumerator,
             int fpsDenominator, Pacing pacing, std::string& error);

    // Queues one frame: rows of stride bytes, bottom row first, as a DIB stores them; width
    // and height as opened. timestampNs counts from the stream's start, durationNs may be -1
    // (unknown). 0 when queued, 1 when dropped (live only), -1 when the pipeline has failed
    // (the reason in error).
    int Push(const BYTE* bits, int stride, std::int64_t timestampNs, std::int64_t durationNs,
             std::string& error);

    // Sends the end of the stream after the queued frames. -1 with the reason when the
    // pipeline has failed already. Once; pushes are refused afterwards.
    int EndStream(std::string& error);
    // After EndStream: waits until the end has reached the sinks, or the pipeline has failed,
    // or deadline has passed (a pipeline that ended or failed before is not waited for); then
    // stops the pipeline. -1 with the reason on an error or a timeout. Once.
    int WaitEnd(std::chrono::steady_clock::time_point deadline, std::string& error);

    // Frames handed to Push, and the ones of them dropped.
    long long GetFrameCount() const { return m_frames; }
    long long GetDroppedCount() const { return m_dropped; }

private:
    struct Pipeline;
    std::unique_ptr<Pipeline> m_pipeline;
    long long m_frames = 0;
    long long m_dropped = 0;
};
