// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/ShmPresenter.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <cstdlib>
#include <map>

namespace {

// Qt's X connection, or nullptr off Qt's X11 platform. It lives as long as the application
// that opened it, so it is asked once per application (a tick asks for it several times).
xcb_connection_t* Connection() {
    static QPointer<QGuiApplication> askedOf;
    static xcb_connection_t* connection = nullptr;
    if (!qGuiApp) {
        return nullptr;
    }
    if (askedOf.data() != qGuiApp) {
        connection = nullptr;
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
            connection = x11 ? x11->connection() : nullptr;
        }
        askedOf = qGuiApp;
    }
    return connection;
}

// One attached segment: made with its image, detached and removed with its last copy.
struct Segment {
    xcb_connection_t* connection = nullptr;
    xcb_shm_seg_t id = 0;
    void* address = nullptr;
    // The request asked after the last put: once it is answered, the server has read the
    // segment.
    bool putPending = false;
    unsigned int answerAfterPut = 0;
};

// The segments by the address of their pixels: an image is presentable while its bits are
// still a segment's (a detached copy has bits of its own).
std::map<const void*, Segment*>& Segments() {
    static std::map<const void*, Segment*> segments;
    return segments;
}

void ReleaseSegment(void* info) {
    auto* segment = static_cast<Segment*>(info);
    Segments().erase(segment->address);
    // The connection is Qt's: it is only used while the application that owns it lives.
    if (Connection() == segment->connection) {
        if (segment->putPending) {
            xcb_discard_reply(segment->connection, segment->answerAfterPut);
        }
        xcb_shm_detach(segment->connection, segment->id);
        xcb_flush(segment->connection);
    }
    shmdt(segment->address);
    delete segment;
}

bool Ask() {
    xcb_connection_t* connection = Connection();
    if (!connection) {
        return false;
    }
    xcb_shm_query_version_reply_t* version =
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr);
    if (!version) {
        return false;
    }
    std::free(version);
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    if (!screen || screen->root_depth != 24) {
        return false;
    }
    // 24-bit pixels are stored in 32 bits, red in the third byte, blue in the first.
    bool stored32 = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == 24) {
            stored32 = f.data->bits_per_pixel == 32;
        }
    }
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != 24) {
            continue;
        }
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen->root_visual) {
                return stored32 && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                       v.data->red_mask == 0xFF0000 && v.data->green_mask == 0x00FF00 &&
                       v.data->blue_mask == 0x0000FF;
            }
        }
    }
    return false;
}

}  // namespace

bool AfxCanPresentDirectly() {
    static const bool can = Ask();
    return can && Connection() != nullptr;
}

QImage AfxCreatePresentableImage(QSize size, QImage::Format format) {
    if (!AfxCanPresentDirectly() || size.isEmpty() ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied)) {
        return QImage();
    }
    xcb_connection_t* connection = Connection();
    const qsizetype bytesPerLine = qsizetype{4} * size.width();
    const qsizetype bytes = bytesPerLine * size.height();
    const int shmId = shmget(IPC_PRIVATE, static_cast<std::size_t>(bytes), IPC_CREAT | 0600);
    if (shmId < 0) {
        return QImage();
    }
    void* address = shmat(shmId, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(shmId, IPC_RMID, nullptr);
        return QImage();
    }
    auto* segment = new Segment{connection, xcb_generate_id(connection), address};
    xcb_generic_error_t* error =
        xcb_request_check(connection, xcb_shm_attach_checked(connection, segment->id, shmId, 0));
    // Marked for removal now: it goes when the server and this process have both let go.
    shmctl(shmId, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(address);
        delete segment;
        return QImage();
    }
    Segments()[address] = segment;
    return QImage(static_cast<uchar*>(address), size.width(), size.height(), bytesPerLine, format,
                  &ReleaseSegment, segment);
}

bool AfxPresentImage(const QImage& image, const QRegion& parts, QWidget* topLevel,
                     const QPoint& origin) {
    xcb_connection_t* connection = Connection();
    const auto found = Segments().find(image.constBits());
    if (!connection || found == Segments().end() || found->second->connection != connection ||
        !topLevel || !topLevel->isWindow() || !topLevel->isVisible() ||
        !topLevel->testAttribute(Qt::WA_WState_Created) || topLevel->devicePixelRatio() != 1.0) {
        return false;
    }
    const auto window = static_cast<xcb_window_t>(topLevel->winId());
    // One context for every window: they all have the root's depth, and it sets nothing but
    // that no exposure events come back.
    static xcb_gcontext_t context = 0;
    static xcb_connection_t* contextConnection = nullptr;
    if (contextConnection != connection) {
        context = xcb_generate_id(connection);
        const uint32_t noExposures = 0;
        xcb_create_gc(connection, context,
                      xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root,
                      XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
        contextConnection = connection;
    }
    const QRect bounds = image.rect();
    for (const QRect& part : parts) {
        const QRect r = part.intersected(bounds);
        if (r.isEmpty()) {
            continue;
        }
        xcb_shm_put_image(
            connection, window, context, static_cast<uint16_t>(image.bytesPerLine() / 4),
            static_cast<uint16_t>(image.height()), static_cast<uint16_t>(r.x()),
            static_cast<uint16_t>(r.y()), static_cast<uint16_t>(r.width()),
            static_cast<uint16_t>(r.height()), static_cast<int16_t>(origin.x() + r.x()),
            static_cast<int16_t>(origin.y() + r.y()), 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
            found->second->id, 0);
    }
    // The server has read the segment once it answers a request sent after the puts. The
    // answer is awaited only before the image is written again (AfxBeforeWriting), a tick
    // later, when it has long come: no wait on the way.
    Segment& segment = *found->second;
    if (segment.putPending) {
        xcb_discard_reply(connection, segment.answerAfterPut);
    }
    segment.answerAfterPut = xcb_get_input_focus(connection).sequence;
    segment.putPending = true;
    xcb_flush(connection);
    return true;
}

void AfxBeforeWriting(const QImage& image) {
    const auto found = Segments().find(image.constBits());
    if (found == Segments().end() || !found->second->putPending) {
        return;
    }
    Segment& segment = *found->second;
    segment.putPending = false;
    if (Connection() != segment.connection) {
        return;
    }
    xcb_generic_error_t* error = nullptr;
    std::free(xcb_get_input_focus_reply(
        segment.connection, xcb_get_input_focus_cookie_t{segment.answerAfterPut}, &error));
    std::free(error);
}
