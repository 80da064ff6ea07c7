// SPDX-License-Identifier: GPL-2.0-or-later
// CVideoOutput: the program's outputs of its output image: recordings into video files
// (--record FILE, the codec and container chosen by the file's extension) and raw frames handed
// to any GStreamer sink description (--output DESCRIPTION). Every frame goes to all of them.
//
// A recording is written to FILE.part beside FILE and renamed over FILE once its stream is
// finished, so a file of that name is always a complete one; a recording that never got a
// frame leaves no file. The part is a file the program creates new (exclusively, never
// through a link, mode 0666 less the umask); when something already has the name FILE.part,
// it is left alone and the next free one of FILE.1.part, FILE.2.part ... is taken. A
// recording that failed is not renamed: the earlier FILE stays, and what was recorded stays
// in the part. A symbolic link at FILE is replaced by the rename, never written through.
// Opening checks every output before any frame flows, so a bad one is reported before the
// program asks anything.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Dib.h"

class VideoWriter;

struct OutputRequest {
    enum class Kind { Record, Sink };
    Kind kind = Kind::Record;
    std::string target;  // the file name, or the sink description
};

class CVideoOutput {
public:
    // How frames are paced: live, as the show runs (a frame the outputs cannot take in time is
    // dropped and counted, never waited for), or offline, as fast as the outputs take them
    // (the caller waits, and nothing is dropped).
    enum class Pacing { Live, Offline };

    CVideoOutput();
    // Finishes what Finish has not (reporting to nothing).
    ~CVideoOutput();
    CVideoOutput(const CVideoOutput&) = delete;
    CVideoOutput& operator=(const CVideoOutput&) = delete;

    // Opens every request for width x height frames at the nominal rate fpsNumerator /
    // fpsDenominator. -1 with a one-line reason naming the output when one cannot work (an
    // unknown extension, a folder that does not exist, a folder, FIFO, device or socket in the
    // file's place, a file named twice, an encoder that is not installed, a description that
    // does not parse, a sink that does not start); then none stays open and no file is left.
    // Once.
    int Open(const std::vector<OutputRequest>& requests, int width, int height, int fpsNumerator,
             int fpsDenominator, Pacing pacing, std::string& error);

    bool IsOpen() const { return !m_outputs.empty(); }
    // Whether a recording (--record) is being written: open, not failed, not finished.
    bool IsRecording() const;
    // The frames dropped so far by all outputs together (live outputs only drop).
    long long DroppedFrames() const;

    // Hands image to every output with the given timestamp and duration (-1: unknown).
    // An output that failed is reported once on report and takes no more frames.
    void Push(const CDib& image, std::int64_t timestampNs, std::int64_t durationNs);
    // Push stamped with the time elapsed since the first PushLive, each frame lasting
    // periodNs nominally.
    void PushLive(const CDib& image, std::int64_t periodNs);

    // How long the end of all the streams together may take.
    static constexpr int FINISH_TIMEOUT_MS = 20000;

    // Ends every output. Live outputs that got frames first get image once more, stamped now,
    // so that a picture frozen until the end lasts until the end. Then every stream is ended
    // at once and all are waited for against one deadline, timeoutMs from now; recordings
    // that succeeded are renamed into place, and for live outputs one line
    // "<prog>: <output>: D of N frames dropped" goes to report (none when report is null).
    // -1 when an output failed at any time (its reason reported too: for a recording
    // "<prog>: FILE: recording failed (<reason>); what was recorded is in <part>").
    int Finish(const CDib* image, std::FILE* report, const char* programName,
               int timeoutMs = FINISH_TIMEOUT_MS);

    // The encoder and muxer a recording's file name stands for (the file sink follows them),
    // or "" with a reason when the extension has no encoder. retime makes a container without
    // timestamps (AVI) keep to the nominal rate by repeating frames. Frames of more than
    // 320x240 (width x height) get the encoders' live settings.
    static std::string RecordDescription(const std::string& file, int fpsNumerator,
                                         int fpsDenominator, bool retime, std::string& error,
                                         int width, int height);

private:
    struct Output {
        OutputRequest request;
        std::string partFile;  // recordings: the file being written
        int partFd = -1;       // and its descriptor, open until the writer is gone
        bool retimed = false;  // frames repeated to a fixed rate (a live AVI recording)
        std::unique_ptr<VideoWriter> writer;
        bool failed = false;
        std::string error;
    };
    int OpenRecording(Output& output, std::string& reason);
    void CloseAll();

    std::vector<Output> m_outputs;
    Pacing m_pacing = Pacing::Live;
    std::int64_t m_liveOrigin = -1;
    std::int64_t m_lastTimestamp = -1;
    std::int64_t m_lastDuration = -1;
    bool m_finished = false;
};

// The outputs main opened for the dialog: handed over once, before the dialog starts.
void SetPendingVideoOutput(std::unique_ptr<CVideoOutput> output);
std::unique_ptr<CVideoOutput> TakePendingVideoOutput();
