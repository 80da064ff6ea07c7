#include "imaging/Composite.h"

#include <cmath>
#include <limits>

namespace {

// The largest distance two pixels can have: three channel differences of 255, squared.
constexpr int kMaxDistance = 3 * 255 * 255;

// Distances are whole numbers, so "d > threshold" is "d > floor(threshold)" for every finite
// threshold. The integer limit makes the per-pixel test exact without converting d.
int ForegroundLimit(double threshold) {
    if (std::isnan(threshold) || threshold >= kMaxDistance) {
        return kMaxDistance;  // no distance exceeds it: every pixel is background
    }
    if (threshold < 0.0) {
        return -1;  // every distance exceeds it
    }
    return static_cast<int>(std::floor(threshold));
}

// Gives the output the frame's format when their sizes differ (or when the output cannot be
// written through its rows), and tells whether the kernel may run.
bool PrepareOutput(const CDib& frame, const CDib& background, CDib& output) {
    if (!frame.HoldsPixels() || SizeDiffers(frame, background) != 0) {
        return false;
    }
    // A background of the right size without readable rows never arises in the program;
    // leaving the output alone is the safe answer.
    if (!background.HoldsPixels()) {
        return false;
    }
    if (SizeDiffers(frame, output) != 0 || !output.HoldsPixels()) {
        output.AdoptFormat(frame);
    }
    return output.HoldsPixels();
}

// Runs the per-pixel decision over the pixel bytes of every row. Pixels are 3 bytes (blue,
// green, red); filler bytes are skipped. All six input bytes of a pixel are read before its
// output is written, so the output may even be the background or the frame itself.
// paint(f, b, o) writes a foreground pixel; a background pixel is a copy of b.
template <typename Paint>
void CompositeRows(const CDib& frame, const CDib& background, CDib& output, double threshold,
                   Paint paint) {
    const int limit = ForegroundLimit(threshold);
    const int width = frame.GetWidth();
    const int height = frame.GetHeight();
    for (int i = 0; i < height; ++i) {
        const BYTE* pFrame = frame.GetRow(i);
        const BYTE* pBack = background.GetRow(i);
        BYTE* pOut = output.GetRow(i);
        for (int j = 0; j < width; ++j, pFrame += 3, pBack += 3, pOut += 3) {
            const int fb = pFrame[0], fg = pFrame[1], fr = pFrame[2];
            const int bb = pBack[0], bg = pBack[1], br = pBack[2];
            const int d = (fr - br) * (fr - br) + (fg - bg) * (fg - bg) + (fb - bb) * (fb - bb);
            if (d > limit) {
                paint(fr, fg, fb, br, bg, bb, pOut);
            } else {
                pOut[2] = static_cast<BYTE>(br);
                pOut[1] = static_cast<BYTE>(bg);
                pOut[0] = static_cast<BYTE>(bb);
            }
        }
    }
}

}  // namespace

BYTE ClampToByte(double value) {
    if (value > 255.0) {
        return 255;
    }
    if (!(value >= 0.0)) {  // below zero, or NaN
        return 0;
    }
    return static_cast<BYTE>(value);  // truncation toward zero
}

int SizeDiffers(const CDib& a, const CDib& b) {
    return a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() ? 1 : 0;
}

// A foreground channel is ClampToByte ((x + y) x 0.5) with x + y a whole number from 0 to
// 510: the product is exact and lies in 0 ... 255, so it is (x + y) / 2 rounded down.
void CompositeTint(const CDib& frame, const CDib& background, CDib& output, double threshold,
                   RGBTRIPLE tint) {
    if (!PrepareOutput(frame, background, output)) {
        return;
    }
    const int tb = tint.rgbtBlue, tg = tint.rgbtGreen, tr = tint.rgbtRed;
    CompositeRows(frame, background, output, threshold,
                  [tb, tg, tr](int, int, int, int br, int bg, int bb, BYTE* pOut) {
                      pOut[2] = static_cast<BYTE>((br + tr) >> 1);
                      pOut[1] = static_cast<BYTE>((bg + tg) >> 1);
                      pOut[0] = static_cast<BYTE>((bb + tb) >> 1);
                  });
}

void CompositeBlend(const CDib& frame, const CDib& background, CDib& output, double threshold) {
    if (!PrepareOutput(frame, background, output)) {
        return;
    }
    CompositeRows(frame, background, output, threshold,
                  [](int fr, int fg, int fb, int br, int bg, int bb, BYTE* pOut) {
                      pOut[2] = static_cast<BYTE>((br + fr) >> 1);
                      pOut[1] = static_cast<BYTE>((bg + fg) >> 1);
                      pOut[0] = static_cast<BYTE>((bb + fb) >> 1);
                  });
}
