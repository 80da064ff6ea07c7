// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/GstCapturePlatform.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "platform/capture/CameraControls.h"
#include "platform/capture/GstFrameSlot.h"
#include "platform/capture/GstReconnector.h"
#include "platform/capture/GstSourceFactory.h"
#include "platform/capture/GstSteerConversion.h"
#include "platform/gst/GstPtr.h"

namespace {

using SlotRef = std::shared_ptr<GstFrameSlot>;

// Of the bounded wait for a connected format, how long a paused stream gets to settle it.
constexpr int FORMAT_PAUSED_WAIT_MS = 300;
// The connected format of a stream that tells none within the wait (a network stream whose
// first bytes come later): what it delivers is scaled to this size.
constexpr int UNSETTLED_WIDTH = 640;
constexpr int UNSETTLED_HEIGHT = 480;

// The message a frame buffer posts on the bus when its stream has ended.
constexpr const char* END_OF_STREAM_MESSAGE = "velmora-end-of-stream";

// A device bin carries the slot of its frame buffer, so that bus handlers can tell which
// device a message concerns.
GQuark SlotQuark() {
    static const GQuark quark = g_quark_from_static_string("velmora-frame-slot");
    return quark;
}

void DropSlotRef(gpointer p) {
    delete static_cast<SlotRef*>(p);
}

bool HasParent(GstElement* element) {
    GstObjectPtr<GstObject> parent =
        GstObjectPtr<GstObject>::Adopt(gst_object_get_parent(GST_OBJECT(element)));
    return static_cast<bool>(parent);
}

GstElementPtr MakeElement(const char* factory, const char* name = nullptr) {
    return GstElementPtr::Adopt(gst_element_factory_make(factory, name));
}

struct ListedDevice {
    enum class Kind { Camera, Demo, Named };
    Kind kind = Kind::Named;
    std::optional<std::string> name;  // none: the device has no readable name
    GstDevicePtr device;              // cameras
    std::string text;                 // named sources: the text naming them
    bool loop = false;                // named files: played again from the start at the end

    ListedDevice Copy() const {
        return ListedDevice{kind, name, GstDevicePtr::Ref(device.get()), text, loop};
    }
};

class GstListHandle final : public CaptureDeviceList {
public:
    std::vector<ListedDevice> devices;
    std::size_t next = 0;
};

class GstMonikerHandle final : public CaptureMoniker {
public:
    explicit GstMonikerHandle(ListedDevice d) : device(std::move(d)) {}
    ListedDevice device;
};

// Elements that never joined a bin are brought back to NULL by their handle; those in the
// graph follow the graph's state.
void ResetIfOrphan(const GstElementPtr& element) {
    if (element && !HasParent(element.get())) {
        gst_element_set_state(element.get(), GST_STATE_NULL);
    }
}

class GstSourceHandle final : public CaptureSource {
public:
    GstSourceHandle(GstElementPtr e, GstSourceTraits t, std::string n)
        : element(std::move(e)), traits(std::move(t)), name(std::move(n)) {}
    ~GstSourceHandle() override { ResetIfOrphan(element); }
    GstElementPtr element;
    GstSourceTraits traits;
    std::string name;
    bool spent = false;                 // closed again after a failed start; cannot be connected
    GstReconnectPolicy policy;          // what brings the device back after a failure
    GstReconnector::OpenSource reopen;  // opens it anew for that
    std::string controlNode;            // the V4L2 node of its camera controls, or ""
    // The camera's controls, made at the first call on them; restored when the source goes.
    std::unique_ptr<CameraControls> controls;
};

class GstFrameBufferHandle final : public CaptureFrameBuffer {
public:
    GstFrameBufferHandle(GstElementPtr sink, SlotRef s)
        : appsink(std::move(sink)), slot(std::move(s)) {}
    ~GstFrameBufferHandle() override { ResetIfOrphan(appsink); }
    GstElementPtr appsink;
    SlotRef slot;
    // The format ReadConnectedFormat reported; later frames of another size are refused.
    std::optional<GstVideoInfo> reported;
    // The layout of the newest frames' caps, read anew only when they change.
    SampleLayout layout;
    // Converts the pixels a reader of lent frames looks at, when the frames are not BGR.
    GstPartialConverter converter;
};

class GstPreviewHandle final : public CapturePreview {
public:
    explicit GstPreviewHandle(GstElementPtr s) : sink(std::move(s)) {}
    ~GstPreviewHandle() override { ResetIfOrphan(sink); }
    GstElementPtr sink;
};

class GstStreamHandle final : public CaptureStream {
public:
    explicit GstStreamHandle(GstElementPtr b) : bin(std::move(b)) {}
    GstElementPtr bin;
};

// The slot of the device bin that holds the message's source, or none; also the bin.
SlotRef SlotOfMessage(GstMessage* message, GstObjectPtr<GstObject>* bin = nullptr) {
    GstObjectPtr<GstObject> object = GstObjectPtr<GstObject>::Ref(GST_MESSAGE_SRC(message));
    while (object) {
        if (auto* slot =
                static_cast<SlotRef*>(g_object_get_qdata(G_OBJECT(object.get()), SlotQuark()))) {
            if (bin) {
                *bin = std::move(object);
            }
            return *slot;
        }
        object = GstObjectPtr<GstObject>::Adopt(gst_object_get_parent(object.get()));
    }
    return {};
}

// On the posting thread: wakes a format wait on a device whose stream failed and tells the
// graph's reconnector. The message goes on to the watch.
GstBusSyncReply NoteStreamFailure(GstBus*, GstMessage* message, gpointer reconnector) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GstObjectPtr<GstObject> bin;
        if (SlotRef slot = SlotOfMessage(message, &bin)) {
            slot->MarkStopped();
            static_cast<GstReconnector*>(reconnector)
                ->NoteFailure(slot.get(), GST_ELEMENT_CAST(bin.get()));
        }
    }
    return GST_BUS_PASS;
}

// On the appsink's streaming thread at the end of its stream: tells the bus, whose watch
// says so on the main loop. The pipeline's own end-of-stream message would come only once
// every device has ended, and would not name the device.
void PostEndOfStream(GstElement* appsink) {
    gst_element_post_message(
        appsink, gst_message_new_application(GST_OBJECT(appsink),
                                             gst_structure_new_empty(END_OF_STREAM_MESSAGE)));
}

bool IsEndOfStream(GstMessage* message) {
    const GstStructure* s = gst_message_get_structure(message);
    return GST_MESSAGE_TYPE(message) == GST_MESSAGE_APPLICATION && s &&
           gst_structure_has_name(s, END_OF_STREAM_MESSAGE);
}

// On the main loop: a device whose stream failed or ended is frozen on its last frame from
// now on; say once which one and what happened.
gboolean WatchBus(GstBus*, GstMessage* message, gpointer) {
    const bool failed = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    if (!failed && !IsEndOfStream(message)) {
        return G_SOURCE_CONTINUE;
    }
    SlotRef slot = SlotOfMessage(message);
    if (!slot || !slot->ReportFailureOnce()) {
        return G_SOURCE_CONTINUE;
    }
    if (failed) {
        GErrorPtr error;
        gst_message_parse_error(message, error.out(), nullptr);
        g_printerr("velmora: capture from \"%s\" stopped: %s\n", slot->Name().c_str(),
                   error ? error.get()->message : "unknown error");
    } else {
        g_printerr("velmora: capture from \"%s\" ended: end of stream\n", slot->Name().c_str());
    }
    return G_SOURCE_CONTINUE;
}

class GstGraphHandle final : public CaptureGraph {
public:
    GstGraphHandle(GstElementPtr p, GstBusPtr b)
        : pipeline(std::move(p)),
          bus(std::move(b)),
          reconnector(std::make_unique<GstReconnector>(pipeline.get())) {
        gst_bus_set_sync_handler(bus.get(), &NoteStreamFailure, reconnector.get(), nullptr);
        gst_bus_add_watch(bus.get(), &WatchBus, nullptr);
    }
    ~GstGraphHandle() override {
        // No reconnect from here on; then no streaming thread posts any more.
        reconnector->Halt();
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        gst_bus_remove_watch(bus.get());
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    }
    GstElementPtr pipeline;
    GstBusPtr bus;
    std::unique_ptr<GstReconnector> reconnector;
};

template <typename T, typename Base>
T& Own(Base& handle) {
    assert(dynamic_cast<T*>(&handle) && "handle from another platform");
    return static_cast<T&>(handle);
}

// The path of the node behind a camera, as PipeWire's and v4l2's providers name it, so that
// a camera both show is listed once.
std::string DevicePath(GstDevice* device) {
    GstStructure* properties = gst_device_get_properties(device);
    if (!properties) {
        return {};
    }
    std::string path;
    for (const char* key : {"api.v4l2.path", "device.path"}) {
        if (const char* value = gst_structure_get_string(properties, key)) {
            path = value;
            break;
        }
    }
    gst_structure_free(properties);
    return path;
}

// The controls of a bound source, opened at the first call: its V4L2 node when it has one.
CameraControls& ControlsOf(GstSourceHandle& source) {
    if (!source.controls) {
        std::string name = "\"" + source.name + "\"";
        std::string reason = "is not a V4L2 camera";
        std::unique_ptr<CameraControlDevice> device;
        if (!source.controlNode.empty()) {
            name += " (" + source.controlNode + ")";
            device = OpenCameraControlNode(source.controlNode);
            if (!device) {
                reason =
                    std::string("cannot be opened for its controls (") + std::strerror(errno) + ")";
            }
        }
        source.controls = std::make_unique<CameraControls>(
            std::move(device), std::move(name), std::move(reason),
            [](const std::string& line) { g_printerr("velmora: %s\n", line.c_str()); });
    }
    return *source.controls;
}

void ListCameras(std::vector<ListedDevice>& out) {
    GstDeviceMonitorPtr monitor = GstDeviceMonitorPtr::Adopt(gst_device_monitor_new());
    // No provider takes the filter when the plugins are missing: that is no device either.
    if (!monitor || gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr) == 0) {
        return;
    }
    GList* found = gst_device_monitor_get_devices(monitor.get());
    std::set<std::string> paths;
    for (GList* l = found; l; l = l->next) {
        GstDevicePtr device = GstDevicePtr::Adopt(GST_DEVICE(l->data));
        const std::string path = DevicePath(device.get());
        if (!path.empty() && !paths.insert(path).second) {
            continue;
        }
        GCharPtr name(gst_device_get_display_name(device.get()));
        ListedDevice listed;
        listed.kind = ListedDevice::Kind::Camera;
        if (name) {
            listed.name = name.get();
        }
        listed.device = std::move(device);
        out.push_back(std::move(listed));
    }
    g_list_free(found);
}

// A raw pad of a decoding source goes to the device bin's entry element, first come only.
void LinkDecodedPad(GstElement* source, GstPad* pad, gpointer) {
    GstObjectPtr<GstObject> parent =
        GstObjectPtr<GstObject>::Adopt(gst_object_get_parent(GST_OBJECT(source)));
    if (!parent || !GST_IS_BIN(parent.get())) {
        return;
    }
    GstElementPtr entry = GstElementPtr::Adopt(gst_bin_get_by_name(GST_BIN(parent.get()), "entry"));
    GstPadPtr sinkPad =
        entry ? GstPadPtr::Adopt(gst_element_get_static_pad(entry.get(), "sink")) : GstPadPtr();
    if (!sinkPad || gst_pad_is_linked(sinkPad.get())) {
        return;
    }
    GstCapsPtr caps = GstCapsPtr::Adopt(gst_pad_get_current_caps(pad));
    if (!caps) {
        caps = GstCapsPtr::Adopt(gst_pad_query_caps(pad, nullptr));
    }
    if (caps && gst_caps_get_size(caps.get()) > 0 &&
        g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)),
                         "video/x-raw")) {
        gst_pad_link(pad, sinkPad.get());
    }
}

// Links a in front of b, both in the same bin.
bool Link(GstElement* a, GstElement* b) {
    return gst_element_link(a, b);
}

// Builds a device's bin around its source, the frame buffer's appsink and the preview:
//   source [! capsfilter [! jpegdec]] [! clocksync] ! videoconvert ! capsfilter ! videoscale
//          ! appsink
// or, with a preview,
//   source [...] ! tee ! queue ! videoconvert ! capsfilter ! videoscale ! appsink
//                  tee ! queue ! videoconvert ! preview
// The scaler passes frames through unless the appsink's caps hold another size (the
// connected format, once read; see ReadConnectedFormat). None on failure, with the three
// taken out of the bin again, so they stay usable.
GstElementPtr BuildDeviceBin(GstElement* source, const GstSourceTraits& traits, GstElement* appsink,
                             GstElement* previewSink, const SlotRef& slot) {
    GstElementPtr bin = GstElementPtr::Adopt(gst_bin_new(nullptr));
    GstBin* b = GST_BIN(bin.get());
    // A device that prerolls (a file) completes its state changes on its own: the pipeline,
    // and with it every other device, never waits for it.
    g_object_set(bin.get(), "async-handling", TRUE, nullptr);
    auto discard = [&] {
        gst_bin_remove(b, source);
        gst_bin_remove(b, appsink);
        if (previewSink) {
            gst_bin_remove(b, previewSink);
        }
        return GstElementPtr();
    };
    auto add = [&](const char* factory, const char* name = nullptr) -> GstElement* {
        GstElementPtr e = MakeElement(factory, name);
        if (!e) {
            return nullptr;
        }
        gst_bin_add(b, e.get());
        return e.get();  // the bin keeps it
    };

    gst_bin_add(b, source);
    gst_bin_add(b, appsink);
    if (previewSink) {
        gst_bin_add(b, previewSink);
    }

    std::vector<GstElement*> line;  // linked one after the other behind the source
    if (!traits.preferredCaps.empty()) {
        GstElement* filter = add("capsfilter");
        GstCapsPtr caps = GstCapsPtr::Adopt(gst_caps_from_string(traits.preferredCaps.c_str()));
        if (!filter || !caps) {
            return discard();
        }
        g_object_set(filter, "caps", caps.get(), nullptr);
        line.push_back(filter);
        if (traits.decodeJpeg) {
            line.push_back(add("jpegdec"));
            GstPadPtr jpeg = GstPadPtr::Adopt(gst_element_get_static_pad(filter, "src"));
            GstFrameSlot::WatchSizeAt(slot, jpeg.get());
        }
    }
    // A decoding source links its pad to the element named "entry" once the pad appears;
    // such a source is a file or URI and so is always paced.
    assert(!traits.dynamicPads || (line.empty() && traits.paceToClock));
    if (traits.paceToClock) {
        line.push_back(add("clocksync", traits.dynamicPads ? "entry" : nullptr));
    }
    if (previewSink) {
        GstElement* tee = add("tee");
        GstElement* frameQueue = add("queue");
        GstElement* frameConvert = add("videoconvert");
        GstElement* previewQueue = add("queue");
        GstElement* previewConvert = add("videoconvert");
        if (!tee || !frameQueue || !frameConvert || !previewQueue || !previewConvert ||
            !Link(tee, previewQueue) || !Link(previewQueue, previewConvert) ||
            !Link(previewConvert, previewSink)) {
            return discard();
        }
        line.insert(line.end(), {tee, frameQueue, frameConvert});
    } else {
        line.push_back(add("videoconvert"));
    }
    // The frame keeps its source's format when the reads can convert it; any other format is
    // converted to BGR (SteerConversion).
    GstElement* convertedFormat = add("capsfilter");
    if (!convertedFormat || !line.back()) {
        return discard();
    }
    SteerConversion(line.back(), convertedFormat);
    line.push_back(convertedFormat);
    line.push_back(add("videoscale"));
    line.push_back(appsink);
    for (GstElement* e : line) {
        if (!e) {
            return discard();
        }
    }
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        if (!Link(line[i], line[i + 1])) {
            return discard();
        }
    }
    if (!traits.dynamicPads && !Link(source, line.front())) {
        return discard();
    }
    g_object_set_qdata_full(G_OBJECT(bin.get()), SlotQuark(), new SlotRef(slot), &DropSlotRef);
    return bin;
}

}  // namespace

GstCapturePlatform::GstCapturePlatform() = default;
GstCapturePlatform::~GstCapturePlatform() = default;

void GstCapturePlatform::SetSources(bool demo, const std::vector<std::string>& sources) {
    std::lock_guard lock(m_mutex);
    m_sources.demo = demo;
    m_sources.named = sources;
}

void GstCapturePlatform::SetLoop(bool loop) {
    std::lock_guard lock(m_mutex);
    m_sources.loop = loop;
}

// GStreamer is initialised once per process and never torn down: it cannot be initialised
// again after gst_deinit.
void GstCapturePlatform::Start() {
    std::lock_guard lock(m_mutex);
    if (m_startCount++ == 0 && !gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
}

void GstCapturePlatform::End() {
    std::lock_guard lock(m_mutex);
    assert(m_startCount > 0);
    --m_startCount;
}

std::unique_ptr<CaptureDeviceList> GstCapturePlatform::ListDevices() {
    Sources sources;
    {
        std::lock_guard lock(m_mutex);
        sources = m_sources;
    }
    auto list = std::make_unique<GstListHandle>();
    if (sources.demo || !sources.named.empty()) {
        if (sources.demo) {
            ListedDevice demo;
            demo.kind = ListedDevice::Kind::Demo;
            demo.name = DEMO_DEVICE_NAME;
            list->devices.push_back(std::move(demo));
        }
        for (const std::string& text : sources.named) {
            ListedDevice source;
            source.kind = ListedDevice::Kind::Named;
            source.name = text;
            source.text = text;
            source.loop = sources.loop;
            list->devices.push_back(std::move(source));
        }
    } else {
        ListCameras(list->devices);
    }
    if (list->devices.empty()) {
        return nullptr;
    }
    return list;
}

std::unique_ptr<CaptureMoniker> GstCapturePlatform::NextDevice(CaptureDeviceList& list) {
    auto& l = Own<GstListHandle>(list);
    if (l.next >= l.devices.size()) {
        return nullptr;
    }
    return std::make_unique<GstMonikerHandle>(l.devices[l.next++].Copy());
}

int GstCapturePlatform::ReadDeviceName(const CaptureMoniker& device, std::string& nameUtf8) {
    const auto& m = Own<const GstMonikerHandle>(device);
    if (!m.device.name) {
        return -1;
    }
    nameUtf8 = *m.device.name;
    return 0;
}

std::unique_ptr<CaptureSource> GstCapturePlatform::BindDevice(const CaptureMoniker& device) {
    const ListedDevice& d = Own<const GstMonikerHandle>(device).device;
    GstSourceTraits traits;
    GstElementPtr element;
    GstReconnectPolicy policy;
    GstReconnector::OpenSource reopen = &OpenCameraSource;
    // A camera whose element is no v4l2src (PipeWire's) has its controls at the V4L2 node the
    // provider names.
    std::string cameraNode;
    switch (d.kind) {
        case ListedDevice::Kind::Camera:
            cameraNode = DevicePath(d.device.get());
            element = OpenCameraSource(d.device.get(), traits);
            policy.identity = IdentityOfDevice(d.device.get());
            if (policy.identity.kind != DeviceIdentity::Kind::None) {
                policy.kind = GstReconnectPolicy::Kind::Device;
            }
            break;
        case ListedDevice::Kind::Demo:
            element = OpenDemoSource(traits);
            break;
        case ListedDevice::Kind::Named: {
            policy = PolicyOfNamedSource(d.text, d.loop);
            DeviceIdentity named;
            if (ParseDeviceIdentity(d.text, named)) {
                // A camera named by its identity, at whatever node it has now.
                if (GstDevicePtr camera = FindCamera(named)) {
                    cameraNode = DevicePath(camera.get());
                    element = OpenCameraSource(camera.get(), traits);
                }
                break;
            }
            const std::string text = d.text;
            auto open = [text](GstDevice*, GstSourceTraits& t) {
                GstElementPtr e = OpenNamedSource(text, t);
                if (e && t.dynamicPads) {
                    g_signal_connect(e.get(), "pad-added", G_CALLBACK(&LinkDecodedPad), nullptr);
                    PrepareNetworkSource(e.get());
                }
                return e;
            };
            element = open(nullptr, traits);
            if (policy.kind == GstReconnectPolicy::Kind::Network) {
                reopen = open;
            }
            break;
        }
    }
    if (!element) {
        return nullptr;
    }
    auto handle = std::make_unique<GstSourceHandle>(std::move(element), std::move(traits),
                                                    d.name.value_or(""));
    handle->policy = std::move(policy);
    handle->reopen = std::move(reopen);
    handle->controlNode = V4l2NodeOfSource(handle->element.get());
    if (handle->controlNode.empty()) {
        handle->controlNode = std::move(cameraNode);
    }
    return handle;
}

int GstCapturePlatform::LockCameraSettings(CaptureSource& source) {
    return ControlsOf(Own<GstSourceHandle>(source)).Lock();
}

int GstCapturePlatform::RestoreCameraSettings(CaptureSource& source) {
    return ControlsOf(Own<GstSourceHandle>(source)).Restore();
}

int GstCapturePlatform::SetPowerLineFrequency(CaptureSource& source, int hz) {
    return ControlsOf(Own<GstSourceHandle>(source)).SetPowerLineFrequency(hz);
}

int GstCapturePlatform::ReadDeviceIdentity(const CaptureMoniker& device, std::string& node,
                                           std::string& identity) {
    const ListedDevice& d = Own<const GstMonikerHandle>(device).device;
    GstDevicePtr camera;
    if (d.kind == ListedDevice::Kind::Camera) {
        camera = GstDevicePtr::Ref(d.device.get());
    } else if (d.kind == ListedDevice::Kind::Named) {
        const GstReconnectPolicy policy = PolicyOfNamedSource(d.text, false);
        if (policy.kind != GstReconnectPolicy::Kind::Device) {
            return -1;
        }
        camera = FindCamera(policy.identity);
        if (!camera) {
            // Not there now: the identity as named.
            node = policy.identity.node;
            identity = policy.identity.Text();
            return 0;
        }
    } else {
        return -1;
    }
    const DeviceIdentity id = IdentityOfDevice(camera.get());
    if (id.kind == DeviceIdentity::Kind::None) {
        return -1;
    }
    node = id.node;
    identity = id.Text();
    return 0;
}

std::unique_ptr<CaptureGraph> GstCapturePlatform::CreateGraph() {
    GstElementPtr pipeline = GstElementPtr::Adopt(gst_pipeline_new("velmora-capture"));
    if (!pipeline) {
        return nullptr;
    }
    GstBusPtr bus = GstBusPtr::Adopt(gst_pipeline_get_bus(GST_PIPELINE(pipeline.get())));
    auto graph = std::make_unique<GstGraphHandle>(std::move(pipeline), std::move(bus));
    // Paused from the start, so that each stream connected to it settles its format at once.
    gst_element_set_state(graph->pipeline.get(), GST_STATE_PAUSED);
    return graph;
}

std::unique_ptr<CaptureFrameBuffer> GstCapturePlatform::CreateFrameBuffer(CaptureGraph& graph) {
    Own<GstGraphHandle>(graph);
    GstElementPtr sink = MakeElement("appsink");
    if (!sink) {
        return nullptr;
    }
    // The newest frame only: nothing queues, nothing waits for the clock or for preroll.
    g_object_set(sink.get(), "drop", TRUE, "max-buffers", 1U, "sync", FALSE, "async", FALSE,
                 "enable-last-sample", FALSE, "emit-signals", FALSE, nullptr);
    auto slot = std::make_shared<GstFrameSlot>();
    GstFrameSlot::Attach(slot, GST_APP_SINK(sink.get()), &PostEndOfStream);
    return std::make_unique<GstFrameBufferHandle>(std::move(sink), std::move(slot));
}

int GstCapturePlatform::SetFrameBufferFormat(CaptureFrameBuffer& frameBuffer, WORD bitCount,
                                             DWORD compression) {
    auto& fb = Own<GstFrameBufferHandle>(frameBuffer);
    if (bitCount != 24 || compression != BI_RGB) {
        return -1;
    }
    // The source's own format where it is one the reads convert, BGR otherwise.
    gst_app_sink_set_caps(GST_APP_SINK(fb.appsink.get()), PartiallyConvertibleCaps().get());
    return 0;
}

std::unique_ptr<CapturePreview> GstCapturePlatform::CreatePreview(CaptureGraph& graph) {
    Own<GstGraphHandle>(graph);
    // A plain X window (X11 or XWayland): no GL, nothing probed. Opening it at READY finds
    // the display or fails, and then the device simply has no preview.
    GstElementPtr sink = MakeElement("ximagesink");
    if (!sink) {
        return nullptr;
    }
    // Shows frames as they come, like the frame buffer.
    g_object_set(sink.get(), "sync", FALSE, "async", FALSE, nullptr);
    if (gst_element_set_state(sink.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(sink.get(), GST_STATE_NULL);
        return nullptr;
    }
    return std::make_unique<GstPreviewHandle>(std::move(sink));
}

// Builds the device's bin (BuildDeviceBin), adds it to the paused pipeline and brings it to
// the pipeline's state; the graph's reconnector watches it from then on.
std::unique_ptr<CaptureStream> GstCapturePlatform::ConnectStream(CaptureGraph& graph,
                                                                 CaptureSource& source,
                                                                 CaptureFrameBuffer& frameBuffer,
                                                                 CapturePreview* preview) {
    auto& g = Own<GstGraphHandle>(graph);
    auto& s = Own<GstSourceHandle>(source);
    auto& fb = Own<GstFrameBufferHandle>(frameBuffer);
    GstPreviewHandle* p = preview ? &Own<GstPreviewHandle>(*preview) : nullptr;
    if (s.spent || HasParent(s.element.get()) || HasParent(fb.appsink.get()) ||
        (p && HasParent(p->sink.get()))) {
        return nullptr;
    }
    GstElement* previewSink = p ? p->sink.get() : nullptr;
    GstElementPtr bin =
        BuildDeviceBin(s.element.get(), s.traits, fb.appsink.get(), previewSink, fb.slot);
    if (!bin) {
        return nullptr;
    }

    fb.slot->SetName(s.name);
    GstReconnector::Device watched;
    watched.slot = fb.slot;
    watched.name = s.name;
    watched.policy = s.policy;
    watched.bin = GstElementPtr::Ref(bin.get());
    watched.appsink = GstElementPtr::Ref(fb.appsink.get());
    watched.preview = GstElementPtr::Ref(previewSink);
    watched.entry = GstElementPtr::Adopt(gst_bin_get_by_name(GST_BIN(bin.get()), "entry"));
    watched.open = s.reopen;
    watched.build = [appsink = watched.appsink.get(), previewSink, slot = fb.slot](
                        GstElement* newSource, const GstSourceTraits& traits) {
        return BuildDeviceBin(newSource, traits, appsink, previewSink, slot);
    };
    if (watched.policy.kind == GstReconnectPolicy::Kind::Loop && !watched.entry) {
        watched.policy.kind = GstReconnectPolicy::Kind::None;
    }
    g.reconnector->Watch(std::move(watched));

    gst_bin_add(GST_BIN(g.pipeline.get()), bin.get());
    if (!gst_element_sync_state_with_parent(bin.get())) {
        g.reconnector->Forget(fb.slot.get());
        gst_element_set_state(bin.get(), GST_STATE_NULL);
        gst_bin_remove(GST_BIN(g.pipeline.get()), bin.get());
        s.spent = true;
        GstBin* b = GST_BIN(bin.get());
        gst_bin_remove(b, s.element.get());
        gst_bin_remove(b, fb.appsink.get());
        if (previewSink) {
            gst_bin_remove(b, previewSink);
        }
        return nullptr;
    }
    return std::make_unique<GstStreamHandle>(std::move(bin));
}

int GstCapturePlatform::SetBuffering(CaptureFrameBuffer& frameBuffer, bool on) {
    Own<GstFrameBufferHandle>(frameBuffer).slot->SetBuffering(on);
    return 0;
}

int GstCapturePlatform::ReadConnectedFormat(CaptureFrameBuffer& frameBuffer,
                                            BITMAPINFOHEADER& header) {
    auto& fb = Own<GstFrameBufferHandle>(frameBuffer);
    GstElementPtr bin =
        GstElementPtr::Adopt(GST_ELEMENT_CAST(gst_object_get_parent(GST_OBJECT(fb.appsink.get()))));
    GstElementPtr pipeline =
        bin ? GstElementPtr::Adopt(GST_ELEMENT_CAST(gst_object_get_parent(GST_OBJECT(bin.get()))))
            : GstElementPtr();
    if (!pipeline) {
        return -1;  // not connected
    }
    // Most streams settle their format while paused. A live source whose frames are decoded
    // on the way (a network stream) tells it only with its first frames: for such a device
    // the graph starts running now, and the wait goes on within the same bound.
    GstVideoInfo info;
    bool settled = fb.slot->WaitForFormat(FORMAT_PAUSED_WAIT_MS, info);
    if (!settled && !fb.slot->Stopped() &&
        gst_element_get_state(bin.get(), nullptr, nullptr, 0) == GST_STATE_CHANGE_NO_PREROLL) {
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    }
    if (!settled) {
        settled = fb.slot->WaitForFormat(FORMAT_WAIT_MS - FORMAT_PAUSED_WAIT_MS, info);
    }
    if (!settled) {
        // Still running but silent: it gets a size of ours, and its frames are scaled to it.
        if (fb.slot->Stopped() || !gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGR,
                                                             UNSETTLED_WIDTH, UNSETTLED_HEIGHT)) {
            return -1;
        }
    }
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGR &&
        !IsPartiallyConvertible(GST_VIDEO_INFO_FORMAT(&info))) {
        return -1;
    }
    const long long width = GST_VIDEO_INFO_WIDTH(&info);
    const long long height = GST_VIDEO_INFO_HEIGHT(&info);
    const long long sizeBytes = DibStrideBytes(width) * height;
    if (width <= 0 || height <= 0 || sizeBytes > std::numeric_limits<LONG>::max()) {
        return -1;
    }
    header = MakeDib24Header(static_cast<LONG>(width), static_cast<LONG>(height));
    fb.reported = info;
    // The frame buffer takes this size only from now on: a stream connected again after a
    // failure is scaled to it, and so is one that settled on its own size just as the wait
    // ended.
    FixFrameSize(GST_APP_SINK(fb.appsink.get()), static_cast<int>(width), static_cast<int>(height));
    return 0;
}

int GstCapturePlatform::Run(CaptureGraph& graph) {
    auto& g = Own<GstGraphHandle>(graph);
    g.reconnector->Resume();
    return gst_element_set_state(g.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE
               ? -1
               : 0;
}

int GstCapturePlatform::Stop(CaptureGraph& graph) {
    auto& g = Own<GstGraphHandle>(graph);
    // A reconnect under way ends first; none starts while the graph is stopped.
    g.reconnector->Halt();
    return gst_element_set_state(g.pipeline.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE ? -1
                                                                                               : 0;
}

int GstCapturePlatform::CopyNewestFrame(CaptureFrameBuffer& frameBuffer, BYTE* buffer,
                                        std::size_t sizeBytes) {
    return CopyNewestFrameRows(frameBuffer, buffer, sizeBytes, {});
}

int GstCapturePlatform::CopyNewestFrameRows(CaptureFrameBuffer& frameBuffer, BYTE* buffer,
                                            std::size_t sizeBytes,
                                            std::span<const BYTE> rowsWanted) {
    auto& fb = Own<GstFrameBufferHandle>(frameBuffer);
    GstSamplePtr sample = fb.slot->Newest();
    if (!sample) {
        return -1;
    }
    return CopySampleToDib(sample.get(), fb.reported ? &*fb.reported : nullptr, buffer, sizeBytes,
                           rowsWanted, &fb.layout);
}

int GstCapturePlatform::ReadNewestFrame(CaptureFrameBuffer& frameBuffer,
                                        CaptureFrameReader& reader) {
    auto& fb = Own<GstFrameBufferHandle>(frameBuffer);
    GstSamplePtr sample = fb.slot->Newest();
    if (!sample) {
        return -1;
    }
    return ReadSampleInPlace(sample.get(), fb.reported ? &*fb.reported : nullptr, reader,
                             &fb.layout, &fb.converter);
}

std::uint64_t GstCapturePlatform::NewestFrameNumber(CaptureFrameBuffer& frameBuffer) {
    return Own<GstFrameBufferHandle>(frameBuffer).slot->FramesKept();
}

GstCapturePlatform& DefaultGstCapturePlatform() {
    static GstCapturePlatform platform;
    return platform;
}
