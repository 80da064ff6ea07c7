// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/ClipReader.h"

#include <cassert>

#include "imaging/PictureRows.h"

namespace {

// Hands the frame the platform lends on to the program's reader as picture rows.
class LentRows final : public CaptureFrameReader {
public:
    // Keeps only a reference, so the reader must outlive this adapter.
    explicit LentRows(CFrameReader& reader) : m_reader(reader) {}
    void ReadFrame(const BYTE* pTopRow, std::ptrdiff_t strideBytes, int width,
                   int height) override {
        // Passes on the pointer and stride as they came; no pixel is copied here.
        m_reader.ReadFrame(PictureRows{pTopRow, strideBytes, width, height});
    }
    void ReadConvertedFrame(const BYTE* const* pRows, int width, int height) override {
        // Converted rows come as a table of row pointers, not as one start and a stride.
        m_reader.ReadFrame(RowsOfTable(pRows, width, height));
    }
    void PixelsRead(int width, int height, std::span<const BYTE>& rows,
                    std::span<const BYTE>& columns) override {
        // The program's reader sets both spans, which tell the platform the pixels it will read.
        m_reader.PixelsRead(width, height, rows, columns);
    }

private:
    CFrameReader& m_reader;
};

}  // namespace

void CClipReader::MakeFrame(CDib& frame) const {
    // Only the header is filled in; the colour table stays zero, as 24-bit pixels use none.
    BITMAPINFO bmi = {};
    bmi.bmiHeader = m_reader.GetFormat();
    frame.SetBitmapInfo(bmi);
}

int CClipReader::Next(CDib& frame, std::int64_t& timestampNs, std::int64_t& durationNs,
                      std::string& error) {
    // The decoder writes straight into the frame's own bits, so their size must match: 320x240 at
    // 24 bits takes 960 x 240 = 230400 bytes. Builds with NDEBUG drop this check.
    assert(frame.GetSizeImage() == static_cast<int>(m_reader.GetFormat().biSizeImage));
    return m_reader.Next(frame.GetBits(), timestampNs, durationNs, error);
}

int CClipReader::Next(CDib& frame, std::int64_t& timestampNs, std::int64_t& durationNs,
                      std::string& error, std::span<const BYTE> rowsWanted,
                      std::span<const BYTE> columnsWanted) {
    assert(frame.GetSizeImage() == static_cast<int>(m_reader.GetFormat().biSizeImage));
    return m_reader.Next(frame.GetBits(), timestampNs, durationNs, error, rowsWanted,
                         columnsWanted);
}

int CClipReader::Next(CFrameReader& reader, std::int64_t& timestampNs, std::int64_t& durationNs,
                      std::string& error) {
    // The adapter lives on the stack for this one call, which is as long as the rows are lent.
    LentRows lent(reader);
    return m_reader.Read(lent, timestampNs, durationNs, error);
}
