// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/DrawingTools.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <cassert>
#include <string>

#include "platform/ui/DeviceContext.h"

// Implements GDI-style drawing calls on top of Qt. Fonts and brushes are heap objects behind their
// handles, while the setters only store state in the device context for later drawing. FillRect
// and DrawTextA get a painter through AfxPainterOf and shift rectangles by the context's origin.
// The context keeps the font's pointer, not a copy, so a selected font must be replaced with
// SelectObject before DeleteObject frees it.
struct HFONT__ {
    QFont font;
};

struct HBRUSH__ {
    QColor color;
};

namespace {

// Red is in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255. The top byte is ignored.
QColor ColorOf(COLORREF color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

COLORREF RefOf(const QColor& color) {
    return RGB(static_cast<BYTE>(color.red()), static_cast<BYTE>(color.green()),
               static_cast<BYTE>(color.blue()));
}

// Right and bottom are exclusive, so plain differences give the size: with origin x 5, left 10 and
// right 30 become x 15, width 20.
QRect ClientRect(HDC hdc, const RECT& rect) {
    return QRect(hdc->origin.x() + rect.left, hdc->origin.y() + rect.top, rect.right - rect.left,
                 rect.bottom - rect.top);
}

}  // namespace

int SetStretchBltMode(HDC hdc, int mode) {
    assert(mode == COLORONCOLOR || mode == HALFTONE);
    if (!hdc) {
        return 0;
    }
    const int previous = GetStretchBltMode(hdc);
    hdc->stretchMode = mode;
    return previous;
}

int GetStretchBltMode(HDC hdc) {
    if (!hdc) {
        return 0;
    }
    // Any stored value other than HALFTONE reads as COLORONCOLOR.
    return hdc->stretchMode == HALFTONE ? HALFTONE : COLORONCOLOR;
}

HFONT CreateFontA(int height, int weight, BOOL italic, const char* faceNameUtf8) {
    assert(height > 0);
    if (height <= 0) {
        return nullptr;
    }
    auto* font = new HFONT__();
    // Starting from the application's font keeps its family when no face name is given; before the
    // application exists, Qt's default serves.
    font->font = qApp ? QApplication::font() : QFont();
    if (faceNameUtf8 && *faceNameUtf8) {
        font->font.setFamily(QString::fromUtf8(faceNameUtf8));
    }
    font->font.setPixelSize(height);
    // Weights collapse to two: 600 becomes Normal, 700 Bold.
    font->font.setWeight(weight >= FW_BOLD ? QFont::Bold : QFont::Normal);
    font->font.setItalic(italic != FALSE);
    return font;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto* brush = new HBRUSH__();
    brush->color = ColorOf(color);
    return brush;
}

BOOL DeleteObject(HFONT font) {
    delete font;
    return font ? TRUE : FALSE;
}

BOOL DeleteObject(HBRUSH brush) {
    delete brush;
    return brush ? TRUE : FALSE;
}

// A null font is accepted and makes DrawTextA fall back to the application's font.
HFONT SelectObject(HDC hdc, HFONT font) {
    if (!hdc) {
        return nullptr;
    }
    HFONT previous = hdc->font;
    hdc->font = font;
    return previous;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    if (!hdc) {
        return 0;
    }
    const COLORREF previous = RefOf(hdc->textColor);
    hdc->textColor = ColorOf(color);
    return previous;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    if (!hdc) {
        return 0;
    }
    const COLORREF previous = RefOf(hdc->backgroundColor);
    hdc->backgroundColor = ColorOf(color);
    return previous;
}

int SetBkMode(HDC hdc, int mode) {
    assert(mode == TRANSPARENT || mode == OPAQUE);
    if (!hdc) {
        return 0;
    }
    const int previous = hdc->transparentText ? TRANSPARENT : OPAQUE;
    hdc->transparentText = mode == TRANSPARENT;
    return previous;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    assert(rect && brush);
    QPainter* painter = AfxPainterOf(hdc);
    if (!painter || !rect || !brush) {
        return 0;
    }
    // An empty or inverted rectangle paints nothing but still counts as success.
    if (rect->right <= rect->left || rect->bottom <= rect->top) {
        return 1;
    }
    painter->fillRect(ClientRect(hdc, *rect), brush->color);
    return 1;
}

int DrawTextA(HDC hdc, const char* textUtf8, int length, RECT* rect, UINT format) {
    assert(textUtf8 && rect);
    if (!hdc || !textUtf8 || !rect) {
        return 0;
    }
    // The length counts UTF-8 bytes, not characters; any negative value means null-terminated.
    const QString text = QString::fromUtf8(textUtf8, length < 0 ? -1 : length);
    const QFont font = hdc->font ? hdc->font->font : (qApp ? QApplication::font() : QFont());
    int flags = 0;
    flags |= (format & DT_CENTER) ? Qt::AlignHCenter
                                  : ((format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft);
    // Vertical alignment is honoured only for single-line text; other text starts at the top.
    if (format & DT_SINGLELINE) {
        flags |= (format & DT_VCENTER) ? Qt::AlignVCenter
                                       : ((format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop);
        flags |= Qt::TextSingleLine;
    } else {
        flags |= Qt::AlignTop;
        if (format & DT_WORDBREAK) {
            flags |= Qt::TextWordWrap;
        }
    }
    // By default "&File" shows an underlined F; DT_NOPREFIX keeps the ampersand visible.
    if (!(format & DT_NOPREFIX)) {
        flags |= Qt::TextShowMnemonic;
    }
    const QRect area = ClientRect(hdc, *rect);
    // Measuring comes before the painter is requested, so it needs none. Left and top stay: left
    // 10 and a width of 80 set right to 90.
    if (format & DT_CALCRECT) {
        const QRect bounds = QFontMetrics(font).boundingRect(area, flags, text);
        rect->right = rect->left + bounds.width();
        rect->bottom = rect->top + bounds.height();
        return bounds.height();
    }
    QPainter* painter = AfxPainterOf(hdc);
    if (!painter) {
        return 0;
    }
    painter->save();
    painter->setFont(font);
    painter->setPen(hdc->textColor);
    QRect bounds;
    // Opaque mode fills just the text's bounds, before the text is drawn over them.
    if (!hdc->transparentText) {
        bounds = painter->boundingRect(area, flags, text);
        painter->fillRect(bounds, hdc->backgroundColor);
    }
    painter->drawText(area, flags, text, &bounds);
    painter->restore();
    return bounds.height();
}
