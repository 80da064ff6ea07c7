#include "output/VideoOutput.h"

#include <cassert>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/output/VideoWriter.h"

namespace {

// How long the end of a stream may take to reach its sinks.
constexpr int FINISH_TIMEOUT_MS = 20000;
// Bit rate of the recordings: plenty for 320x240, so a frame decodes close to what was shown.
constexpr const char* VP8_ENCODER =
    "vp8enc deadline=1 cpu-used=4 lag-in-frames=0 "
    "end-usage=vbr target-bitrate=3000000 keyframe-max-dist=60";
constexpr const char* H264_ENCODER =
    "video/x-raw,format=I420 ! x264enc speed-preset=veryfast tune=zerolatency bitrate=3000 "
    "key-int-max=60 ! video/x-h264,profile=main";
constexpr const char* MJPEG_ENCODER = "jpegenc quality=95";

std::unique_ptr<CVideoOutput>& Pending() {
    static std::unique_ptr<CVideoOutput> pending;
    return pending;
}

// A value for a launch description: in double quotes, with quotes and backslashes escaped.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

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

VideoWriter::Pacing WriterPacing(CVideoOutput::Pacing pacing) {
    return pacing == CVideoOutput::Pacing::Live ? VideoWriter::Pacing::Live
                                                : VideoWriter::Pacing::Offline;
}

}  // namespace

void SetPendingVideoOutput(std::unique_ptr<CVideoOutput> output) {
    Pending() = std::move(output);
}

std::unique_ptr<CVideoOutput> TakePendingVideoOutput() {
    return std::move(Pending());
}

CVideoOutput::CVideoOutput() = default;

CVideoOutput::~CVideoOutput() {
    if (!m_finished && !m_outputs.empty()) {
        Finish(nullptr, nullptr, "");
    }
}

std::string CVideoOutput::RecordDescription(const std::string& file, const std::string& location,
                                            int fpsNumerator, int fpsDenominator, bool retime,
                                            std::string& error) {
    const std::string ext = LowerExtension(file);
    const std::string sink = " ! filesink location=" + Quoted(location);
    if (ext == ".webm") {
        return std::string(VP8_ENCODER) + " ! webmmux" + sink;
    }
    if (ext == ".mkv") {
        return std::string(VP8_ENCODER) + " ! matroskamux" + sink;
    }
    if (ext == ".mp4") {
        return std::string(H264_ENCODER) + " ! mp4mux" + sink;
    }
    if (ext == ".avi" && !retime) {
        return std::string(MJPEG_ENCODER) + " ! avimux" + sink;
    }
    if (ext == ".avi") {
        // An AVI file has one frame rate and no timestamps: live frames are repeated or left
        // out to keep to the nominal rate, which also holds a frozen picture for its time.
        return "videorate ! video/x-raw,framerate=" + std::to_string(fpsNumerator) + "/" +
               std::to_string(fpsDenominator) + " ! " + MJPEG_ENCODER + " ! avimux" + sink;
    }
    error = "no video encoder for the extension \"" + ext + "\" (use .webm, .mkv, .mp4 or .avi)";
    return "";
}

int CVideoOutput::Open(const std::vector<OutputRequest>& requests, int width, int height,
                       int fpsNumerator, int fpsDenominator, Pacing pacing, std::string& error) {
    assert(m_outputs.empty() && !m_finished);
    m_pacing = pacing;
    for (const OutputRequest& request : requests) {
        Output output;
        output.request = request;
        std::string description = request.target;
        std::string reason;
        if (request.kind == OutputRequest::Kind::Record) {
            const std::filesystem::path file(request.target);
            std::error_code ec;
            const std::filesystem::path folder =
                file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
            if (!std::filesystem::is_directory(folder, ec)) {
                reason = "the folder " + folder.string() + " does not exist";
            } else if (std::filesystem::is_directory(file, ec)) {
                reason = "it is a folder";
            } else {
                output.partFile = request.target + ".part";
                output.retimed = pacing == Pacing::Live && LowerExtension(request.target) == ".avi";
                description = RecordDescription(request.target, output.partFile, fpsNumerator,
                                                fpsDenominator, pacing == Pacing::Live, reason);
            }
        }
        if (reason.empty()) {
            output.writer = std::make_unique<VideoWriter>();
            if (output.writer->Open(description, width, height, fpsNumerator, fpsDenominator,
                                    WriterPacing(pacing), reason) != 0) {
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
        if (!output.partFile.empty()) {
            std::error_code ec;
            std::filesystem::remove(output.partFile, ec);
        }
    }
    m_outputs.clear();
}

void CVideoOutput::Push(const CDib& image, std::int64_t timestampNs, std::int64_t durationNs) {
    assert(!m_finished);
    if (!image.HoldsPixels()) {
        return;
    }
    const int stride = int(DibStrideBytes(image.GetWidth()));
    for (Output& output : m_outputs) {
        if (output.failed) {
            continue;
        }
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

int CVideoOutput::Finish(const CDib* image, std::FILE* report, const char* programName) {
    assert(!m_finished);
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
    int result = 0;
    for (Output& output : m_outputs) {
        const long long frames = output.writer->GetFrameCount();
        const long long dropped = output.writer->GetDroppedCount();
        if (!output.failed && output.writer->Finish(FINISH_TIMEOUT_MS, output.error) != 0) {
            output.failed = true;
        }
        output.writer.reset();
        const std::string name = OutputName(output.request);
        if (!output.partFile.empty()) {
            std::error_code ec;
            if (frames == 0) {
                std::filesystem::remove(output.partFile, ec);
            } else {
                std::filesystem::rename(output.partFile, output.request.target, ec);
                if (ec && !output.failed) {
                    output.failed = true;
                    output.error = "cannot rename " + output.partFile + ": " + ec.message();
                }
            }
        }
        if (output.failed) {
            result = -1;
        }
        if (report == nullptr) {
            continue;
        }
        if (output.failed) {
            std::fprintf(report, "%s: %s: %s\n", programName, name.c_str(), output.error.c_str());
        }
        if (m_pacing == Pacing::Live && frames > 0) {
            std::fprintf(report, "%s: %s: %lld of %lld frames dropped\n", programName, name.c_str(),
                         dropped, frames);
        }
    }
    return result;
}
