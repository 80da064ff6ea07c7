// SPDX-License-Identifier: GPL-2.0-or-later
#include "output/VideoOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/Cpu.h"
#include "platform/output/VideoWriter.h"

namespace {

// Names tried for a recording's part file: FILE.part, then FILE.1.part ... up to this number.
constexpr int PART_NAMES = 100;
// An MP4 file is written in fragments of this length, each complete with its own index, so a
// recording cut off anywhere plays up to its last whole fragment.
constexpr const char* MP4_MUXER = "mp4mux fragment-duration=1000";
// Bit rate of the recordings: plenty for 320x240, so a frame decodes close to what was shown.
constexpr const char* VP8_ENCODER =
    "vp8enc deadline=1 cpu-used=4 lag-in-frames=0 "
    "end-usage=vbr target-bitrate=3000000 keyframe-max-dist=60";
constexpr const char* H264_ENCODER =
    "video/x-raw,format=I420 ! x264enc speed-preset=veryfast tune=zerolatency bitrate=3000 "
    "key-int-max=60 ! video/x-h264,profile=main";
constexpr const char* MJPEG_ENCODER = "jpegenc quality=95";
// Pictures larger than 320x240 are encoded for live work: the fastest settings of each
// encoder on four threads, at a rate that keeps a 1280x960 silhouette's edges clean, so that a
// show's rate holds without dropped frames (the pictures up to 320x240 keep the settings above).
constexpr int LIVE_ENCODING_ABOVE_PIXELS = 320 * 240;
constexpr int LIVE_ENCODER_THREADS = 4;
constexpr const char* VP8_LIVE_ENCODER_THREADS = "vp8enc deadline=1 cpu-used=8 threads=";
constexpr const char* VP8_LIVE_ENCODER_REST =
    " token-partitions=2 lag-in-frames=0 end-usage=vbr target-bitrate=8000000 "
    "keyframe-max-dist=60";
constexpr const char* H264_LIVE_ENCODER =
    "video/x-raw,format=I420 ! x264enc speed-preset=ultrafast tune=zerolatency threads=4 "
    "bitrate=8000 key-int-max=60 ! video/x-h264,profile=main";

// VP8's live encoder, on no more threads than the processors the program may run on: its
// threads wait for each other by spinning, so four of them on two processors encode 1280x960
// at 7 frames a second where two manage 90.
std::string Vp8LiveEncoder() {
    const int allowed = ProcessorsAllowed();
    const int threads =
        allowed > 0 && allowed < LIVE_ENCODER_THREADS ? allowed : LIVE_ENCODER_THREADS;
    return VP8_LIVE_ENCODER_THREADS + std::to_string(threads) + VP8_LIVE_ENCODER_REST;
}

// The slot is built at its first use, so it does not depend on the order in which static objects
// are initialised.
std::unique_ptr<CVideoOutput>& Pending() {
    static std::unique_ptr<CVideoOutput> pending;
    return pending;
}

// Folds only A to Z, whatever the locale: "Clip.WEBM" gives ".webm". A name without an extension
// gives "", which RecordDescription refuses.
std::string LowerExtension(const std::string& file) {
    std::string ext = std::filesystem::path(file).extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return ext;
}

std::string OutputName(const OutputRequest& request) {
    return request.target;
}

// What a thing other than a regular file or a link in a recording's place is, or "".
const char* OddFileKind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "";
}

// A file named by its folder (device and inode, so that a link to the folder or another
// spelling of it is the same) and its own name in that folder.
struct FileIdentity {
    dev_t folderDevice = 0;
    ino_t folderInode = 0;
    std::string name;
    bool operator==(const FileIdentity&) const = default;
};

VideoWriter::Pacing WriterPacing(CVideoOutput::Pacing pacing) {
    return pacing == CVideoOutput::Pacing::Live ? VideoWriter::Pacing::Live
                                                : VideoWriter::Pacing::Offline;
}

}  // namespace

// An output still waiting in the slot is destroyed here, and its destructor finishes its streams.
void SetPendingVideoOutput(std::unique_ptr<CVideoOutput> output) {
    Pending() = std::move(output);
}

// Moving out empties the slot, so a second call returns null.
std::unique_ptr<CVideoOutput> TakePendingVideoOutput() {
    return std::move(Pending());
}

CVideoOutput::CVideoOutput() = default;

// After a failed Open there are no outputs and nothing to end. Without an image Finish adds no
// closing frame, and without a report it never reads the program name.
CVideoOutput::~CVideoOutput() {
    if (!m_finished && !m_outputs.empty()) {
        Finish(nullptr, nullptr, "");
    }
}

std::string CVideoOutput::RecordDescription(const std::string& file, int fpsNumerator,
                                            int fpsDenominator, bool retime, std::string& error,
                                            int width, int height) {
    const std::string ext = LowerExtension(file);
    const bool live = std::int64_t{width} * height > LIVE_ENCODING_ABOVE_PIXELS;
    const std::string vp8 = live ? Vp8LiveEncoder() : VP8_ENCODER;
    if (ext == ".webm") {
        return vp8 + " ! webmmux";
    }
    if (ext == ".mkv") {
        return vp8 + " ! matroskamux";
    }
    if (ext == ".mp4") {
        return std::string(live ? H264_LIVE_ENCODER : H264_ENCODER) + " ! " + MP4_MUXER;
    }
    if (ext == ".avi" && !retime) {
        return std::string(MJPEG_ENCODER) + " ! avimux";
    }
    if (ext == ".avi") {
        // An AVI file has one frame rate and no timestamps: live frames are repeated or left
        // out to keep to the nominal rate, which also holds a frozen picture for its time.
        return "videorate ! video/x-raw,framerate=" + std::to_string(fpsNumerator) + "/" +
               std::to_string(fpsDenominator) + " ! " + MJPEG_ENCODER + " ! avimux";
    }
    error = "no video encoder for the extension \"" + ext + "\" (use .webm, .mkv, .mp4 or .avi)";
    return "";
}

int CVideoOutput::OpenRecording(Output& output, std::string& reason) {
    const std::string& file = output.request.target;
    // O_EXCL creates the file new or fails, and never follows a link in the name's place;
    // mode 0666 lets the kernel apply the umask as it does for any new file. A name that is
    // taken is left as it is, whatever it holds.
    for (int n = 0; n < PART_NAMES; ++n) {
        std::string part = n == 0 ? file + ".part" : file + "." + std::to_string(n) + ".part";
        const int fd =
            ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            output.partFile = std::move(part);
            output.partFd = fd;
            return 0;
        }
        if (errno != EEXIST) {
            reason = "cannot create " + part + ": " + std::strerror(errno);
            return -1;
        }
    }
    reason = "cannot create " + file + ".part: every name up to " + file + "." +
             std::to_string(PART_NAMES - 1) + ".part is taken";
    return -1;
}

int CVideoOutput::Open(const std::vector<OutputRequest>& requests, int width, int height,
                       int fpsNumerator, int fpsDenominator, Pacing pacing, std::string& error) {
    assert(m_outputs.empty() && !m_finished);
    m_pacing = pacing;
    std::vector<std::pair<FileIdentity, std::string>> recorded;
    for (const OutputRequest& request : requests) {
        Output output;
        output.request = request;
        std::string description = request.target;
        std::string reason;
        if (request.kind == OutputRequest::Kind::Record) {
            const std::filesystem::path file(request.target);
            const std::filesystem::path folder =
                file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
            struct stat folderStat {};
            struct stat fileStat {};
            const bool exists = ::lstat(request.target.c_str(), &fileStat) == 0;
            if (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) {
                reason = "the folder " + folder.string() + " does not exist";
            } else if (exists && *OddFileKind(fileStat.st_mode) != '\0') {
                reason = std::string("it is ") + OddFileKind(fileStat.st_mode);
            } else {
                const FileIdentity identity{folderStat.st_dev, folderStat.st_ino,
                                            file.filename().string()};
                for (const auto& [other, name] : recorded) {
                    if (other == identity && reason.empty()) {
                        reason = "the same file is named twice (also as " + name + ")";
                    }
                }
                recorded.emplace_back(identity, request.target);
            }
            if (reason.empty()) {
                output.retimed = pacing == Pacing::Live && LowerExtension(request.target) == ".avi";
                description = RecordDescription(request.target, fpsNumerator, fpsDenominator,
                                                pacing == Pacing::Live, reason, width, height);
            }
            if (reason.empty()) {
                OpenRecording(output, reason);
            }
        }
        if (reason.empty()) {
            output.writer = std::make_unique<VideoWriter>();
            if (output.writer->Open(description, output.partFd, width, height, fpsNumerator,
                                    fpsDenominator, WriterPacing(pacing), reason) != 0) {
                output.writer.reset();
            }
        }
        const bool opened = output.writer != nullptr;
        m_outputs.push_back(std::move(output));
        if (!opened) {
            error = OutputName(request) + ": " + reason;
            CloseAll();
            return -1;
        }
    }
    return 0;
}

void CVideoOutput::CloseAll() {
    for (Output& output : m_outputs) {
        output.writer.reset();
        if (output.partFd >= 0) {
            ::close(output.partFd);
            ::unlink(output.partFile.c_str());
        }
    }
    m_outputs.clear();
}

void CVideoOutput::Push(const CDib& image, std::int64_t timestampNs, std::int64_t durationNs) {
    assert(!m_finished);
    if (!image.HoldsPixels()) {
        return;
    }
    // Rows are padded to 4 bytes: a width of 322 takes 966 bytes of pixels and a stride of 968.
    const int stride = int(DibStrideBytes(image.GetWidth()));
    for (Output& output : m_outputs) {
        if (output.failed) {
            continue;
        }
        // The reason is kept in the output until Finish prints it; the remaining outputs still get
        // this frame.
        if (output.writer->Push(image.GetBits(), stride, timestampNs, durationNs, output.error) <
            0) {
            output.failed = true;
        }
    }
    m_lastTimestamp = timestampNs;
    m_lastDuration = durationNs;
}

void CVideoOutput::PushLive(const CDib& image, std::int64_t periodNs) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    // -1 means that no live frame has come yet, which Finish also tests. The first frame is
    // stamped 0, and one pushed 40 ms later is stamped 40000000.
    if (m_liveOrigin < 0) {
        m_liveOrigin = now;
    }
    Push(image, now - m_liveOrigin, periodNs);
}

bool CVideoOutput::IsRecording() const {
    for (const Output& output : m_outputs) {
        if (output.request.kind == OutputRequest::Kind::Record && output.writer && !output.failed) {
            return true;
        }
    }
    return false;
}

long long CVideoOutput::DroppedFrames() const {
    long long dropped = 0;
    for (const Output& output : m_outputs) {
        if (output.writer) {
            dropped += output.writer->GetDroppedCount();
        }
    }
    return dropped;
}

int CVideoOutput::Finish(const CDib* image, std::FILE* report, const char* programName,
                         int timeoutMs) {
    assert(!m_finished && timeoutMs >= 0);
    m_finished = true;
    if (m_pacing == Pacing::Live && m_liveOrigin >= 0 && image != nullptr && image->HoldsPixels()) {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        const std::int64_t end = now - m_liveOrigin;
        if (end > m_lastTimestamp + m_lastDuration) {
            const int stride = int(DibStrideBytes(image->GetWidth()));
            for (Output& output : m_outputs) {
                if (!output.failed && output.writer->Push(image->GetBits(), stride, end,
                                                          m_lastDuration, output.error) < 0) {
                    output.failed = true;
                }
                // The rate keeper repeats a frame only up to half the way to the next one:
                // one more copy makes it fill the whole frozen time.
                if (output.retimed && !output.failed &&
                    output.writer->Push(image->GetBits(), stride, end + m_lastDuration,
                                        m_lastDuration, output.error) < 0) {
                    output.failed = true;
                }
            }
        }
    }
    // Every stream is ended first and then all are waited for together, so that outputs that
    // do not finish cost one deadline between them, not one each.
    for (Output& output : m_outputs) {
        if (!output.failed && output.writer->EndStream(output.error) != 0) {
            output.failed = true;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (Output& output : m_outputs) {
        if (!output.failed && output.writer->WaitEnd(deadline, output.error) != 0) {
            output.failed = true;
        }
    }
    int result = 0;
    for (Output& output : m_outputs) {
        const long long frames = output.writer->GetFrameCount();
        const long long dropped = output.writer->GetDroppedCount();
        output.writer.reset();
        const std::string name = OutputName(output.request);
        bool partKept = false;
        if (output.partFd >= 0) {
            // The close reports a write-back failure of some file systems: a failed write.
            if (::close(output.partFd) != 0 && !output.failed) {
                output.failed = true;
                output.error = std::strerror(errno);
            }
            output.partFd = -1;
            if (frames == 0) {
                ::unlink(output.partFile.c_str());
            } else if (!output.failed &&
                       std::rename(output.partFile.c_str(), output.request.target.c_str()) != 0) {
                output.failed = true;
                output.error = std::string("cannot rename it into place: ") + std::strerror(errno);
            }
            partKept = frames > 0 && output.failed;
        }
        if (output.failed) {
            result = -1;
        }
        if (report == nullptr) {
            continue;
        }
        if (output.failed && output.request.kind == OutputRequest::Kind::Record) {
            std::fprintf(report, "%s: %s: recording failed (%s)%s%s\n", programName, name.c_str(),
                         output.error.c_str(), partKept ? "; what was recorded is in " : "",
                         partKept ? output.partFile.c_str() : "");
        } else if (output.failed) {
            std::fprintf(report, "%s: %s: %s\n", programName, name.c_str(), output.error.c_str());
        }
        if (m_pacing == Pacing::Live && frames > 0) {
            std::fprintf(report, "%s: %s: %lld of %lld frames dropped\n", programName, name.c_str(),
                         dropped, frames);
        }
    }
    return result;
}
