// SPDX-License-Identifier: GPL-2.0-or-later
// GstPartialConverter: the pixels of a raw frame that a reader looks at, converted to 24-bit BGR
// exactly as a whole-frame conversion (videoconvert with its defaults) would make them.
//
// A frame buffer keeps its source's own format; a reader that scales a large frame down reads a
// few rows and, within them, a few columns. Only those pixels, with the neighbours their chroma
// is interpolated from, are gathered into a small frame of the same format (of planar 4:2:0,
// whose pixels convert from their own samples alone, the pixels alone into a 4:4:4 frame), which
// GStreamer's video converter turns into BGRx (the bytes of BGR with a filler byte, made
// faster) with the configuration videoconvert uses; the converted pixels are then put back at
// their own columns of full-width BGR rows. A pixel's conversion
// reads only its own block of chroma samples and the next one on either side, so a pixel gathered
// with that reach converts to the same bytes in the small frame as in the whole one.
//
// The common formats, colour descriptions and chroma sitings are converted by the program's own
// row kernels instead (YuvRows.h), straight from the frame into the rows, with the
// converter's own terms measured from it once per colour description (YuvMatrix.h)
// and checked on a sample of triples before they are used; anything else takes the converter.
//
// The plan (which pixels are gathered, the converter, the stores) is kept for the next frame of
// the same layout and the same rows and columns. One thread at a time may use an object.
#pragma once

#include "platform/WinTypes.h"
#include "platform/capture/YuvMatrix.h"
#include "platform/capture/YuvRows.h"
#include "platform/gst/GstPtr.h"

#include <gst/video/video.h>

#include <cstddef>
#include <span>
#include <vector>

// Whether frames of this format are kept as they come and converted by GstPartialConverter
// (the common camera and decoder formats); any other format is converted to BGR on the way.
bool IsPartiallyConvertible(GstVideoFormat format);
// The caps a frame buffer takes: every partially convertible format, and BGR; at width x height
// when both are positive, at any size otherwise.
GstCapsPtr PartiallyConvertibleCaps(int width = 0, int height = 0);

class GstPartialConverter {
public:
    GstPartialConverter() = default;
    GstPartialConverter(const GstPartialConverter&) = delete;
    GstPartialConverter& operator=(const GstPartialConverter&) = delete;
    ~GstPartialConverter();

    // Converts the pixels of frame at the top-down rows and columns marked non-zero (an empty
    // span marks every one; a span shorter than the frame marks the rest) into BGR rows. Row r
    // then starts at Rows()[r]: width pixels of 3 bytes, of which the marked columns hold the
    // converted pixels; an unmarked row points at a row of zeros. 0, or -1 when the format is
    // not partially convertible or the converter cannot be made (Rows() is then none).
    int Convert(const GstVideoFrame& frame, std::span<const BYTE> rows,
                std::span<const BYTE> columns);
    const BYTE* const* Rows() const { return m_rowTable.empty() ? nullptr : m_rowTable.data(); }
    // Whether the last Convert ran the program's own row kernels (else GStreamer's converter).
    bool UsesOwnKernels() const { return m_ownKernels; }
    // Whether those kernels' colour matrix is one of products (CYuvMatrix::products), which
    // the vector kernels take.
    bool UsesProductMatrix() const;

private:
    // A run of gathered pixels: [first, first + count) of the frame, at gathered position at.
    struct Run {
        int first;
        int count;
        int at;
    };

    bool Plan(const GstVideoInfo& info, std::span<const BYTE> rows, std::span<const BYTE> columns);
    bool PlanOwnKernels(const GstVideoInfo& info, std::span<const BYTE> columns);
    void ConvertByOwnKernels(const GstVideoFrame& frame);
    void GatherBlocks(const GstVideoFrame& frame);
    void GatherPixels(const GstVideoFrame& frame);
    void Release();

    // What the plan was made for.
    GstVideoInfo m_info{};
    bool m_planned = false;
    std::vector<BYTE> m_rowsMarked;
    std::vector<BYTE> m_columnsMarked;
    // The gathered rows and columns, and the rows of the result that are kept.
    std::vector<Run> m_rowRuns;
    std::vector<Run> m_columnRuns;
    std::vector<int> m_gatheredColumns;  // the frame's column of each gathered one
    int m_blockColumns = 1;              // pixels that share one chroma sample across
    int m_blockRows = 1;                 // and down
    bool m_whole = false;                // every pixel wanted: converted in place into the store
    bool m_as444 = false;  // gathered pixel by pixel into a 4:4:4 frame (GatherPixels)
    // Converted by the row kernels (no converter): the matrix's terms (null for RGB orders),
    // the marked columns' chroma taps, and how each row's chroma rows are found.
    const CYuvMatrix* m_matrix = nullptr;
    CYuvColumns m_kernelColumns;
    ChromaTaps m_verticalTaps = ChromaTaps::Own;
    bool m_ownKernels = false;
    GstVideoInfo m_gatheredInfo{};
    GstVideoInfo m_convertedInfo{};
    std::vector<BYTE> m_gathered;
    std::vector<BYTE> m_converted;
    GstVideoConverter* m_converter = nullptr;  // owned
    // The BGR rows of the marked rows, one DIB stride each, then a row of zeros; and per frame
    // row the row it reads.
    std::vector<BYTE> m_store;
    std::vector<BYTE*> m_rowTable;
};
