#include "imaging/FigureMask.h"

#include <cassert>

#include "imaging/BackgroundModel.h"
#include "imaging/GainEstimate.h"
#include "imaging/MaskImage.h"
#include "imaging/ShadowTest.h"

void MakeFigureMask(const CDib& frame, const CBackgroundModel& model, const CGainEstimate* gain,
                    float threshold, bool shadows, std::vector<float>& rowGains, CMaskImage& raw,
                    CMaskImage& figure) {
    const int width = model.GetWidth();
    const int height = model.GetHeight();
    assert(frame.GetWidth() == width && frame.GetHeight() == height);
    assert(raw.GetWidth() == width && figure.GetWidth() == width);
    if (gain != nullptr) {
        rowGains.resize(3 * static_cast<std::size_t>(width));
    }
    // Float holds every distance of bytes (at most 195075) exactly, so without gain the
    // comparison is exact.
    for (int y = 0; y < height; ++y) {
        const BYTE* pFrame = frame.GetRow(y);
        const float* pMean = model.Mean() + 3 * static_cast<std::size_t>(y) * width;
        BYTE* pRaw = raw.Row(y);
        BYTE* pFigure = figure.Row(y);
        if (gain != nullptr) {
            gain->RowGains(y, rowGains.data());
        }
        const float* pGain = gain != nullptr ? rowGains.data() : nullptr;
        for (int x = 0; x < width; ++x) {
            float bb = pMean[3 * x];
            float bg = pMean[3 * x + 1];
            float br = pMean[3 * x + 2];
            if (pGain != nullptr) {
                bb *= pGain[3 * x];
                bg *= pGain[3 * x + 1];
                br *= pGain[3 * x + 2];
            }
            const float fb = pFrame[3 * x];
            const float fg = pFrame[3 * x + 1];
            const float fr = pFrame[3 * x + 2];
            const float d = (fr - br) * (fr - br) + (fg - bg) * (fg - bg) + (fb - bb) * (fb - bb);
            const BYTE above = d > model.Limit(y * width + x, threshold) ? 1 : 0;
            pRaw[x] = above;
            pFigure[x] = above != 0 && !(shadows && IsCastShadow(fb, fg, fr, bb, bg, br)) ? 1 : 0;
        }
    }
}
