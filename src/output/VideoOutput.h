// CVideoOutput: the program's outputs of its output image: recordings into video files
// (--record FILE, the codec and container chosen by the file's extension) and raw frames handed
// to any GStreamer sink description (--output DESCRIPTION). Every frame goes to all of them.
//
// A recording is written to FILE.part beside FILE and renamed over FILE once its stream is
// finished, so a file of that name is always a complete one; a recording that never got a
// frame leaves no file. Opening checks every output before any frame flows, so a bad one is
// reported before the program asks anything.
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
    // unknown extension, a folder that does not exist, an encoder that is not installed, a
    // description that does not parse, a sink that does not start); then none stays open and
    // no file is left. Once.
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

    // Ends every output. Live outputs that got frames first get image once more, stamped now,
    // so that a picture frozen until the end lasts until the end. Then each stream is finished
    // and waited for, recordings are renamed into place, and for live outputs one line
    // "<prog>: <output>: D of N frames dropped" goes to report (none when report is null).
    // -1 when an output failed at any time (its reason reported too).
    int Finish(const CDib* image, std::FILE* report, const char* programName);

    // The sink description a recording's file name stands for, or "" with a reason when the
    // extension has no encoder. location is the file the description writes; retime makes a
    // container without timestamps (AVI) keep to the nominal rate by repeating frames.
    static std::string RecordDescription(const std::string& file, const std::string& location,
                                         int fpsNumerator, int fpsDenominator, bool retime,
                                         std::string& error);

private:
    struct Output {
        OutputRequest request;
        std::string partFile;  // recordings: the file being written
        bool retimed = false;  // frames repeated to a fixed rate (a live AVI recording)
        std::unique_ptr<VideoWriter> writer;
        bool failed = false;
        std::string error;
    };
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
