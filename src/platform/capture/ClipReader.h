// SPDX-License-Identifier: GPL-2.0-or-later
// ClipReader: every frame of a video file (or a still image, one frame) in order, decoded by
// GStreamer and converted to 24-bit BGR (all of it, or the pixels the caller reads). Frames are
// pulled: the decoder runs ahead only as far as a few buffers, waits while they are not taken, and
// never drops one.
//
// All calls come from one thread. Operations return 0 or -1; failures carry a one-line
// message.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/WinTypes.h"
#include "platform/capture/CapturePlatform.h"

class ClipReader {
public:
    ClipReader();
    ~ClipReader();
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;

    // Opens a file name or a URI and decodes up to its first frame, which sets the format.
    // -1 with the reason when it does not exist, is a folder or no regular file, holds no
    // video or cannot be decoded.
    int Open(const std::string& fileOrUri, std::string& error);
    // Opens a picture file (BMP, PNG, JPEG, ...): one frame. The file is read as one buffer,
    // as picture decoders want it whole. -1 with the reason, as Open, and also for a picture
    // that is cut short or damaged (PictureFileFault), which a decoder would take in part.
    int OpenPicture(const std::string& file, std::string& error);

    // The frame format, as a DIB describes it: 24 bits, BI_RGB, positive height (bottom-up
    // rows), rows filled to 4 bytes, biSizeImage one frame.
    const BITMAPINFOHEADER& GetFormat() const { return m_format; }
    // The clip's nominal frame rate (0/1 when it has none) and its frame count as its length
    // and rate tell it (0 when unknown).
    int GetFpsNumerator() const { return m_fpsNumerator; }
    int GetFpsDenominator() const { return m_fpsDenominator; }
    long long GetEstimatedFrameCount() const { return m_estimatedFrames; }

    // Copies the next frame into buffer (GetFormat().biSizeImage bytes, bottom-up) with its
    // timestamp and duration (-1 when the clip gives none). 1 for a frame, 0 at the end of the
    // clip, -1 with the reason on a decoding error or a frame whose size changed. With
    // rowsWanted and columnsWanted given (top-down rows and columns, non-zero: wanted; an
    // entry beyond a span: wanted), only the wanted pixels need hold the frame: rows not wanted
    // keep their bytes, and of a frame decoded in another format than BGR only the wanted
    // pixels are converted (to the bytes a whole conversion gives).
    int Next(BYTE* buffer, std::int64_t& timestampNs, std::int64_t& durationNs, std::string& error,
             std::span<const BYTE> rowsWanted = {}, std::span<const BYTE> columnsWanted = {});

    // Lends the next frame to reader where it lies, for the length of the call, with its
    // timestamp and duration as Next gives them: a BGR frame as decoded (ReadFrame), a frame
    // of another format with only the pixels reader.PixelsRead names converted
    // (ReadConvertedFrame). No copy of the frame is made. 1, 0 or -1 as Next.
    int Read(CaptureFrameReader& reader, std::int64_t& timestampNs, std::int64_t& durationNs,
             std::string& error);

private:
    struct Pipeline;
    int Start(const std::string& name, const std::string& uri, long long wholeFileBytes,
              std::string& error);
    std::unique_ptr<Pipeline> m_pipeline;
    BITMAPINFOHEADER m_format = {};
    int m_fpsNumerator = 0;
    int m_fpsDenominator = 1;
    long long m_estimatedFrames = 0;
};
