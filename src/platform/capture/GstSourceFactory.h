// SPDX-License-Identifier: GPL-2.0-or-later
// Makes and opens the source element of a listed device: a camera the device monitor found,
// the built-in demo scene, or a source named by text.
#pragma once

#include <string>

#include "platform/gst/GstPtr.h"

// How a source's stream has to be treated on its way to the frame buffer.
struct GstSourceTraits {
    // Caps put right after the source to pick its frame size ("" for none), and whether
    // they select JPEG, which then needs a decoder.
    std::string preferredCaps;
    bool decodeJpeg = false;
    // A source that does not pace itself (a file, a launch description without a live
    // source): its buffers are held to the clock, so that it plays in real time and not as
    // fast as it can.
    bool paceToClock = false;
    // The source makes its pads only once the stream is known (uridecodebin).
    bool dynamicPads = false;
};

// Each gives an element brought to READY (which opens the device), or none when it cannot
// be made or opened.
GstElementPtr OpenCameraSource(GstDevice* device, GstSourceTraits& traits);
GstElementPtr OpenDemoSource(GstSourceTraits& traits);
// A device node (/dev/...) is a v4l2src; an existing file or a URI a uridecodebin that
// exposes raw video; anything else a launch description with one unlinked raw-video output.
// A camera, device node or description whose output cannot be raw video (an encoder's, an
// audio source's) is refused.
GstElementPtr OpenNamedSource(const std::string& text, GstSourceTraits& traits);

// The frame size to ask of a source that offers caps: 640 x 480 where offered, else the
// offered size nearest to it, among raw and JPEG video. False when caps name no such size.
bool ChoosePreferredSize(GstCaps* offered, int& width, int& height, bool& jpegOnly);

// The V4L2 node a source element captures from: the device of its v4l2src, the source itself
// or one anywhere inside a launch description's bin; "" when it has none.
std::string V4l2NodeOfSource(GstElement* source);
