// SPDX-License-Identifier: GPL-2.0-or-later
// StretchDIBits on an asymmetric picture, and painting through a dialog's WM_PAINT into its
// picture frame and onto the screen.
#include <QCoreApplication>
#include <QEvent>
#include <QExposeEvent>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include "UiFixture.h"
#include "platform/ui/DeviceContext.h"
#include "platform/ui/DialogWindow.h"
#include "platform/ui/ShmPresenter.h"

namespace {

// A 24-bit DIB whose every pixel has its own colour, given in upright coordinates.
struct Dib {
    int width, height;
    bool bottomUp;
    std::vector<BYTE> bits;
    BITMAPINFO info{};

    Dib(int w, int h, bool bottomUpRows = true) : width(w), height(h), bottomUp(bottomUpRows) {
        // Rows are padded to a multiple of four bytes. Five pixels take 15 bytes and a stride of
        // 16; six take 18 and a stride of 20.
        const int stride = (w * 3 + 3) / 4 * 4;
        bits.assign(static_cast<size_t>(stride) * h, 0xEE);  // padding bytes that must not show
        for (int y = 0; y < h; ++y) {
            // In a bottom-up picture the top row is stored last: with three rows, y = 0 goes to
            // stored row 2.
            const int stored = bottomUp ? h - 1 - y : y;
            for (int x = 0; x < w; ++x) {
                const QRgb c = ColourAt(x, y);
                BYTE* p = &bits[static_cast<size_t>(stored) * stride + x * 3];
                // A 24-bit DIB stores blue first, then green, then red.
                p[0] = static_cast<BYTE>(qBlue(c));
                p[1] = static_cast<BYTE>(qGreen(c));
                p[2] = static_cast<BYTE>(qRed(c));
            }
        }
        // A negative height marks a top-down picture. The image size includes the padding, so a
        // 5x3 picture states 48 bytes.
        info.bmiHeader = {
            40, w, bottomUp ? h : -h, 1, 24, BI_RGB, static_cast<DWORD>(bits.size()), 0, 0, 0, 0};
    }

    // Red falls with x and y, green rises with y and blue with x, so a swapped channel or a
    // flipped axis gives a wrong colour. (0, 0) is 200, 20, 10 and (1, 0) is 170, 20, 50. Within
    // 5x3 nothing leaves the byte range; in wider pictures the mask wraps, as at x = 7, where red
    // -10 becomes 246.
    static QRgb ColourAt(int x, int y) {
        return qRgb((200 - 30 * x - 20 * y) & 0xFF, (20 + 70 * y) & 0xFF, (10 + 40 * x) & 0xFF);
    }
};

const QRgb UNTOUCHED = qRgb(1, 2, 3);

// A target image with a device context drawing on it.
struct Target {
    // Declared before the painter, so it is destroyed after it: a painter must not outlive the
    // image it draws on.
    QImage image;
    QPainter painter;
    HDC__ dc;

    Target(int w, int h, QImage::Format format = QImage::Format_RGB32) : image(w, h, format) {
        image.fill(UNTOUCHED);
        painter.begin(&image);
        dc.painter = &painter;
    }
    QImage Finish() {
        painter.end();
        return image;
    }
};

// Holds the arguments of one copy and the rectangle expected from it. With the source y counted
// from the bottom, "clipped top" asks for rows 1 to 3 of a picture that has rows 0 to 2. The
// missing row belongs at the top, so target row 0 stays untouched and two rows land from row 1 on.
struct CopyCase {
    const char* name;
    int xDest, yDest, width, height, xSrc, ySrc;
    // Where the copied part lands and which upright source pixel its top-left is.
    int landX, landY, landW, landH, fromX, fromY;
};

// A 5x3 picture into a 8x6 target, 1:1.
const CopyCase COPY_CASES[] = {
    {"whole picture", 0, 0, 5, 3, 0, 0, 0, 0, 5, 3, 0, 0},
    {"offset destination", 2, 1, 5, 3, 0, 0, 2, 1, 5, 3, 0, 0},
    // A 3x2 frame: w = 3, h = 2, source y = 3 - 2 = 1 from the bottom: the top-left part.
    {"small frame crop", 0, 0, 3, 2, 0, 1, 0, 0, 3, 2, 0, 0},
    // Source y 0 from the bottom with height 2: the bottom two rows.
    {"bottom rows", 0, 0, 5, 2, 0, 0, 0, 0, 5, 2, 0, 1},
    {"right columns", 0, 0, 2, 3, 3, 0, 0, 0, 2, 3, 3, 0},
    // Beyond the picture: clipped to it, the rest lands where it would.
    {"clipped right", 0, 0, 5, 3, 3, 0, 0, 0, 2, 3, 3, 0},
    {"clipped left", 0, 0, 5, 3, -2, 0, 2, 0, 3, 3, 0, 0},
    {"clipped top", 0, 0, 5, 3, 0, 1, 0, 1, 5, 2, 0, 0},
};

void ExpectLanded(const QImage& image, const CopyCase& c) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const bool inside =
                x >= c.landX && x < c.landX + c.landW && y >= c.landY && y < c.landY + c.landH;
            const QRgb expected =
                inside ? Dib::ColourAt(c.fromX + x - c.landX, c.fromY + y - c.landY) : UNTOUCHED;
            ASSERT_EQ(image.pixel(x, y), expected) << c.name << " at " << x << "," << y;
        }
    }
}

TEST(StretchDIBitsTest, CopiesOneToOneFromTheBottomCountedSourceAndClipsToThePicture) {
    for (bool bottomUp : {true, false}) {
        const Dib dib(5, 3, bottomUp);
        for (const CopyCase& c : COPY_CASES) {
            Target target(8, 6);
            // For a top-down DIB the source y counts from the top: the same part is 3 - h - y.
            const int ySrc = bottomUp ? c.ySrc : 3 - c.height - c.ySrc;
            const int lines = StretchDIBits(&target.dc, c.xDest, c.yDest, c.width, c.height, c.xSrc,
                                            ySrc, c.width, c.height, dib.bits.data(), &dib.info,
                                            DIB_RGB_COLORS, SRCCOPY);
            EXPECT_EQ(lines, c.landH) << c.name;
            SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
            ExpectLanded(target.Finish(), c);
        }
    }
}

// Rows long enough for the four-pixel steps of the conversion, of every remainder, with and
// without row padding, and a part starting inside a row: every pixel lands as it is, whether
// the rows are converted straight into a 32-bit target or into a picture drawn onto another.
TEST(StretchDIBitsTest, WideRowsConvertEveryPixel) {
    for (QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888}) {
        // One column is skipped, so 5, 6, 7, 8, 36 and 321 pixels are converted per row, which
        // covers the remainders 0 to 3 of a division by four. Only the width 8 has rows without
        // padding.
        for (int width : {6, 7, 8, 9, 37, 322}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", width " << width);
            const Dib dib(width, 3);
            // The target leaves a margin of untouched pixels at the top, left and right, so a
            // conversion that writes past its row is noticed.
            Target target(width + 2, 4, format);
            EXPECT_EQ(StretchDIBits(&target.dc, 1, 1, width - 1, 3, 1, 0, width - 1, 3,
                                    dib.bits.data(), &dib.info, DIB_RGB_COLORS, SRCCOPY),
                      3);
            ExpectLanded(target.Finish(),
                         CopyCase{"wide", 1, 1, width - 1, 3, 1, 0, 1, 1, width - 1, 3, 1, 0});
        }
    }
}

TEST(StretchDIBitsTest, ScalesWhenSourceAndDestinationDiffer) {
    const Dib dib(5, 3);
    Target target(10, 6);
    // The result counts source rows, so it is 3 although six rows are drawn.
    EXPECT_EQ(StretchDIBits(&target.dc, 0, 0, 10, 6, 0, 0, 5, 3, dib.bits.data(), &dib.info,
                            DIB_RGB_COLORS, SRCCOPY),
              3);
    const QImage image = target.Finish();
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 10; ++x) {
            // Each source pixel must fill a block of 2x2 with its exact colour, so scaling may not
            // blend neighbours.
            ASSERT_EQ(image.pixel(x, y), Dib::ColourAt(x / 2, y / 2)) << x << "," << y;
        }
    }
}

TEST(StretchDIBitsTest, RefusesWhatItCannotCopySafely) {
    struct Refusal {
        const char* name;
        std::function<void(BITMAPINFO&, UINT&, DWORD&, const void*&)> spoil;
    };
    const Refusal refusals[] = {
        {"32 bits per pixel",
         [](BITMAPINFO& i, UINT&, DWORD&, const void*&) { i.bmiHeader.biBitCount = 32; }},
        {"compressed",
         [](BITMAPINFO& i, UINT&, DWORD&, const void*&) { i.bmiHeader.biCompression = 1; }},
        {"zero width", [](BITMAPINFO& i, UINT&, DWORD&, const void*&) { i.bmiHeader.biWidth = 0; }},
        {"store smaller than the picture",
         [](BITMAPINFO& i, UINT&, DWORD&, const void*&) { i.bmiHeader.biSizeImage = 47; }},
        {"palette usage", [](BITMAPINFO&, UINT& u, DWORD&, const void*&) { u = 1; }},
        {"other raster operation",
         [](BITMAPINFO&, UINT&, DWORD& r, const void*&) { r = 0x00EE0086; }},
        {"no bits", [](BITMAPINFO&, UINT&, DWORD&, const void*& b) { b = nullptr; }},
    };
    const Dib dib(5, 3);
    for (const Refusal& r : refusals) {
        BITMAPINFO info = dib.info;
        UINT usage = DIB_RGB_COLORS;
        DWORD rop = SRCCOPY;
        const void* bits = dib.bits.data();
        r.spoil(info, usage, rop, bits);
        Target target(8, 6);
        EXPECT_EQ(StretchDIBits(&target.dc, 0, 0, 5, 3, 0, 0, 5, 3, bits, &info, usage, rop), 0)
            << r.name;
        EXPECT_EQ(target.Finish().pixel(0, 0), UNTOUCHED) << r.name;
    }
    EXPECT_EQ(StretchDIBits(nullptr, 0, 0, 5, 3, 0, 0, 5, 3, dib.bits.data(), &dib.info,
                            DIB_RGB_COLORS, SRCCOPY),
              0);
}

class Paint : public UiTest {
protected:
    struct Grab {
        std::vector<BYTE> bgr;
        int width = 0, height = 0;
        QRgb At(int x, int y) const {
            // The grabbed rows follow each other without padding, three bytes per pixel in the
            // order blue, green, red.
            const BYTE* p = &bgr[(static_cast<size_t>(y) * width + x) * 3];
            return qRgb(p[2], p[1], p[0]);
        }
    };
    static Grab GrabOf(CWnd* wnd) {
        Grab grab;
        // An ASSERT cannot be used in a function that returns a value, so a failed grab is
        // reported here and the grab is returned all the same.
        EXPECT_TRUE(UiTestGrab(wnd, grab.bgr, grab.width, grab.height));
        return grab;
    }

    // The capture dialog's way of painting: the picture copied 1:1 into the frame's own
    // device context, cropped to the frame.
    static void PaintPicture(ScriptedDlg& dialog, const Dib& dib) {
        CDC* dc = dialog.m_frame.GetDC();
        ASSERT_NE(dc, nullptr);
        RECT client{};
        dialog.m_frame.GetClientRect(&client);
        const int w = std::min(dib.width, static_cast<int>(client.right));
        const int h = std::min(dib.height, static_cast<int>(client.bottom));
        // The source y counts from the bottom, so a picture taller than the frame has to skip its
        // lower rows to show the top. With 300 rows and a frame of 100, it starts at 200 and
        // copies the upper 100. This holds for bottom-up pictures, which the callers here use.
        const int ySrc = client.bottom > dib.height ? 0 : dib.height - client.bottom;
        StretchDIBits(dc->GetSafeHdc(), 0, 0, w, h, 0, ySrc, w, h, dib.bits.data(), &dib.info,
                      DIB_RGB_COLORS, SRCCOPY);
        EXPECT_EQ(dialog.m_frame.ReleaseDC(dc), 1);
    }
};

TEST_F(Paint, ThePaintHandlersPictureShowsUprightInTheFramesTopLeftCorner) {
    const Dib small(5, 3);
    ScriptedDlg dialog;
    // The handler keeps a reference to the picture, which must therefore live until the run is
    // over.
    dialog.m_onPaint = [&](ScriptedDlg& d) { PaintPicture(d, small); };
    RunModal(dialog, [&] {
        const Grab frame = GrabOf(&dialog.m_frame);
        ASSERT_GT(frame.width, 10);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(frame.At(x, y), Dib::ColourAt(x, y)) << x << "," << y;
            }
        }
        // The picture covers only 5x3 pixels at the top left, so the far end of the top line still
        // shows the frame itself.
        EXPECT_EQ(frame.At(frame.width - 1, 0), qRgb(0, 0, 0)) << "the frame's own black line";
        EXPECT_NE(frame.At(frame.width / 2, frame.height / 2), qRgb(0, 0, 0));
        EXPECT_GT(dialog.m_paints, 0);
        dialog.EndDialog(IDOK);
    });
}

TEST_F(Paint, TheBlackFrameIsAOnePixelOutlineAlongItsEdgesHollowInside) {
    ScriptedDlg dialog;
    RunModal(dialog, [&] {
        const Grab frame = GrabOf(&dialog.m_frame);
        ASSERT_GT(frame.width, 4);
        ASSERT_GT(frame.height, 4);
        const QRgb black = qRgb(0, 0, 0);
        const int right = frame.width - 1;
        const int bottom = frame.height - 1;
        for (int x = 0; x < frame.width; ++x) {
            EXPECT_EQ(frame.At(x, 0), black) << "top edge at " << x;
            EXPECT_EQ(frame.At(x, bottom), black) << "bottom edge at " << x;
            // The corner columns are left out, because there the pixel next to the top or bottom
            // edge belongs to the left or right edge.
            if (x > 0 && x < right) {
                EXPECT_NE(frame.At(x, 1), black) << "inside the top edge at " << x;
                EXPECT_NE(frame.At(x, bottom - 1), black) << "inside the bottom edge at " << x;
            }
        }
        for (int y = 0; y < frame.height; ++y) {
            EXPECT_EQ(frame.At(0, y), black) << "left edge at " << y;
            EXPECT_EQ(frame.At(right, y), black) << "right edge at " << y;
            if (y > 0 && y < bottom) {
                EXPECT_NE(frame.At(1, y), black) << "inside the left edge at " << y;
                EXPECT_NE(frame.At(right - 1, y), black) << "inside the right edge at " << y;
            }
        }
        dialog.EndDialog(IDOK);
    });
}

TEST_F(Paint, APictureLargerThanTheFrameIsCroppedToItsTopLeftPart) {
    Dib large(400, 300);
    ScriptedDlg dialog;
    dialog.m_onPaint = [&](ScriptedDlg& d) { PaintPicture(d, large); };
    RunModal(dialog, [&] {
        const Grab frame = GrabOf(&dialog.m_frame);
        ASSERT_LT(frame.width, 400);
        ASSERT_LT(frame.height, 300);
        // The corners show that the picture covers the frame's black outline too, so it is drawn
        // after the frame. The fifth point checks the inside.
        for (auto [x, y] : {std::pair{0, 0},
                            {frame.width - 1, 0},
                            {0, frame.height - 1},
                            {frame.width - 1, frame.height - 1},
                            {17, 9}}) {
            EXPECT_EQ(frame.At(x, y), Dib::ColourAt(x, y)) << x << "," << y;
        }
        // Nothing below the frame comes from the picture.
        const Grab whole = GrabOf(&dialog);
        // The frame sits at the dialog's top-left corner, so the same coordinates serve for the
        // dialog, the frame and the picture.
        EXPECT_NE(whole.At(3, frame.height + 1), Dib::ColourAt(3, frame.height + 1));
        dialog.EndDialog(IDOK);
    });
}

TEST_F(Paint, InvalidateRectRepaintsWithNewContentAndDrawIconPaintsWithTransparency) {
    Dib picture(5, 3);
    bool withIcon = false;
    ScriptedDlg dialog;
    dialog.m_onPaint = [&](ScriptedDlg& d) {
        if (withIcon) {
            // The block ends the paint context before the picture is drawn through the frame's own
            // context.
            CPaintDC dc(&d);
            dc.DrawIcon(40, 50, AfxLoadIcon(IDI_TEST));
        }
        PaintPicture(d, picture);
    };
    RunModal(dialog, [&] {
        // Lets the first paint finish with the old picture, so what is seen later must come from
        // the repaint.
        UiTestProcessEvents(20);
        // Fills the padding as well, which does no harm, and turns every pixel into the grey 0x40,
        // 0x40, 0x40.
        std::fill(picture.bits.begin(), picture.bits.end(), BYTE{0x40});
        withIcon = true;
        // Covers both the picture at the corner and the icon, which reaches from (40, 50) to (71,
        // 81).
        RECT area{0, 0, 200, 200};
        EXPECT_TRUE(dialog.InvalidateRect(&area, FALSE));
        UiTestProcessEvents(50);
        // What the screen shows, not a fresh rendering.
        QWidget* widget = dialog.GetSafeHwnd()->widget;
        const QImage screen = widget->screen()->grabWindow(widget->winId()).toImage();
        ASSERT_FALSE(screen.isNull());
        EXPECT_EQ(screen.pixel(0, 0), qRgb(0x40, 0x40, 0x40));
        EXPECT_EQ(screen.pixel(40, 50), qRgb(0xFF, 0, 0));
        const Grab whole = GrabOf(&dialog);
        EXPECT_EQ(whole.At(0, 0), qRgb(0x40, 0x40, 0x40));
        EXPECT_EQ(whole.At(4, 2), qRgb(0x40, 0x40, 0x40));
        EXPECT_EQ(whole.At(40, 50), qRgb(0xFF, 0, 0)) << "the icon's red corner";
        // Pixel (5, 5) of the icon, which lies in its blue part.
        EXPECT_EQ(whole.At(45, 55), qRgb(0, 0, 0xFF));
        EXPECT_NE(whole.At(40 + 31, 50 + 31), qRgb(0, 0, 0xFF)) << "its transparent pixel";
        dialog.EndDialog(IDOK);
    });
}

// A frame's part invalidated without erasing, covered by the picture the paint copies into
// it, reaches the screen straight from the frame's surface where the display allows it: the
// paint runs, Qt repaints neither the dialog nor the frame, and the screen shows what a
// rendering shows.
TEST_F(Paint, APictureInvalidatedInItsFrameReachesTheScreenAsARenderingShowsIt) {
    Dib picture(5, 3);
    ScriptedDlg dialog;
    dialog.m_onPaint = [&](ScriptedDlg& d) { PaintPicture(d, picture); };
    RunModal(dialog, [&] {
        UiTestProcessEvents(20);
        QWidget* top = dialog.GetSafeHwnd()->widget;
        QWidget* frame = dialog.m_frame.GetSafeHwnd()->widget;
        // Qt's paint events of the dialog and the frame, counted from here on.
        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                paints += event->type() == QEvent::Paint ? 1 : 0;
                return false;
            }
        } counter;
        top->installEventFilter(&counter);
        frame->installEventFilter(&counter);

        for (BYTE& b : picture.bits) {
            b = static_cast<BYTE>(b ^ 0x5A);
        }
        RECT area{};
        dialog.m_frame.GetWindowRect(&area);
        dialog.ScreenToClient(&area);
        const int paints = dialog.m_paints;
        EXPECT_TRUE(dialog.InvalidateRect(&area, FALSE));
        UiTestProcessEvents(50);
        EXPECT_EQ(dialog.m_paints, paints + 1);
        // The X11 run of these cases asks for the shared-memory path; elsewhere Qt paints.
        if (std::getenv("VELMORA_EXPECT_SHM_PRESENT") != nullptr) {
            ASSERT_TRUE(AfxCanPresentDirectly());
        }
        if (AfxCanPresentDirectly()) {
            EXPECT_EQ(counter.paints, 0) << "painted past Qt's repaint";
        }

        const QImage screen = top->screen()->grabWindow(top->winId()).toImage();
        const Grab rendering = GrabOf(&dialog.m_frame);
        const QPoint at = frame->mapTo(top, AfxClientRect(dialog.m_frame.GetSafeHwnd()).topLeft());
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                const QRgb c = Dib::ColourAt(x, y);
                const QRgb expected = qRgb(qRed(c) ^ 0x5A, qGreen(c) ^ 0x5A, qBlue(c) ^ 0x5A);
                EXPECT_EQ(screen.pixel(at.x() + x, at.y() + y), expected) << x << "," << y;
                EXPECT_EQ(rendering.At(x, y), expected) << x << "," << y;
            }
        }
        EXPECT_EQ(screen.pixel(at.x() + rendering.width - 1, at.y()),
                  rendering.At(rendering.width - 1, 0))
            << "the frame's own line beside the picture";
        top->removeEventFilter(&counter);
        frame->removeEventFilter(&counter);

        // Qt's backing store still held the first picture there: an expose of the window must
        // not bring it back.
        QExposeEvent expose(QRegion(top->rect()));
        QCoreApplication::sendEvent(top->windowHandle(), &expose);
        UiTestProcessEvents(50);
        const QImage exposed = top->screen()->grabWindow(top->winId()).toImage();
        EXPECT_EQ(exposed.pixel(at.x(), at.y()), screen.pixel(at.x(), at.y()));
        EXPECT_EQ(exposed.pixel(at.x() + 4, at.y() + 2), screen.pixel(at.x() + 4, at.y() + 2));
        dialog.EndDialog(IDOK);
    });
}

}  // namespace

namespace {

// What a paint draws on its own device context is not kept; a later paint of the same part
// erases it unless the part was invalidated without erasing. A rendering of the dialog is
// always made on its erased background.
TEST_F(Paint, InvalidatingWithoutErasingKeepsWhatTheScreenShowsThere) {
    bool drawIcon = true;
    ScriptedDlg dialog;
    dialog.m_onPaint = [&](ScriptedDlg& d) {
        if (drawIcon) {
            CPaintDC dc(&d);
            dc.DrawIcon(40, 50, AfxLoadIcon(IDI_TEST));
        }
    };
    RunModal(dialog, [&] {
        UiTestProcessEvents(20);
        QWidget* widget = dialog.GetSafeHwnd()->widget;
        // Grabs the screen again at each call, so the checks below see its state at that moment.
        const auto shown = [&](int x, int y) {
            return widget->screen()->grabWindow(widget->winId()).toImage().pixel(x, y);
        };
        const QRgb background = widget->palette().color(QPalette::Window).rgb();
        ASSERT_EQ(shown(45, 55), qRgb(0, 0, 0xFF)) << "the icon, painted by the first paint";
        // From here on the handler draws nothing, so blue at the icon's place can only be left
        // over from the first paint.
        drawIcon = false;
        RECT area{30, 40, 90, 100};
        EXPECT_TRUE(dialog.InvalidateRect(&area, FALSE));
        // Rendered while the invalidation is still waiting. The rendering must not disturb the
        // screen, which is checked after the events have run.
        EXPECT_EQ(GrabOf(&dialog).At(45, 55), background) << "a rendering erases";
        UiTestProcessEvents(50);
        EXPECT_EQ(shown(45, 55), qRgb(0, 0, 0xFF)) << "kept: invalidated without erasing";
        // Two requests for the same area before any paint: the later one asks for erasing, and
        // that decides for the whole area.
        EXPECT_TRUE(dialog.InvalidateRect(&area, FALSE));
        EXPECT_TRUE(dialog.InvalidateRect(&area, TRUE));
        UiTestProcessEvents(50);
        EXPECT_EQ(shown(45, 55), background) << "erased: erasing asked for last";
        dialog.EndDialog(IDOK);
    });
}

TEST_F(Paint, DrawingOutsideAPaintReachesTheScreen) {
    const Dib picture(5, 3);
    ScriptedDlg dialog;
    RunModal(dialog, [&] {
        // The first paint has to be over, or it could still come and cover what is drawn below.
        UiTestProcessEvents(20);
        CDC* dc = dialog.m_frame.GetDC();
        ASSERT_NE(dc, nullptr);
        // Drawn at (2, 1), so the picture's corners (0, 0) and (4, 2) are looked for at (2, 1) and
        // (6, 3) on the screen.
        EXPECT_EQ(StretchDIBits(dc->GetSafeHdc(), 2, 1, 5, 3, 0, 0, 5, 3, picture.bits.data(),
                                &picture.info, DIB_RGB_COLORS, SRCCOPY),
                  3);
        // A refused release must leave the context usable, as the frame releases it successfully
        // right after.
        EXPECT_EQ(dialog.ReleaseDC(dc), 0) << "the context belongs to the frame";
        EXPECT_EQ(dialog.m_frame.ReleaseDC(dc), 1);
        UiTestProcessEvents(50);
        QWidget* widget = dialog.GetSafeHwnd()->widget;
        const QImage screen = widget->screen()->grabWindow(widget->winId()).toImage();
        EXPECT_EQ(screen.pixel(2, 1), Dib::ColourAt(0, 0));
        EXPECT_EQ(screen.pixel(6, 3), Dib::ColourAt(4, 2));
        dialog.EndDialog(IDOK);
    });
}

// A picture copied 1:1 goes onto the kept surface without a painter; drawing that needs one
// in the same context (a fill, a copy that the surface's edge cuts) must land on top of it.
TEST_F(Paint, DrawingAfterADirectCopyInTheSameContextLandsOnTopOfIt) {
    const Dib picture(5, 3);
    ScriptedDlg dialog;
    RunModal(dialog, [&] {
        UiTestProcessEvents(20);
        RECT client{};
        dialog.m_frame.GetClientRect(&client);
        ASSERT_GT(client.right, 12);
        QWidget* widget = dialog.GetSafeHwnd()->widget;
        const QImage before = widget->screen()->grabWindow(widget->winId()).toImage();
        CDC* dc = dialog.m_frame.GetDC();
        ASSERT_NE(dc, nullptr);
        HDC hdc = dc->GetSafeHdc();
        EXPECT_EQ(StretchDIBits(hdc, 2, 1, 5, 3, 0, 0, 5, 3, picture.bits.data(), &picture.info,
                                DIB_RGB_COLORS, SRCCOPY),
                  3);
        const int right = static_cast<int>(client.right);
        EXPECT_EQ(StretchDIBits(hdc, right - 2, 4, 5, 3, 0, 0, 5, 3, picture.bits.data(),
                                &picture.info, DIB_RGB_COLORS, SRCCOPY),
                  3);
        HBRUSH white = CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF));
        const RECT cell{3, 1, 4, 2};
        EXPECT_EQ(FillRect(hdc, &cell, white), 1);
        DeleteObject(white);
        EXPECT_EQ(dialog.m_frame.ReleaseDC(dc), 1);
        UiTestProcessEvents(50);
        const QImage screen = widget->screen()->grabWindow(widget->winId()).toImage();
        EXPECT_EQ(screen.pixel(2, 1), Dib::ColourAt(0, 0)) << "the direct copy";
        EXPECT_EQ(screen.pixel(3, 1), qRgb(0xFF, 0xFF, 0xFF)) << "the fill over it";
        EXPECT_EQ(screen.pixel(6, 3), Dib::ColourAt(4, 2)) << "the direct copy";
        EXPECT_EQ(screen.pixel(right - 2, 4), Dib::ColourAt(0, 0)) << "the copy the edge cuts";
        EXPECT_EQ(screen.pixel(right - 1, 5), Dib::ColourAt(1, 1)) << "the copy the edge cuts";
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(screen.pixel(x, 5), before.pixel(x, 5)) << "nothing wraps to the next row";
        }
        dialog.EndDialog(IDOK);
    });
}

}  // namespace
