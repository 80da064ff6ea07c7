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

#include "platform/ui/DeviceContext.h"
#include "platform/ui/DibScaler.h"
#include "platform/ui/DrawingTools.h"
#include "platform/ui/WindowHandle.h"
#include "platform/ui/Wnd.h"

namespace {

// The image a painter draws on, when the rectangle (logical coordinates) can be written into
// it directly: a 32-bit image, a device transform that only moves, and no clip that cuts the
// rectangle. nullptr otherwise.
QImage* DirectTarget(QPainter& painter, const QRect& logical) {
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
    const QRect onDevice = transform.mapRect(logical);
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

}  // namespace

HDC AfxOpenDC(HWND window, bool forPaint) {
    auto* hdc = new HDC__();
    hdc->window = window;
    if (!window || !window->widget) {
        return hdc;
    }
    hdc->origin = AfxClientRect(window).topLeft();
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
        window->surface = QImage(size, QImage::Format_ARGB32_Premultiplied);
        window->surface.fill(Qt::transparent);
    }
    hdc->ownPainter = std::make_unique<QPainter>(&window->surface);
    hdc->painter = hdc->ownPainter.get();
    hdc->origin = QPoint(0, 0);
    return hdc;
}

void AfxCloseDC(HDC hdc) {
    if (!hdc) {
        return;
    }
    if (hdc->ownPainter) {
        hdc->ownPainter->end();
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
    return hdc ? hdc->painter : nullptr;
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
    QPainter* painter = AfxPainterOf(hdc);
    if (!painter || !bits || !bmi || usage != DIB_RGB_COLORS || rop != SRCCOPY) {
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
        painter->transform().type() <= QTransform::TxTranslate) {
        const DibRows rows{store,
                           strideBytes,
                           height,
                           bottomUp,
                           static_cast<int>(left),
                           static_cast<int>(top),
                           clippedWidth,
                           clippedHeight};
        const QRect logical(hdc->origin + QPoint(xDest, yDest), QSize(destWidth, destHeight));
        if (QImage* device = DirectTarget(*painter, logical)) {
            const QRect onDevice = painter->deviceTransform().mapRect(logical);
            AfxScaleDib(rows,
                        ScaleTarget{device->scanLine(onDevice.top()) + 4 * onDevice.left(),
                                    device->bytesPerLine(), destWidth, destHeight},
                        hdc->stretchMode == HALFTONE);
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
        painter->save();
        painter->setCompositionMode(QPainter::CompositionMode_Source);
        painter->drawImage(logical.topLeft(), scaled);
        painter->restore();
        return clippedHeight;
    }

    QImage picture(clippedWidth, clippedHeight, QImage::Format_RGB32);
    if (picture.isNull()) {
        return 0;
    }
    for (int row = 0; row < clippedHeight; ++row) {
        const std::int64_t upright = top + row;
        const std::int64_t stored = bottomUp ? height - 1 - upright : upright;
        const BYTE* source = store + stored * strideBytes + left * 3;
        auto* target = reinterpret_cast<QRgb*>(picture.scanLine(row));
        for (int x = 0; x < clippedWidth; ++x) {
            target[x] = qRgb(source[3 * x + 2], source[3 * x + 1], source[3 * x]);
        }
    }

    // The clipped part lands where it would in the unclipped mapping of source to destination.
    const double scaleX = static_cast<double>(destWidth) / srcWidth;
    const double scaleY = static_cast<double>(destHeight) / srcHeight;
    const QPointF origin = hdc->origin;
    const QRectF target(origin.x() + xDest + static_cast<double>(left - srcLeft) * scaleX,
                        origin.y() + yDest + static_cast<double>(top - srcTop) * scaleY,
                        clippedWidth * scaleX, clippedHeight * scaleY);
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, hdc->stretchMode == HALFTONE);
    painter->drawImage(target, picture);
    painter->restore();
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
