// SPDX-License-Identifier: GPL-2.0-or-later
// CClipReader: the program's reader of recorded pictures, for the offline render: every frame
// of a clip (or the one frame of a picture file) in order, each into a CDib of the clip's
// format. The capture platform's ClipReader decodes them.
//
// All calls come from one thread. Operations return 0 or -1 unless said otherwise; failures
// carry a one-line message.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "capture/VideoCapture.h"
#include "imaging/Dib.h"
#include "platform/capture/ClipReader.h"

class CClipReader {
public:
    // Opens a file name or a URI and decodes up to its first frame, which sets the format.
    int Open(const std::string& fileOrUri, std::string& error) {
        return m_reader.Open(fileOrUri, error);
    }
    // Opens a picture file (BMP, PNG, JPEG, ...): one frame.
    int OpenPicture(const std::string& file, std::string& error) {
        return m_reader.OpenPicture(file, error);
    }

    // The clip's nominal frame rate (0/1 when it has none) and its frame count as its length
    // and rate tell it (0 when unknown).
    int GetFpsNumerator() const { return m_reader.GetFpsNumerator(); }
    int GetFpsDenominator() const { return m_reader.GetFpsDenominator(); }
    long long GetEstimatedFrameCount() const { return m_reader.GetEstimatedFrameCount(); }

    // Gives frame the clip's format: a bottom-up 24-bit store of one frame.
    void MakeFrame(CDib& frame) const;
    // Decodes the next frame into frame (of the clip's format, as MakeFrame makes it) with its
    // timestamp and duration (-1 when the clip gives none). 1 for a frame, 0 at the end of the
    // clip, -1 with the reason on a decoding error or a frame whose size changed.
    int Next(CDib& frame, std::int64_t& timestampNs, std::int64_t& durationNs, std::string& error);
    // The same for a reader of some pixels only (see ClipReader::Next): top-down rows and
    // columns that rowsWanted and columnsWanted mark 0 may hold any bytes.
    int Next(CDib& frame, std::int64_t& timestampNs, std::int64_t& durationNs, std::string& error,
             std::span<const BYTE> rowsWanted, std::span<const BYTE> columnsWanted);

    // Lends the next frame to reader where it lies, for the length of the call, with no copy:
    // the rows of a BGR frame as decoded, of a frame of another format only the pixels
    // reader.PixelsRead names converted. 1, 0 or -1 as Next.
    int Next(CFrameReader& reader, std::int64_t& timestampNs, std::int64_t& durationNs,
             std::string& error);

private:
    ClipReader m_reader;
};
