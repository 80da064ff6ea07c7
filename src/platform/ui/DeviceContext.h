// SPDX-License-Identifier: GPL-2.0-or-later
// What an HDC names: a painter on a window. Private to the framework (includes Qt).
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <memory>

#include "platform/WinTypes.h"
#include "platform/ui/DrawingTools.h"

struct HDC__ {
    HWND window = nullptr;
    // Where drawing goes; nullptr: it goes nowhere, unless the context is on a surface.
    QPainter* painter = nullptr;
    // The window's kept surface when the context draws on it. Its painter (ownPainter) is
    // made at the first drawing that needs one (AfxPainterOf): a picture copied 1:1 or scaled
    // onto the surface, all a tick's paint does, is written without one.
    QImage* surface = nullptr;
    std::unique_ptr<QPainter> ownPainter;
    QPoint origin;  // the client area's top-left in painter coordinates

    // Drawing attributes (DrawingTools.h): how StretchDIBits scales, and how text is drawn.
    int stretchMode = 0;   // 0 or COLORONCOLOR: nearest pixel; HALFTONE: smooth
    HFONT font = nullptr;  // nullptr: the application's font
    QColor textColor = Qt::black;
    bool transparentText = false;  // SetBkMode(TRANSPARENT)
    QColor backgroundColor = Qt::white;
};

// Opens a context on the window. Inside the window's paint it shares the paint's painter;
// outside, a paint context (forPaint) draws nothing and any other context draws on the
// window's kept surface, which the window shows from its next paint on.
HDC AfxOpenDC(HWND window, bool forPaint);
// Closes the context and asks for the window to be repainted when it drew on the surface
// (unless a paint of its dialog that covers it is running, which shows it anyway).
void AfxCloseDC(HDC hdc);

// The context's painter, made on the surface at the first ask for a surface context; nullptr
// when drawing goes nowhere.
QPainter* AfxPainterOf(HDC hdc);
HWND AfxWindowOf(HDC hdc);
