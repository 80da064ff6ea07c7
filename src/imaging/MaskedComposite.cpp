#include "imaging/MaskedComposite.h"

#include "imaging/Composite.h"
#include "imaging/MaskImage.h"

namespace {

bool FitOutput(int width, int height, CDib& output) {
    if (output.GetWidth() != width || output.GetHeight() != height || !output.HoldsPixels()) {
        output.Create(width, height);
    }
    return output.HoldsPixels();
}

}  // namespace

void CompositeMasked(const CDib& frame, const CDib& background, const CMaskImage& mask,
                     CDib& output, CompositePaint paint, RGBTRIPLE tint) {
    if (!frame.HoldsPixels() || !background.HoldsPixels() || SizeDiffers(frame, background) != 0 ||
        mask.GetWidth() != frame.GetWidth() || mask.GetHeight() != frame.GetHeight()) {
        return;
    }
    if (SizeDiffers(frame, output) != 0 || !output.HoldsPixels()) {
        output.AdoptFormat(frame);
    }
    if (!output.HoldsPixels()) {
        return;
    }
    const int width = frame.GetWidth();
    const bool tinted = paint == CompositePaint::TINT;
    for (int y = 0; y < frame.GetHeight(); ++y) {
        const BYTE* f = frame.GetRow(y);
        const BYTE* b = background.GetRow(y);
        const BYTE* pMask = mask.Row(y);
        BYTE* o = output.GetRow(y);
        for (int x = 0; x < width; ++x, f += 3, b += 3, o += 3) {
            if (pMask[x] != 0) {
                const int xb = tinted ? tint.rgbtBlue : f[0];
                const int xg = tinted ? tint.rgbtGreen : f[1];
                const int xr = tinted ? tint.rgbtRed : f[2];
                o[0] = static_cast<BYTE>((b[0] + xb) >> 1);
                o[1] = static_cast<BYTE>((b[1] + xg) >> 1);
                o[2] = static_cast<BYTE>((b[2] + xr) >> 1);
            } else {
                o[0] = b[0];
                o[1] = b[1];
                o[2] = b[2];
            }
        }
    }
}

void PaintMask(const CMaskImage& mask, CDib& output) {
    const int width = mask.GetWidth();
    if (!FitOutput(width, mask.GetHeight(), output)) {
        return;
    }
    for (int y = 0; y < mask.GetHeight(); ++y) {
        const BYTE* pMask = mask.Row(y);
        BYTE* o = output.GetRow(y);
        for (int x = 0; x < 3 * width; ++x) {
            o[x] = pMask[x / 3] != 0 ? 255 : 0;
        }
    }
}
