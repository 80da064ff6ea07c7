// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/GstSourceFactory.h"

#include <gst/base/gstbasesrc.h>
#include <gst/video/video.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/capture/DemoScene.h"

namespace {

constexpr int PREFERRED_WIDTH = 640;
constexpr int PREFERRED_HEIGHT = 480;

GstElementPtr MakeElement(const char* factory) {
    return GstElementPtr::Adopt(gst_element_factory_make(factory, nullptr));
}

// A fresh source brought to READY, or none (and the element back in NULL) when that fails.
GstElementPtr OpenToReady(GstElementPtr element) {
    if (!element) {
        return {};
    }
    if (gst_element_set_state(element.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(element.get(), GST_STATE_NULL);
        return {};
    }
    return element;
}

// Asks an opened device what it offers and picks the frame size for it.
void PreferSize(GstElement* source, GstSourceTraits& traits) {
    GstPadPtr pad = GstPadPtr::Adopt(gst_element_get_static_pad(source, "src"));
    if (!pad) {
        return;
    }
    GstCapsPtr offered = GstCapsPtr::Adopt(gst_pad_query_caps(pad.get(), nullptr));
    int width = 0, height = 0;
    bool jpegOnly = false;
    if (!offered || !ChoosePreferredSize(offered.get(), width, height, jpegOnly)) {
        return;
    }
    traits.decodeJpeg = jpegOnly;
    traits.preferredCaps = std::string(jpegOnly ? "image/jpeg" : "video/x-raw") +
                           ",width=" + std::to_string(width) + ",height=" + std::to_string(height);
}

// Whether what the opened source's output offers can be raw video in ordinary memory, which
// is all the stream behind it can convert. An encoder's or an audio source's output cannot.
bool OffersRawVideo(GstElement* source) {
    GstPadPtr pad = GstPadPtr::Adopt(gst_element_get_static_pad(source, "src"));
    if (!pad) {
        return false;
    }
    GstCapsPtr offered = GstCapsPtr::Adopt(gst_pad_query_caps(pad.get(), nullptr));
    GstCapsPtr raw = GstCapsPtr::Adopt(gst_caps_from_string("video/x-raw"));
    return offered && raw && gst_caps_can_intersect(offered.get(), raw.get());
}

// A device opened to READY keeps its size choice; one that offers neither a size to choose
// nor raw video cannot be captured and is closed again.
GstElementPtr PreferSizeOrRefuse(GstElementPtr source, GstSourceTraits& traits) {
    if (!source) {
        return {};
    }
    PreferSize(source.get(), traits);
    if (traits.preferredCaps.empty() && !OffersRawVideo(source.get())) {
        gst_element_set_state(source.get(), GST_STATE_NULL);
        return {};
    }
    return source;
}

bool IsReadableFile(const char* path) {
    return g_file_test(path, G_FILE_TEST_IS_REGULAR) && access(path, R_OK) == 0;
}

GstElementPtr OpenUri(const char* uri, GstSourceTraits& traits) {
    GstElementPtr source = MakeElement("uridecodebin");
    if (!source) {
        return {};
    }
    // Decode to raw video and expose nothing else (no audio pads to leave unlinked).
    GstCapsPtr raw = GstCapsPtr::Adopt(gst_caps_from_string("video/x-raw"));
    g_object_set(source.get(), "uri", uri, "caps", raw.get(), "expose-all-streams", FALSE, nullptr);
    traits.dynamicPads = true;
    traits.paceToClock = true;
    return OpenToReady(std::move(source));
}

// The demo scene is drawn into each buffer of a live test source as it leaves the source,
// numbered by the buffer's frame offset, so it runs paced at 30 frames a second. The scene is
// the probe's data (see DeleteDemoScene).
GstPadProbeReturn DrawDemoFrame(GstPad*, GstPadProbeInfo* info, gpointer data) {
    const DemoScene& scene = *static_cast<const DemoScene*>(data);
    static const GstVideoInfo videoInfo = [] {
        GstVideoInfo vi;
        gst_video_info_set_format(&vi, GST_VIDEO_FORMAT_BGR, DemoScene::WIDTH, DemoScene::HEIGHT);
        return vi;
    }();
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &videoInfo, buffer, GST_MAP_WRITE)) {
        scene.Render(GST_BUFFER_OFFSET(buffer),
                     static_cast<BYTE*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                     GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
        gst_video_frame_unmap(&frame);
    }
    return GST_PAD_PROBE_OK;
}

// The probe owns its scene: the pad drops the probe, and so the scene, only when the pad
// itself goes, after its streaming thread has stopped, so no frame is ever drawn from a scene
// that is gone (whatever else the process is destroying as it ends).
void DeleteDemoScene(gpointer data) {
    delete static_cast<DemoScene*>(data);
}

// Whether an element, or a source element among a bin's children, produces live data.
bool HasLiveSource(GstElement* element) {
    if (GST_IS_BASE_SRC(element)) {
        return gst_base_src_is_live(GST_BASE_SRC(element)) != FALSE;
    }
    if (!GST_IS_BIN(element)) {
        return false;
    }
    const std::unique_ptr<GstIterator, decltype(&gst_iterator_free)> sources(
        gst_bin_iterate_sources(GST_BIN(element)), &gst_iterator_free);
    bool live = false;
    GValue item = G_VALUE_INIT;
    for (bool done = false; !done;) {
        switch (gst_iterator_next(sources.get(), &item)) {
            case GST_ITERATOR_OK:
                live = live || HasLiveSource(GST_ELEMENT(g_value_get_object(&item)));
                g_value_reset(&item);
                break;
            case GST_ITERATOR_RESYNC:
                live = false;
                gst_iterator_resync(sources.get());
                break;
            default:
                done = true;
                break;
        }
    }
    g_value_unset(&item);
    return live;
}

// A bin from a launch description, its one unlinked output as pad "src"; none when the
// description does not parse or leaves no output.
GstElementPtr ParseWithOutput(const std::string& description) {
    GErrorPtr error;
    GstElementPtr bin = GstElementPtr::Adopt(gst_parse_bin_from_description_full(
        description.c_str(), TRUE, nullptr, GST_PARSE_FLAG_FATAL_ERRORS, error.out()));
    if (error || !bin) {
        return {};
    }
    GstPadPtr out = GstPadPtr::Adopt(gst_element_get_static_pad(bin.get(), "src"));
    return out ? std::move(bin) : GstElementPtr();
}

}  // namespace

std::string V4l2NodeOfSource(GstElement* element) {
    auto nodeOf = [](GstElement* e) -> std::string {
        GstElementFactory* factory = gst_element_get_factory(e);
        if (!factory || std::string_view(GST_OBJECT_NAME(factory)) != "v4l2src") {
            return {};
        }
        gchar* device = nullptr;
        g_object_get(e, "device", &device, nullptr);
        const GCharPtr owned(device);
        return device ? device : "";
    };
    std::string node = nodeOf(element);
    if (!node.empty() || !GST_IS_BIN(element)) {
        return node;
    }
    const std::unique_ptr<GstIterator, decltype(&gst_iterator_free)> children(
        gst_bin_iterate_recurse(GST_BIN(element)), &gst_iterator_free);
    GValue item = G_VALUE_INIT;
    for (bool done = false; !done && node.empty();) {
        switch (gst_iterator_next(children.get(), &item)) {
            case GST_ITERATOR_OK:
                node = nodeOf(GST_ELEMENT(g_value_get_object(&item)));
                g_value_reset(&item);
                break;
            case GST_ITERATOR_RESYNC:
                gst_iterator_resync(children.get());
                break;
            default:
                done = true;
                break;
        }
    }
    g_value_unset(&item);
    return node;
}

bool ChoosePreferredSize(GstCaps* offered, int& width, int& height, bool& jpegOnly) {
    bool found = false;
    bool rawAtBest = false;
    long long bestDistance = 0;
    int bestWidth = 0, bestHeight = 0;
    const guint n = gst_caps_get_size(offered);
    for (guint i = 0; i < n; ++i) {
        GstCapsFeatures* features = gst_caps_get_features(offered, i);
        if (features && !gst_caps_features_is_any(features) &&
            !gst_caps_features_contains(features, GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY)) {
            continue;
        }
        const GstStructure* s = gst_caps_get_structure(offered, i);
        const std::string_view name = gst_structure_get_name(s);
        const bool raw = name == "video/x-raw";
        if ((!raw && name != "image/jpeg") || !gst_structure_has_field(s, "width") ||
            !gst_structure_has_field(s, "height")) {
            continue;
        }
        // Fixating each field towards the preferred value handles single values, ranges and
        // lists alike (a single value is already fixed: fixating it reports false).
        GstStructure* fixed = gst_structure_copy(s);
        gst_structure_fixate_field_nearest_int(fixed, "width", PREFERRED_WIDTH);
        gst_structure_fixate_field_nearest_int(fixed, "height", PREFERRED_HEIGHT);
        int w = 0, h = 0;
        const bool sized =
            gst_structure_get_int(fixed, "width", &w) && gst_structure_get_int(fixed, "height", &h);
        gst_structure_free(fixed);
        if (!sized || w <= 0 || h <= 0) {
            continue;
        }
        const long long distance = std::llabs(static_cast<long long>(w) - PREFERRED_WIDTH) +
                                   std::llabs(static_cast<long long>(h) - PREFERRED_HEIGHT);
        if (!found || distance < bestDistance) {
            found = true;
            bestDistance = distance;
            bestWidth = w;
            bestHeight = h;
            rawAtBest = raw;
        } else if (raw && w == bestWidth && h == bestHeight) {
            rawAtBest = true;
        }
    }
    if (!found) {
        return false;
    }
    width = bestWidth;
    height = bestHeight;
    jpegOnly = !rawAtBest;
    return true;
}

GstElementPtr OpenCameraSource(GstDevice* device, GstSourceTraits& traits) {
    return PreferSizeOrRefuse(
        OpenToReady(GstElementPtr::Adopt(gst_device_create_element(device, nullptr))), traits);
}

GstElementPtr OpenDemoSource(GstSourceTraits&) {
    GstElementPtr bin = GstElementPtr::Adopt(gst_bin_new(nullptr));
    GstElementPtr test = MakeElement("videotestsrc");
    GstElementPtr filter = MakeElement("capsfilter");
    if (!bin || !test || !filter) {
        return {};
    }
    g_object_set(test.get(), "is-live", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(test.get()), "pattern", "black");
    GstCapsPtr caps = GstCapsPtr::Adopt(
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT,
                            DemoScene::WIDTH, "height", G_TYPE_INT, DemoScene::HEIGHT, "framerate",
                            GST_TYPE_FRACTION, DemoScene::FRAMES_PER_SECOND, 1, nullptr));
    g_object_set(filter.get(), "caps", caps.get(), nullptr);
    gst_bin_add_many(GST_BIN(bin.get()), test.get(), filter.get(), nullptr);
    if (!gst_element_link(test.get(), filter.get())) {
        return {};
    }
    GstPadPtr out = GstPadPtr::Adopt(gst_element_get_static_pad(filter.get(), "src"));
    gst_pad_add_probe(out.get(), GST_PAD_PROBE_TYPE_BUFFER, &DrawDemoFrame, new DemoScene(),
                      &DeleteDemoScene);
    if (!gst_element_add_pad(bin.get(), gst_ghost_pad_new("src", out.get()))) {
        return {};
    }
    return OpenToReady(std::move(bin));
}

GstElementPtr OpenNamedSource(const std::string& text, GstSourceTraits& traits) {
    if (text.rfind("/dev/", 0) == 0) {
        GstElementPtr source = MakeElement("v4l2src");
        if (!source) {
            return {};
        }
        g_object_set(source.get(), "device", text.c_str(), nullptr);
        return PreferSizeOrRefuse(OpenToReady(std::move(source)), traits);
    }
    if (IsReadableFile(text.c_str())) {
        GErrorPtr error;
        GCharPtr uri(gst_filename_to_uri(text.c_str(), error.out()));
        return uri ? OpenUri(uri.get(), traits) : GstElementPtr();
    }
    if (text.find("://") != std::string::npos && gst_uri_is_valid(text.c_str())) {
        // A local file named by URI must exist now; a remote one can only fail later, as a
        // device that delivers nothing.
        if (text.rfind("file://", 0) == 0) {
            GCharPtr path(g_filename_from_uri(text.c_str(), nullptr, nullptr));
            if (!path || !IsReadableFile(path.get())) {
                return {};
            }
        }
        return OpenUri(text.c_str(), traits);
    }
    // A description is taken as written when it leaves one output unlinked; else with an
    // identity behind it, so it may also end in caps ("videotestsrc ! video/x-raw,...") or
    // in an element whose pads come later (decodebin).
    GstElementPtr bin = ParseWithOutput(text);
    if (!bin) {
        bin = ParseWithOutput(text + " ! identity");
    }
    if (!bin) {
        return {};
    }
    // A live source paces itself; holding its buffers to the clock would only delay them.
    traits.paceToClock = !HasLiveSource(bin.get());
    bin = OpenToReady(std::move(bin));
    // Its output must be able to be raw video (an element whose pads come later offers any).
    if (bin && !OffersRawVideo(bin.get())) {
        gst_element_set_state(bin.get(), GST_STATE_NULL);
        return {};
    }
    return bin;
}
