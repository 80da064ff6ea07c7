// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/ClipReader.h"

#include <cassert>

void CClipReader::MakeFrame(CDib& frame) const {
    BITMAPINFO bmi = {};
    bmi.bmiHeader = m_reader.GetFormat();
    frame.SetBitmapInfo(bmi);
}

int CClipReader::Next(CDib& frame, std::int64_t& timestampNs, std::int64_t& durationNs,
                      std::string& error) {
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
