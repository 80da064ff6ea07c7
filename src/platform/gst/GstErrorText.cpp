// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/gst/GstErrorText.h"

// Turns GStreamer error messages into one line of text, led by the source's name if there is one.
// PopBusError takes an error off the bus, formats it through ErrorMessageText, and leaves text
// unchanged when none is waiting.
std::string ErrorMessageText(GstMessage* message) {
    GErrorPtr error;
    gchar* debug = nullptr;
    gst_message_parse_error(message, error.out(), &debug);
    g_free(debug);
    std::string text;
    if (GST_MESSAGE_SRC(message) != nullptr) {
        text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": ";
    }
    text += error ? error.get()->message : "unknown error";
    return text;
}

bool PopBusError(GstBus* bus, std::string& text) {
    // Messages of other types queued ahead of the error are discarded.
    GstMessagePtr message = GstMessagePtr::Adopt(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR));
    if (!message) {
        return false;
    }
    text = ErrorMessageText(message.get());
    return true;
}
