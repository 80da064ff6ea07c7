// SPDX-License-Identifier: GPL-2.0-or-later
// The portable compositing rows: the per-pixel rule, one pixel at a time. The vector rows hand
// it the last pixels of a row that their steps do not fill.
#include "imaging/CompositeKernels.h"

namespace composite_portable {
namespace {

// One pixel: foreground when its squared colour distance exceeds the limit. Each channel c of
// a foreground pixel is ClampToByte ((b.c + x.c) x 0.5) with x the tint or the frame pixel;
// b.c + x.c is a whole number from 0 to 510, so the product is exact and lies in 0 ... 255:
// the channel is (b.c + x.c) / 2 rounded down, computed so below. All six input bytes are
// read before the output is written, so the output may even be the background or the frame
// itself. Channels are written red, green, blue.
template <CompositePaint PAINT>
inline void CompositePixel(const BYTE* f, const BYTE* b, BYTE* o, int limit, RGBTRIPLE tint) {
    const int fb = f[0], fg = f[1], fr = f[2];
    const int bb = b[0], bg = b[1], br = b[2];
    const int d = (fr - br) * (fr - br) + (fg - bg) * (fg - bg) + (fb - bb) * (fb - bb);
    if (d > limit) {
        const int xb = PAINT == CompositePaint::TINT ? tint.rgbtBlue : fb;
        const int xg = PAINT == CompositePaint::TINT ? tint.rgbtGreen : fg;
        const int xr = PAINT == CompositePaint::TINT ? tint.rgbtRed : fr;
        o[2] = static_cast<BYTE>((br + xr) >> 1);
        o[1] = static_cast<BYTE>((bg + xg) >> 1);
        o[0] = static_cast<BYTE>((bb + xb) >> 1);
    } else {
        o[2] = static_cast<BYTE>(br);
        o[1] = static_cast<BYTE>(bg);
        o[0] = static_cast<BYTE>(bb);
    }
}

template <CompositePaint PAINT>
void Row(const CompositeRowJob& job) {
    for (int n = 0; n < job.pixels; ++n) {
        CompositePixel<PAINT>(job.pFrame + 3 * n, job.pBack + 3 * n, job.pOut + 3 * n, job.limit,
                              job.tint);
    }
}

}  // namespace

constinit const CompositeKernels KERNELS{
    "portable", 1, {Row<CompositePaint::TINT>, Row<CompositePaint::BLEND>}};

}  // namespace composite_portable

CompositeRowJob RestOfRow(const CompositeRowJob& job, int done) {
    CompositeRowJob rest = job;
    rest.pFrame += 3 * done;
    rest.pBack += 3 * done;
    rest.pOut += 3 * done;
    rest.pixels -= done;
    return rest;
}
