// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures put on screen straight through the X server's shared memory, past Qt's repaint.
//
// A tick shows a new picture in a frame 33 times a second. Through Qt's widget repaint each
// time costs about a percent of a core on its own (the repaint manager, the paint events of
// the dialog and the frame, the backing store's sync and flush); a shared-memory put of the
// same pixels into the window costs a quarter of that. A frame's kept surface lives in such a
// segment, so the surface itself is what the X server reads: nothing is copied on the way.
//
// Only on Qt's X11 platform, with the MIT-SHM extension and a 24-bit true-colour visual whose
// pixels lie in memory as blue, green, red and a byte the server ignores (the layout of
// QImage's 32-bit formats on little-endian machines); elsewhere nothing is presentable and
// callers paint through Qt.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>

class QWidget;

// Whether pictures can be put on screen this way (asked of the X server once).
bool AfxCanPresentDirectly();

// A 32-bit image of the given format whose pixels live in a segment the X server has
// attached; a null image when there is none (no direct presentation, or no segment could be
// made). The segment goes with the last copy of the image; a copy that detaches on writing is
// an ordinary image, which AfxPresentImage refuses.
QImage AfxCreatePresentableImage(QSize size, QImage::Format format);

// Puts the parts of a presentable image (its pixel coordinates) into the native window of
// topLevel, the image's top-left pixel at origin (the window's pixels). The server reads them
// later: the image must not be written before AfxBeforeWriting. false, nothing put, when the
// image is not presentable or topLevel is no shown native window at scale 1.
bool AfxPresentImage(const QImage& image, const QRegion& parts, QWidget* topLevel,
                     const QPoint& origin);

// Waits, when the image was put and the server may not have read it yet, until it has: the
// image may then be written. Does nothing for any other image.
void AfxBeforeWriting(const QImage& image);
