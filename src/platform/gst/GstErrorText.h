// SPDX-License-Identifier: GPL-2.0-or-later
// The one-line text of a GStreamer error: of an error message taken from a bus, or of a GError.
#pragma once

#include <string>

#include "platform/gst/GstPtr.h"

// "<element>: <message>" for an error message of the bus.
std::string ErrorMessageText(GstMessage* message);
// Pops the first error message waiting on the bus, without waiting; true and its text when
// there is one.
bool PopBusError(GstBus* bus, std::string& text);
