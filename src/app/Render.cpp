// SPDX-License-Identifier: GPL-2.0-or-later
#include "Render.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "FramePipeline.h"
#include "capture/ClipReader.h"
#include "imaging/Dib.h"
#include "imaging/SnapshotName.h"
#include "output/VideoOutput.h"
#include "platform/ui/TerminationSignals.h"

namespace {

constexpr int EXIT_FAILED = 1;
// Returned only when the outputs cannot be opened, before any frame is rendered; a failure while
// finishing them gives EXIT_FAILED.
constexpr int EXIT_BAD_OUTPUT = 2;
// The rate outputs are told when the clip names none.
constexpr int FALLBACK_FPS = 30;
constexpr int BAR_WIDTH = 30;
// Seconds between two redraws of the progress bar.
constexpr double BAR_INTERVAL = 0.2;

using Clock = std::chrono::steady_clock;

// Shows frames done of total, frames per second and time left on standard error.
class Progress {
public:
    // The clock starts here, so the rate leaves out the time spent opening the clip and the
    // outputs.
    Progress(const std::string& programName, long long total)
        : m_programName(programName),
          m_total(total),
          m_terminal(isatty(STDERR_FILENO) == 1),
          m_start(Clock::now()) {}

    void Frame(long long done) {
        if (!m_terminal) {
            return;
        }
        const double now = Seconds();
        if (now - m_lastDraw >= BAR_INTERVAL) {
            Draw(done, now);
            m_lastDraw = now;
        }
    }

    // The last state: the bar's end on a terminal, else the summary line.
    void End(long long done) {
        const double elapsed = Seconds();
        if (m_terminal) {
            Draw(done, elapsed);
            std::fputc('\n', stderr);
            return;
        }
        std::fprintf(stderr, "%s: rendered %lld frames in %.2f s (%.1f fps)\n",
                     m_programName.c_str(), done, elapsed, Rate(done, elapsed));
    }

private:
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }
    static double Rate(long long done, double elapsed) {
        return elapsed > 0 ? double(done) / elapsed : 0.0;
    }

    void Draw(long long done, double elapsed) const {
        // The clip's length is an estimate: a clip may run past it.
        const long long total = m_total >= done ? m_total : done;
        const double rate = Rate(done, elapsed);
        std::string bar(BAR_WIDTH, '-');
        if (total > 0) {
            // total is at least done here, so filled never exceeds BAR_WIDTH and the replacement
            // stays inside the bar: 45 of 90 frames give 45 * 30 / 90 = 15 marks.
            const long long filled = done * BAR_WIDTH / total;
            bar.replace(0, std::size_t(filled), std::size_t(filled), '#');
        }
        // Without a rate the time left is shown as 0:00; 2250 frames left at 30 fps are 75 s,
        // shown as 1:15.
        const long long left = rate > 0 && total > 0 ? (long long)(double(total - done) / rate) : 0;
        // The carriage return draws over the previous state and no newline follows, which is why
        // messages printed during the loop begin with one.
        std::fprintf(stderr, "\r%s: [%s] %lld/%lld frames  %.1f fps  %lld:%02lld left ",
                     m_programName.c_str(), bar.c_str(), done, total, rate, left / 60, left % 60);
        std::fflush(stderr);
    }

    std::string m_programName;
    long long m_total;
    bool m_terminal;
    Clock::time_point m_start;
    // Below zero by more than BAR_INTERVAL, so the first call of Frame draws at once.
    double m_lastDraw = -1.0;
};

// Runs the pipeline's steps on each frame the clip lends, where the frame lies: of a frame in
// another format than BGR only the pixels the scaling reads are converted, and no frame is
// copied.
class LentFrameProcessor final : public CFrameReader {
public:
    LentFrameProcessor(CFramePipeline& pipeline, ScaledPixels& pixels, Mode mode, double threshold)
        : m_pipeline(pipeline), m_pixels(pixels), m_mode(mode), m_threshold(threshold) {}
    void ReadFrame(const PictureRows& frame) override {
        m_pipeline.Process(frame, m_mode, m_threshold);
    }
    void PixelsRead(int width, int height, std::span<const BYTE>& rows,
                    std::span<const BYTE>& columns) override {
        m_pixels.Mark(width, height, m_pipeline.Size(), rows, columns);
    }

private:
    CFramePipeline& m_pipeline;
    ScaledPixels& m_pixels;
    Mode m_mode;
    double m_threshold;
};

// Reads the background image (one frame, scaled like a frame) into the pipeline.
int ReadBackgroundImage(const std::string& file, CFramePipeline& pipeline, std::string& error) {
    CClipReader reader;
    if (reader.OpenPicture(file, error) != 0) {
        error = "bad background: " + error;
        return -1;
    }
    CDib image;
    reader.MakeFrame(image);
    std::int64_t timestamp = 0;
    std::int64_t duration = 0;
    const int got = reader.Next(image, timestamp, duration, error);
    if (got <= 0) {
        error = "bad background: " + (got == 0 ? file + " holds no picture" : error);
        return -1;
    }
    pipeline.SetBackground(image);
    return 0;
}

// The snapshot template against the rules every save applies, for the first snapshot and for
// the last the clip is expected to give (a wider number can make too long a name).
int CheckSnapshots(const CommandLine& line, long long expectedFrames, const char* name) {
    if (line.snapshots.empty()) {
        return 0;
    }
    const int last = int(std::clamp(expectedFrames - 1, 0LL, (long long)INT_MAX));
    std::string error;
    if (CheckSnapshotTemplate(line.snapshots.c_str(), last, error) != 0) {
        std::fprintf(stderr, "%s: --snapshots %s: %s\n", name, line.snapshots.c_str(),
                     error.c_str());
        return -1;
    }
    return 0;
}

// The background as the mean of the clip's first frames (of all of them when it is shorter).
int GrabFirstFrames(const std::string& clipName, int frames, CFramePipeline& pipeline,
                    std::string& error) {
    CClipReader clip;
    if (clip.Open(clipName, error) != 0) {
        return -1;
    }
    CDib frame;
    clip.MakeFrame(frame);
    std::int64_t timestamp = 0;
    std::int64_t duration = 0;
    pipeline.BeginBackgroundGrab(frames);
    for (;;) {
        const int got = clip.Next(frame, timestamp, duration, error);
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            pipeline.FinishBackgroundGrab();
            return 0;
        }
        if (pipeline.AddBackgroundFrame(frame) != 0) {
            return 0;
        }
    }
}

}  // namespace

int RunRender(const CommandLine& line, const std::string& programName) {
    const char* name = programName.c_str();
    const std::string& clipName = line.sources.front();
    std::string error;

    // A wrong snapshot template stops the render before the clip is read or a recording is
    // opened; once the clip tells its length, the last snapshot's name is checked too.
    if (CheckSnapshots(line, 0, name) != 0) {
        return EXIT_BAD_OUTPUT;
    }
    CClipReader clip;
    if (clip.Open(clipName, error) != 0) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        return EXIT_FAILED;
    }
    if (CheckSnapshots(line, clip.GetEstimatedFrameCount(), name) != 0) {
        return EXIT_BAD_OUTPUT;
    }
    CFramePipeline pipeline(line.size);
    pipeline.CreateImages();
    pipeline.SetTurn(PictureTurn{line.mirror, line.flip});
    CDib& raw = pipeline.Frame();
    clip.MakeFrame(raw);
    // Every frame, the first as a background too, is only scaled: of a clip decoded in another
    // format than BGR only the pixels the scaling reads are converted.
    ScaledPixels pixelsRead;
    pixelsRead.For(raw.GetWidth(), raw.GetHeight(), pipeline.Size());
    std::int64_t timestamp = 0;
    std::int64_t duration = 0;
    int got = clip.Next(raw, timestamp, duration, error, pixelsRead.rows, pixelsRead.columns);
    if (got < 0) {
        std::fprintf(stderr, "%s: %s: %s\n", name, clipName.c_str(), error.c_str());
        return EXIT_FAILED;
    }

    pipeline.SetSteadyOptions(line.steady);
    if (line.background == "first") {
        if (got == 0) {
            std::fprintf(stderr, "%s: %s holds no frame\n", name, clipName.c_str());
            return EXIT_FAILED;
        }
        if (line.steady.grabFrames > 1) {
            // The mean of the clip's first frames, read by a reader of their own.
            if (GrabFirstFrames(clipName, line.steady.grabFrames, pipeline, error) != 0) {
                std::fprintf(stderr, "%s: %s: %s\n", name, clipName.c_str(), error.c_str());
                return EXIT_FAILED;
            }
        } else {
            pipeline.SetBackground(raw);
        }
    } else if (ReadBackgroundImage(line.background, pipeline, error) != 0) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        return EXIT_FAILED;
    }

    const bool haveRate = clip.GetFpsNumerator() > 0;
    const int fpsNumerator = haveRate ? clip.GetFpsNumerator() : FALLBACK_FPS;
    const int fpsDenominator = haveRate ? clip.GetFpsDenominator() : 1;
    CVideoOutput outputs;
    if (outputs.Open(line.outputs, line.size.width, line.size.height, fpsNumerator, fpsDenominator,
                     CVideoOutput::Pacing::Offline, error) != 0) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        return EXIT_BAD_OUTPUT;
    }
    const std::int64_t period = std::int64_t(1000000000LL) * fpsDenominator / fpsNumerator;

    Progress progress(programName, clip.GetEstimatedFrameCount());
    long long done = 0;
    int status = 0;
    // An interrupt ends the render after the frame in hand, with its outputs finished.
    CatchTerminationSignals();
    // The first frame is in the pipeline's frame store already (it may have been the
    // background); every later one is processed as the clip lends it.
    LentFrameProcessor lentFrames(pipeline, pixelsRead, line.mode, line.threshold);
    bool inFrameStore = true;
    while (got > 0) {
        if (TakeTerminationSignal() != 0) {
            std::fprintf(stderr, "\n%s: interrupted after %lld frames\n", name, done);
            status = EXIT_FAILED;
            break;
        }
        if (inFrameStore) {
            pipeline.Process(line.mode, line.threshold);
            inFrameStore = false;
        }
        outputs.Push(pipeline.Output(), timestamp >= 0 ? timestamp : done * period, duration);
        // The pipeline numbers its snapshots from 0, one a frame: snapshot n is frame n.
        if (!line.snapshots.empty() && pipeline.SaveSnapshot(line.snapshots.c_str()) != 0) {
            std::fprintf(stderr, "\n%s: cannot write snapshot %lld with the template %s\n", name,
                         done, line.snapshots.c_str());
            status = EXIT_FAILED;
            break;
        }
        ++done;
        progress.Frame(done);
        got = clip.Next(lentFrames, timestamp, duration, error);
    }
    if (got < 0) {
        std::fprintf(stderr, "\n%s: %s: %s\n", name, clipName.c_str(), error.c_str());
        status = EXIT_FAILED;
    }
    if (outputs.Finish(nullptr, stderr, name) != 0) {
        status = EXIT_FAILED;
    }
    progress.End(done);
    return status;
}
