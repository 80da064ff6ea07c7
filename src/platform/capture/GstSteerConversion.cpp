// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/GstSteerConversion.h"

#include <gst/video/video.h>

#include <string>

#include "platform/capture/GstPartialConverter.h"
#include "platform/gst/GstPtr.h"

namespace {

// The format frames of format leave videoconvert in.
GstVideoFormat SteeredFormat(GstVideoFormat format) {
    return format == GST_VIDEO_FORMAT_BGR || IsPartiallyConvertible(format) ? format
                                                                            : GST_VIDEO_FORMAT_BGR;
}

void DropFilterRef(gpointer filter) {
    gst_object_unref(filter);
}

// Sets the filter to the one format frames of caps are to leave videoconvert in. The filter is
// set only when that changes: setting it asks upstream to negotiate again.
GstPadProbeReturn OnConvertEvent(GstPad*, GstPadProbeInfo* info, gpointer filter) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) {
        return GST_PAD_PROBE_OK;
    }
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstVideoInfo video;
    if (!caps || !gst_video_info_from_caps(&video, caps)) {
        return GST_PAD_PROBE_OK;
    }
    const std::string text =
        std::string("video/x-raw,format=") +
        gst_video_format_to_string(SteeredFormat(GST_VIDEO_INFO_FORMAT(&video)));
    GstCapsPtr wanted = GstCapsPtr::Adopt(gst_caps_from_string(text.c_str()));
    GstCaps* held = nullptr;
    g_object_get(filter, "caps", &held, nullptr);
    GstCapsPtr current = GstCapsPtr::Adopt(held);
    if (!current || !gst_caps_is_strictly_equal(current.get(), wanted.get())) {
        g_object_set(filter, "caps", wanted.get(), nullptr);
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

void SteerConversion(GstElement* convert, GstElement* filter) {
    g_object_set(filter, "caps", PartiallyConvertibleCaps().get(), nullptr);
    GstPadPtr pad = GstPadPtr::Adopt(gst_element_get_static_pad(convert, "sink"));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &OnConvertEvent,
                      gst_object_ref(filter), &DropFilterRef);
}
