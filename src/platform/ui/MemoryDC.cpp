// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/MemoryDC.h"

#include <QImage>
#include <QPainter>
#include <algorithm>

#include "platform/ui/DeviceContext.h"

struct CMemoryDC::Picture {
    QImage image;
    QRect area;  // in client coordinates
};

// No picture and no context exist until Create succeeds.
CMemoryDC::CMemoryDC() = default;

CMemoryDC::~CMemoryDC() {
    Release();
}

// The old picture goes first, so a failed Create leaves none behind.
int CMemoryDC::Create(const RECT& area) {
    Release();
    const QRect rect(area.left, area.top, area.right - area.left, area.bottom - area.top);
    if (rect.isEmpty()) {
        return -1;
    }
    auto picture = std::make_unique<Picture>();
    picture->image = QImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
    if (picture->image.isNull()) {
        return -1;
    }
    picture->image.fill(Qt::transparent);
    picture->area = rect;
    // The picture is stored before the context takes the address of its image. The context borrows
    // that image, so it must be closed before the image is replaced or freed.
    m_picture = std::move(picture);
    m_hDC = new HDC__();
    m_hDC->surface = &m_picture->image;
    // The origin maps client coordinates to picture pixels: for an area starting at (100, 50) it
    // is (-100, -50), so client point (120, 60) lands on pixel (20, 10).
    m_hDC->origin = -rect.topLeft();
    return 0;
}

bool CMemoryDC::IsCreated() const {
    return m_picture != nullptr;
}

void CMemoryDC::Release() {
    AfxCloseDC(m_hDC);
    m_hDC = nullptr;
    m_picture.reset();
}

void CMemoryDC::TrimToDrawn() {
    if (!m_picture) {
        return;
    }
    // The painter ends before the pixels are read.
    AfxCloseDC(m_hDC);
    m_hDC = nullptr;
    const QImage& image = m_picture->image;
    // The bounds start inverted, so the first drawn pixel sets all four, and right stays -1 if
    // there is none.
    int left = image.width();
    int right = -1;
    int top = image.height();
    int bottom = -1;
    bool opaque = true;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            if (alpha != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // The Picture object stays, so IsCreated still returns true, while Area is empty and Draw
    // returns FALSE.
    if (right < 0) {
        m_picture->image = QImage();
        m_picture->area = QRect();
        return;
    }
    const QRect drawn(left, top, right - left + 1, bottom - top + 1);
    // Only the kept rectangle has to be opaque; transparent margins outside it do not count.
    for (int y = drawn.top(); y <= drawn.bottom() && opaque; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = drawn.left(); x <= drawn.right(); ++x) {
            if (qAlpha(line[x]) != 255) {
                opaque = false;
                break;
            }
        }
    }
    QImage kept = image.copy(drawn);
    if (opaque) {
        kept = kept.convertToFormat(QImage::Format_RGB32);
    }
    m_picture->image = kept;
    // The bounds are picture pixels and go back to client coordinates: with the area at (100, 50),
    // a first drawn pixel at (8, 4) gives (108, 54).
    m_picture->area = drawn.translated(m_picture->area.topLeft());
}

RECT CMemoryDC::Area() const {
    if (!m_picture || m_picture->area.isEmpty()) {
        return RECT{};
    }
    const QRect& a = m_picture->area;
    // QRect's right and bottom are the last pixels inside, RECT's the first ones outside.
    return RECT{a.left(), a.top(), a.right() + 1, a.bottom() + 1};
}

BOOL CMemoryDC::Draw(HDC target) {
    if (!m_picture || m_picture->image.isNull()) {
        return FALSE;
    }
    QPainter* painter = AfxPainterOf(target);
    if (!painter) {
        return FALSE;
    }
    // Only the painter is ended here; the context itself stays open, unlike in TrimToDrawn.
    if (m_hDC && m_hDC->ownPainter) {
        m_hDC->ownPainter->end();  // what was drawn so far, before it is read
        m_hDC->ownPainter.reset();
        m_hDC->painter = nullptr;
    }
    painter->drawImage(target->origin + m_picture->area.topLeft(), m_picture->image);
    return TRUE;
}
