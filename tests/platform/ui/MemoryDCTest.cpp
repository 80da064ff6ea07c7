// SPDX-License-Identifier: GPL-2.0-or-later
// CMemoryDC: what is drawn on it once and then laid over a window's context lands as drawing
// it there directly would.
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <functional>

#include "UiFixture.h"
#include "platform/ui/DeviceContext.h"
#include "platform/ui/MemoryDC.h"

namespace {

// A 61 x 37 picture with a different colour at every pixel, and a context drawing on it.
struct Canvas {
    // Declared before painter so that it is destroyed after it: a QPainter must not outlive the
    // image it paints on, and some canvases below are never finished explicitly.
    QImage image{61, 37, QImage::Format_RGB32};
    QPainter painter;
    HDC__ dc;

    Canvas() {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Green falls by 5 a row from 200 to 20 and blue rises by 4 a column from 0 to
                // 240, so neither wraps and the two together identify a pixel: (10, 2) gets red
                // 76, green 190, blue 40. Anything laid down one pixel off therefore shows.
                image.setPixel(x, y, qRgb((7 * x + 3 * y) & 0xFF, (200 - 5 * y) & 0xFF, 4 * x));
            }
        }
        painter.begin(&image);
        // The context holds only a pointer to the painter beside it, so it can be drawn on until
        // Finish() ends that painter.
        dc.painter = &painter;
    }
    QImage Finish() {
        painter.end();
        return image;
    }
};

class MemoryDC : public UiTest {};

TEST_F(MemoryDC, WhatIsDrawnOnceLandsAsDrawingDirectlyWould) {
    HFONT font = CreateFontA(19, FW_BOLD, FALSE, nullptr);
    HBRUSH panel = CreateSolidBrush(RGB(24, 24, 24));
    const RECT box = {9, 6, 50, 30};
    const struct Case {
        const char* name;
        std::function<void(HDC)> draw;
        int tolerance;  // text blended onto transparency comes back within one level
    } cases[] = {
        {"text on a panel",
         [&](HDC hdc) {
             FillRect(hdc, &box, panel);
             RECT area = box;
             DrawTextA(hdc, "閾値 5", -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
         },
         0},
        {"shadowed text alone",
         [&](HDC hdc) {
             // The box moved by 2 each way, {11, 8, 52, 32}, which still fits the rectangle given
             // to Create() below. It is drawn first so that the white text covers it.
             RECT shadow = {box.left + 2, box.top + 2, box.right + 2, box.bottom + 2};
             SetTextColor(hdc, RGB(0, 0, 0));
             DrawTextA(hdc, "3", -1, &shadow, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
             RECT area = box;
             SetTextColor(hdc, RGB(255, 255, 255));
             DrawTextA(hdc, "3", -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Font and background mode belong to a context, so both runs set them again before
        // drawing.
        const auto prepare = [&](HDC hdc) {
            SelectObject(hdc, font);
            SetBkMode(hdc, TRANSPARENT);
            c.draw(hdc);
        };
        Canvas direct;
        prepare(&direct.dc);
        const QImage want = direct.Finish();

        Canvas kept;
        CMemoryDC image;
        // The rectangle is in canvas coordinates and starts away from 0,0, so the same drawing
        // code serves both contexts and a lost offset would shift the result.
        ASSERT_EQ(image.Create(RECT{3, 2, 58, 35}), 0);  // a part of the canvas
        prepare(image.GetSafeHdc());
        // Has to follow the drawing and precede Area(), which is compared below with the pixels
        // that really changed.
        image.TrimToDrawn();
        const RECT area = image.Area();
        EXPECT_TRUE(image.Draw(&kept.dc));
        const QImage got = kept.Finish();

        const Canvas untouched;
        // The largest difference in one colour channel over the whole canvas, pixels outside the
        // drawing included.
        int worst = 0;
        int changed = 0;
        for (int y = 0; y < want.height(); ++y) {
            for (int x = 0; x < want.width(); ++x) {
                const QRgb w = want.pixel(x, y);
                const QRgb g = got.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(w) - qRed(g)),
                                  std::abs(qGreen(w) - qGreen(g)), std::abs(qBlue(w) - qBlue(g))});
                if (w != untouched.image.pixel(x, y)) {
                    ++changed;
                    const bool inside =
                        x >= area.left && x < area.right && y >= area.top && y < area.bottom;
                    EXPECT_TRUE(inside) << "drawn at " << x << "," << y << " outside the kept part";
                }
            }
        }
        // Without this, text that failed to render on both sides would compare equal and pass.
        EXPECT_GT(changed, 20);
        EXPECT_LE(worst, c.tolerance);
        if (c.tolerance == 0) {
            // Drawn opaque all over: the kept part is the panel's rectangle exactly.
            EXPECT_EQ(area.left, box.left);
            EXPECT_EQ(area.top, box.top);
            EXPECT_EQ(area.right, box.right);
            EXPECT_EQ(area.bottom, box.bottom);
        }
    }

    // Nothing drawn: nothing kept, nothing laid over.
    CMemoryDC empty;
    ASSERT_EQ(empty.Create(RECT{0, 0, 8, 5}), 0);
    empty.TrimToDrawn();
    Canvas target;
    EXPECT_FALSE(empty.Draw(&target.dc));
    // Left equals right, so the width is 0 and there is nothing to create.
    EXPECT_EQ(empty.Create(RECT{4, 4, 4, 9}), -1);
    DeleteObject(font);
    DeleteObject(panel);
}

}  // namespace
