// SPDX-License-Identifier: GPL-2.0-or-later
// CMemoryDC: a device context that draws into a kept picture instead of a window, for what is
// drawn the same at many paints (text over the show's picture): drawn once with the usual
// tools (FillRect, DrawTextA, ...), then laid over a window's context at each paint.
//
// The picture covers a rectangle of a window's client area, and the context takes client
// coordinates, so that the same drawing calls as on the window land on the same pixels. It
// starts transparent; what is drawn on it blends as it would on the window, and Draw lays it
// over the target: transparent pixels leave what is there, opaque ones replace it.
#pragma once

#include <memory>

#include "platform/WinTypes.h"
#include "platform/ui/DC.h"

class CMemoryDC : public CDC {
public:
    CMemoryDC();
    ~CMemoryDC() override;

    // A transparent picture of the client area's rectangle area; what was there before is
    // dropped. -1 when the picture cannot be made (an empty area).
    int Create(const RECT& area);
    // Whether a picture is kept (Create succeeded and nothing dropped it since).
    bool IsCreated() const;
    // Drops the picture; the context then draws nowhere.
    void Release();

    // Keeps only the smallest rectangle that holds every pixel drawn on (not transparent);
    // nothing when nothing was drawn. A picture drawn opaque all over is kept without its
    // transparency, so that Draw copies it. Drawing on it afterwards is not possible.
    void TrimToDrawn();
    // The rectangle the picture covers now (empty when none).
    RECT Area() const;

    // Lays the picture over the target context at its rectangle. FALSE when there is
    // nothing to draw or the target draws nowhere.
    BOOL Draw(HDC target);

private:
    struct Picture;
    std::unique_ptr<Picture> m_picture;
};
