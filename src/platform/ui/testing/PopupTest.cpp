// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/testing/PopupTest.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cassert>

#include "platform/ui/DialogWindow.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Wnd.h"

namespace {

// Sends synthetic key and close events to a popup's Qt widget and reads its pixels back from the
// screen. Each entry point goes from the CWnd through m_hWnd to the widget, and a missing link
// counts as no window. A key press is translated from its virtual-key code here, then delivered
// straight to the widget, so the focus plays no part. Delivery is synchronous: the popup's
// handlers have run when the call returns.
Qt::Key QtKeyOf(UINT vk) {
    if (vk >= 'A' && vk <= 'Z') {
        return static_cast<Qt::Key>(Qt::Key_A + static_cast<int>(vk - 'A'));
    }
    if (vk >= '0' && vk <= '9') {
        return static_cast<Qt::Key>(Qt::Key_0 + static_cast<int>(vk - '0'));
    }
    if (vk >= VK_F1 && vk <= VK_F12) {
        return static_cast<Qt::Key>(Qt::Key_F1 + static_cast<int>(vk - VK_F1));
    }
    switch (vk) {
        case VK_SPACE:
            return Qt::Key_Space;
        case VK_ESCAPE:
            return Qt::Key_Escape;
        case VK_RETURN:
            return Qt::Key_Return;
        case VK_PRIOR:
            return Qt::Key_PageUp;
        case VK_NEXT:
            return Qt::Key_PageDown;
        case VK_UP:
            return Qt::Key_Up;
        case VK_DOWN:
            return Qt::Key_Down;
        case VK_LEFT:
            return Qt::Key_Left;
        case VK_RIGHT:
            return Qt::Key_Right;
        default:
            assert(!"a key the test support does not press");
            return Qt::Key_unknown;
    }
}

}  // namespace

// The CWnd object itself must outlive the press, because its m_hWnd is read again afterwards to
// learn whether the window still exists.
void UiTestPopupKey(CWnd* popup, UINT virtualKey, bool control) {
    QWidget* widget = popup && popup->m_hWnd ? popup->m_hWnd->widget.data() : nullptr;
    assert(widget && "UiTestPopupKey needs a popup window");
    if (!widget) {
        return;
    }
    const Qt::KeyboardModifiers modifiers = control ? Qt::ControlModifier : Qt::NoModifier;
    const Qt::Key key = QtKeyOf(virtualKey);
    QString text;
    // Only plain letters and digits carry text: 'R' sends "r", while Ctrl+R and the function or
    // arrow keys send an empty string.
    if (!control && virtualKey >= '0' && virtualKey <= 'Z') {
        text = QChar(static_cast<char16_t>(virtualKey)).toLower();
    }
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    // The press may have destroyed the window.
    if (popup->m_hWnd && popup->m_hWnd->widget) {
        // The widget is looked up afresh, since the pointer taken before the press would dangle if
        // the press closed the window.
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(popup->m_hWnd->widget.data(), &release);
    }
}

bool UiTestPopupShown(CWnd* popup) {
    QWidget* widget = popup && popup->m_hWnd ? popup->m_hWnd->widget.data() : nullptr;
    return widget && widget->isVisible();
}

void UiTestPopupClose(CWnd* popup) {
    if (QWidget* widget = popup && popup->m_hWnd ? popup->m_hWnd->widget.data() : nullptr) {
        widget->close();
    }
}

// On false the three outputs keep their old values.
bool UiTestPopupScreenPixels(CWnd* popup, std::vector<BYTE>& bgrTopDown, int& width, int& height) {
    QWidget* widget = popup && popup->m_hWnd ? popup->m_hWnd->widget.data() : nullptr;
    if (!widget || !widget->screen()) {
        return false;
    }
    // RGB32 gives one QRgb per pixel, which the row cast below depends on.
    const QImage image = widget->screen()
                             ->grabWindow(widget->winId())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        return false;
    }
    width = image.width();
    height = image.height();
    bgrTopDown.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            // Rows are packed without padding: with width 4, pixel x 1 of row 2 starts at byte (2
            // * 4 + 1) * 3 = 27.
            BYTE* out = &bgrTopDown[(static_cast<std::size_t>(y) * width + x) * 3];
            out[0] = static_cast<BYTE>(qBlue(row[x]));
            out[1] = static_cast<BYTE>(qGreen(row[x]));
            out[2] = static_cast<BYTE>(qRed(row[x]));
        }
    }
    return true;
}
