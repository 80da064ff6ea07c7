// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/DC.h"

#include <QImage>
#include <QPaintEngine>
#include <QRegion>
#include <QWidget>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/Cpu.h"
#include "platform/ui/DeviceContext.h"
#include "platform/ui/DialogWindow.h"
#include "platform/ui/DibScaler.h"
#include "platform/ui/DrawingTools.h"
#include "platform/ui/ShmPresenter.h"
#include "platform/ui/Wnd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMORA_X86 1
#endif

namespace {

// One row of 24-bit pixels (blue, green, red) to opaque 32-bit ones, whose bytes in memory
// are blue, green, red, 255.
void ConvertRowPortable(const BYTE* source, QRgb* target, int count) {
    for (int x = 0; x < count; ++x) {
        target[x] = qRgb(source[3 * x + 2], source[3 * x + 1], source[3 * x]);
    }
}

#if VELMORA_X86
// Four pixels a step: 16 bytes are read for 12, so the steps stop while at least 16 bytes of
// the row's pixels remain; the portable loop finishes the row.
__attribute__((target("ssse3"))) void ConvertRowSsse3(const BYTE* source, QRgb* target, int count) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000U));
    int x = 0;
    for (; x + 6 <= count; x += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x),
                         _mm_or_si128(_mm_shuffle_epi8(bytes, spread), opaque));
    }
    ConvertRowPortable(source + 3 * x, target + x, count - x);
}

#endif

void ConvertRow(const BYTE* source, QRgb* target, int count) {
#if VELMORA_X86
    if (CpuHas(CpuLevel::Sse41)) {
        ConvertRowSsse3(source, target, count);
        return;
    }
#endif
    ConvertRowPortable(source, target, count);
}

// The image a context draws on, when the rectangle (logical coordinates) can be written into
// it directly, and where the rectangle lies on it (onDevice): a 32-bit image, a device
// transform that only moves, and no clip that cuts the rectangle. nullptr otherwise. A surface
// context without a painter yet draws 1:1 and unclipped on its surface.
QImage* DirectTarget(HDC hdc, const QRect& logical, QRect& onDevice) {
    if (hdc->surface && !hdc->painter) {
        onDevice = logical;
        return hdc->surface->rect().contains(logical) ? hdc->surface : nullptr;
    }
    QPainter& painter = *hdc->painter;
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) {
        return nullptr;
    }
    auto* image = static_cast<QImage*>(device);
    const QImage::Format format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied) {
        return nullptr;
    }
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxTranslate ||
        transform.dx() != std::floor(transform.dx()) ||
        transform.dy() != std::floor(transform.dy())) {
        return nullptr;
    }
    onDevice = transform.mapRect(logical);
    if (!image->rect().contains(onDevice)) {
        return nullptr;
    }
    const QRegion systemClip = engine->systemClip();
    if (!systemClip.isEmpty() && !systemClip.contains(onDevice)) {
        return nullptr;
    }
    if (painter.hasClipping() && !painter.clipRegion().contains(logical)) {
        return nullptr;
    }
    return image;
}

// A picture was copied opaque onto the logical rectangle. On a window's kept surface that
// part is noted, so that the window's paint shows it without blending: whatever is drawn
// there later is opaque too or blends over it, so the part stays opaque.
void NoteOpaque(HDC hdc, const QRect& logical) {
    HWND window = hdc->window;
    QPainter* own = hdc->ownPainter.get();
    if (window && hdc->surface == &window->surface &&
        (!own || (!own->hasClipping() && own->deviceTransform().isIdentity()))) {
        window->surfaceOpaque += logical.intersected(window->surface.rect());
    }
}

}  // namespace

HDC AfxOpenDC(HWND window, bool forPaint) {
    auto* hdc = new HDC__();
    hdc->window = window;
    if (!window || !window->widget) {
        return hdc;
    }
    hdc->origin = AfxClientRect(window).topLeft();
    if (window->paintingDirectly) {
        return hdc;  // what it would draw lies under the frames' pictures
    }
    if (window->painting) {
        if (!window->paintPainter) {
            window->paintPainter = std::make_unique<QPainter>(window->widget.data());
        }
        hdc->painter = window->paintPainter.get();
        return hdc;
    }
    if (forPaint) {
        return hdc;
    }
    const QSize size = AfxClientRect(window).size();
    if (window->surface.size() != size) {
        // A frame's surface is made where the X server can read it, when it can.
        window->surface = window->kind == WindowKind::Frame
                              ? AfxCreatePresentableImage(size, QImage::Format_ARGB32_Premultiplied)
                              : QImage();
        if (window->surface.isNull()) {
            window->surface = QImage(size, QImage::Format_ARGB32_Premultiplied);
        }
        window->surface.fill(Qt::transparent);
        window->surfaceOpaque = QRegion();
    }
    AfxBeforeWriting(window->surface);
    hdc->surface = &window->surface;
    hdc->origin = QPoint(0, 0);
    return hdc;
}

void AfxCloseDC(HDC hdc) {
    if (!hdc) {
        return;
    }
    if (hdc->ownPainter) {
        hdc->ownPainter->end();
    }
    if (hdc->surface) {
        HWND window = hdc->window;
        QWidget* widget = window ? window->widget.data() : nullptr;
        if (widget) {
            HWND dialog = window->dialog;
            const bool shownByRunningPaint =
                dialog && dialog != window && dialog->painting &&
                QRegion(widget->geometry()).subtracted(dialog->paintRegion).isEmpty();
            if (!shownByRunningPaint) {
                widget->update();
            }
        }
    }
    delete hdc;
}

QPainter* AfxPainterOf(HDC hdc) {
    if (!hdc) {
        return nullptr;
    }
    if (!hdc->painter && hdc->surface) {
        hdc->ownPainter = std::make_unique<QPainter>(hdc->surface);
        hdc->painter = hdc->ownPainter.get();
    }
    return hdc->painter;
}

HWND AfxWindowOf(HDC hdc) {
    return hdc ? hdc->window : nullptr;
}

CDC::~CDC() {
    AfxCloseDC(m_hDC);
}

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
    QPainter* painter = AfxPainterOf(m_hDC);
    if (!painter || !icon || icon->big.isNull()) {
        return FALSE;
    }
    painter->drawImage(m_hDC->origin + QPoint(x, y), icon->big);
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* wnd) : m_pWnd(wnd) {
    assert(wnd);
    m_hDC = AfxOpenDC(wnd ? wnd->m_hWnd : nullptr, true);
}

CPaintDC::~CPaintDC() = default;

int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* bmi, UINT usage,
                  DWORD rop) {
    if (!hdc || (!hdc->painter && !hdc->surface) || !bits || !bmi || usage != DIB_RGB_COLORS ||
        rop != SRCCOPY) {
        return 0;
    }
    const BITMAPINFOHEADER& header = bmi->bmiHeader;
    if (header.biBitCount != 24 || header.biCompression != BI_RGB || header.biWidth <= 0 ||
        header.biHeight == 0 || destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 ||
        srcHeight <= 0) {
        return 0;
    }
    // Conventions: the DIB's rows are padded to 4 bytes, blue, green, red per pixel. A
    // positive height stores the bottom row first and ySrc counts from the bottom row; a
    // negative height stores the top row first and ySrc counts from the top. Below, rows are
    // numbered upright (0 = top of the picture) and all arithmetic is in 64 bits.
    const std::int64_t width = header.biWidth;
    const bool bottomUp = header.biHeight > 0;
    const std::int64_t height =
        bottomUp ? std::int64_t{header.biHeight} : -std::int64_t{header.biHeight};
    const std::int64_t strideBytes = DibStrideBytes(width);
    if (header.biSizeImage != 0 && header.biSizeImage < strideBytes * height) {
        return 0;  // the store is smaller than the header says the picture is
    }
    const std::int64_t srcTop = bottomUp ? height - ySrc - srcHeight : std::int64_t{ySrc};
    const std::int64_t srcLeft = xSrc;

    // Clip the source rectangle to the picture.
    const std::int64_t left = std::max<std::int64_t>(srcLeft, 0);
    const std::int64_t right = std::min<std::int64_t>(srcLeft + srcWidth, width);
    const std::int64_t top = std::max<std::int64_t>(srcTop, 0);
    const std::int64_t bottom = std::min<std::int64_t>(srcTop + srcHeight, height);
    if (left >= right || top >= bottom) {
        return 0;
    }
    const int clippedWidth = static_cast<int>(right - left);
    const int clippedHeight = static_cast<int>(bottom - top);
    const auto* store = static_cast<const BYTE*>(bits);

    // A whole rectangle scaled onto an unrotated, unscaled painter: scaled here, in the
    // stretch mode's arithmetic (a show-window sized picture at every tick). Straight into
    // the painter's image when it paints on one and nothing clips the rectangle there.
    const bool whole = left == srcLeft && right == srcLeft + srcWidth && top == srcTop &&
                       bottom == srcTop + srcHeight;
    if (whole && (destWidth != srcWidth || destHeight != srcHeight) &&
        (!hdc->painter || hdc->painter->transform().type() <= QTransform::TxTranslate)) {
        const DibRows rows{store,
                           strideBytes,
                           height,
                           bottomUp,
                           static_cast<int>(left),
                           static_cast<int>(top),
                           clippedWidth,
                           clippedHeight};
        const QRect logical(hdc->origin + QPoint(xDest, yDest), QSize(destWidth, destHeight));
        QRect onDevice;
        if (QImage* device = DirectTarget(hdc, logical, onDevice)) {
            AfxScaleDib(rows,
                        ScaleTarget{device->scanLine(onDevice.top()) + 4 * onDevice.left(),
                                    device->bytesPerLine(), destWidth, destHeight},
                        hdc->stretchMode == HALFTONE);
            NoteOpaque(hdc, logical);
            return clippedHeight;
        }
        static QImage scaled;  // kept: the same size comes again at the next paint
        if (scaled.size() != QSize(destWidth, destHeight)) {
            scaled = QImage(destWidth, destHeight, QImage::Format_RGB32);
        }
        if (scaled.isNull()) {
            return 0;
        }
        AfxScaleDib(rows, ScaleTarget{scaled.bits(), scaled.bytesPerLine(), destWidth, destHeight},
                    hdc->stretchMode == HALFTONE);
        QPainter* painter = AfxPainterOf(hdc);
        painter->save();
        painter->setCompositionMode(QPainter::CompositionMode_Source);
        painter->drawImage(logical.topLeft(), scaled);
        painter->restore();
        NoteOpaque(hdc, logical);
        return clippedHeight;
    }

    // The clipped rows as opaque 32-bit pixels, rowAt(row) giving where each one goes.
    const auto convert = [&](auto rowAt) {
        for (int row = 0; row < clippedHeight; ++row) {
            const std::int64_t upright = top + row;
            const std::int64_t stored = bottomUp ? height - 1 - upright : upright;
            ConvertRow(store + stored * strideBytes + left * 3, rowAt(row), clippedWidth);
        }
    };

    // 1:1 onto a painter's image that nothing clips there (the picture of a tick's paint on
    // a window's kept surface): converted straight into it, as drawing it would copy it.
    if (destWidth == srcWidth && destHeight == srcHeight) {
        const QRect logical(hdc->origin + QPoint(xDest + static_cast<int>(left - srcLeft),
                                                 yDest + static_cast<int>(top - srcTop)),
                            QSize(clippedWidth, clippedHeight));
        QRect onDevice;
        if (QImage* device = DirectTarget(hdc, logical, onDevice)) {
            convert([&](int row) {
                return reinterpret_cast<QRgb*>(device->scanLine(onDevice.top() + row)) +
                       onDevice.left();
            });
            NoteOpaque(hdc, logical);
            return clippedHeight;
        }
    }

    // Kept from call to call: the same size comes again at the next paint.
    static QImage picture;
    if (picture.size() != QSize(clippedWidth, clippedHeight)) {
        picture = QImage(clippedWidth, clippedHeight, QImage::Format_RGB32);
    }
    if (picture.isNull()) {
        return 0;
    }
    convert([&](int row) { return reinterpret_cast<QRgb*>(picture.scanLine(row)); });

    // The clipped part lands where it would in the unclipped mapping of source to destination.
    const double scaleX = static_cast<double>(destWidth) / srcWidth;
    const double scaleY = static_cast<double>(destHeight) / srcHeight;
    const QPointF origin = hdc->origin;
    const QRectF target(origin.x() + xDest + static_cast<double>(left - srcLeft) * scaleX,
                        origin.y() + yDest + static_cast<double>(top - srcTop) * scaleY,
                        clippedWidth * scaleX, clippedHeight * scaleY);
    QPainter* painter = AfxPainterOf(hdc);
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, hdc->stretchMode == HALFTONE);
    painter->drawImage(target, picture);
    painter->restore();
    if (destWidth == srcWidth && destHeight == srcHeight) {
        NoteOpaque(hdc, target.toRect());
    }
    return clippedHeight;
}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        default:
            return 0;
    }
}
