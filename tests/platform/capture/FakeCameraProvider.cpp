// SPDX-License-Identifier: GPL-2.0-or-later
#include "FakeCameraProvider.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Offers 640 x 480 only as JPEG (and raw only far from it).
constexpr const char* JPEG_CAMERA =
    "videotestsrc is-live=true ! video/x-raw,format=I420,framerate=30/1 ! jpegenc ! "
    "capsfilter caps=\"image/jpeg,width=[16,1920],height=[16,1080]\"";
// Offers two fixed raw sizes, 1280 x 720 first; 800 x 600 is nearer to 640 x 480.
constexpr const char* RAW_CAMERA =
    "videotestsrc is-live=true ! capsfilter caps=\"video/x-raw,width=1280,height=720,"
    "framerate=30/1; video/x-raw,width=800,height=600,framerate=30/1\"";

struct FakeProvider;

// Three entries for two nodes: jpeg-a and jpeg-b share /dev/fake0, which gives the platform a
// duplicate to fold into one.
std::vector<FakeCameraInfo> ListingCameras() {
    return {{"jpeg-a", "Fake JPEG camera", "/dev/fake0", JPEG_CAMERA, {}, 0},
            {"jpeg-b", "Fake JPEG camera", "/dev/fake0", JPEG_CAMERA, {}, 0},
            {"raw", "Fake raw camera", "/dev/fake1", RAW_CAMERA, {}, 0}};
}

// What the provider, its cameras and the test calls share. The mutex guards the three containers,
// because elements read failing on their streaming threads while a test changes it.
struct Registry {
    std::mutex mutex;
    std::vector<FakeCameraInfo> present = ListingCameras();
    // Plain pointers without a reference: FakeProviderStart enters a provider and FakeProviderStop
    // takes it out.
    std::vector<GstDeviceProvider*> started;
    std::set<std::string> failing;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// Takes the registry's mutex, which is not recursive, so a caller must not hold it.
bool Failing(const std::string& id) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    return r.failing.count(id) > 0;
}

// A camera whose element is a launch description.
struct FakeCamera {
    // Must stay the first member: the casts between GstDevice and FakeCamera rely on both having
    // the same address.
    GstDevice parent;
    // Owned by the device and set by NewCamera. Being a copy, it outlives the registry entry, so a
    // device still held after an unplug can make its element.
    FakeCameraInfo* info;
};
struct FakeCameraClass {
    GstDeviceClass parent_class;
};

// Defines fake_camera_get_type and fake_camera_parent_class, and expects the functions
// fake_camera_class_init and fake_camera_init by exactly these names.
G_DEFINE_TYPE(FakeCamera, fake_camera, GST_TYPE_DEVICE)

// Once the camera fails: one error, then no frame any more.
struct FailProbe {
    std::string id;
    // Kept per element, so two elements of one camera each post their own error.
    bool posted = false;
};

// Runs for each buffer that leaves the camera's element, so a failure takes effect at the next
// buffer without the element being told.
GstPadProbeReturn FailOnRequest(GstPad* pad, GstPadProbeInfo*, gpointer p) {
    auto* probe = static_cast<FailProbe*>(p);
    if (!Failing(probe->id)) {
        return GST_PAD_PROBE_OK;
    }
    if (!probe->posted) {
        probe->posted = true;
        // The pad belongs to the bin, so the error comes from the camera's element as a whole. The
        // call returns a reference, given back below.
        GstElement* camera = gst_pad_get_parent_element(pad);
        GST_ELEMENT_ERROR(camera, RESOURCE, READ, ("Fake camera %s is gone", probe->id.c_str()),
                          (nullptr));
        gst_object_unref(camera);
    }
    // A dropped buffer counts as delivered upstream, so the source runs on and later buffers end
    // here too.
    return GST_PAD_PROBE_DROP;
}

GstElement* FakeCameraCreateElement(GstDevice* device, const gchar*) {
    const FakeCameraInfo& info = *reinterpret_cast<FakeCamera*>(device)->info;
    // Blocks the thread that asks for the element: with openDelayMs at 250, it gets its bin a
    // quarter of a second later.
    if (info.openDelayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(info.openDelayMs));
    }
    // TRUE makes ghost pads of the unlinked pads, which gives the bin the "src" pad that the probe
    // needs.
    GstElement* bin = gst_parse_bin_from_description(info.description.c_str(), TRUE, nullptr);
    if (!bin) {
        return nullptr;
    }
    GstPad* src = gst_element_get_static_pad(bin, "src");
    // The pad owns the FailProbe and deletes it through the last argument when the probe goes. It
    // holds a copy of the id, as the element may outlive the device.
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, &FailOnRequest, new FailProbe{info.id},
                      [](gpointer p) { delete static_cast<FailProbe*>(p); });
    gst_object_unref(src);
    return bin;
}

void FakeCameraFinalize(GObject* object) {
    delete reinterpret_cast<FakeCamera*>(object)->info;
    // The parent's finalize frees the rest of the object and has to come last.
    G_OBJECT_CLASS(fake_camera_parent_class)->finalize(object);
}

void fake_camera_class_init(FakeCameraClass* klass) {
    GST_DEVICE_CLASS(klass)->create_element = FakeCameraCreateElement;
    G_OBJECT_CLASS(klass)->finalize = FakeCameraFinalize;
}

void fake_camera_init(FakeCamera*) {}

GstDevice* NewCamera(const FakeCameraInfo& info) {
    GstStructure* properties =
        gst_structure_new("fake", "device.path", G_TYPE_STRING, info.node.c_str(), "fake.id",
                          G_TYPE_STRING, info.id.c_str(), nullptr);
    // A key set here replaces a field of the same name, so a "device.path" among the properties
    // would override the node.
    for (const auto& [key, value] : info.properties) {
        gst_structure_set(properties, key.c_str(), G_TYPE_STRING, value.c_str(), nullptr);
    }
    GstCaps* caps = gst_caps_new_any();
    auto* camera = static_cast<FakeCamera*>(
        g_object_new(fake_camera_get_type(), "display-name", info.name.c_str(), "device-class",
                     "Video/Source", "caps", caps, "properties", properties, nullptr));
    // The device took its own reference to the caps and its own copy of the structure, so both are
    // released here.
    gst_caps_unref(caps);
    gst_structure_free(properties);
    camera->info = new FakeCameraInfo(info);
    return GST_DEVICE(camera);
}

struct FakeProvider {
    GstDeviceProvider parent;
};
struct FakeProviderClass {
    GstDeviceProviderClass parent_class;
};

G_DEFINE_TYPE(FakeProvider, fake_provider, GST_TYPE_DEVICE_PROVIDER)

std::vector<FakeCameraInfo> Present() {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    return r.present;
}

// Returns a copy, so that callers can walk it and call into GStreamer without holding the mutex.
std::vector<GstDeviceProvider*> Started() {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    return r.started;
}

GList* FakeProviderProbe(GstDeviceProvider*) {
    GList* devices = nullptr;
    for (const FakeCameraInfo& info : Present()) {
        devices = g_list_append(devices, NewCamera(info));
    }
    return devices;
}

gboolean FakeProviderStart(GstDeviceProvider* provider) {
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        // Entered before the cameras are added: a camera plugged in after the copy made by
        // Present() would otherwise reach neither that copy nor this provider. The block ends the
        // lock first, because Present() takes it again.
        r.started.push_back(provider);
    }
    for (const FakeCameraInfo& info : Present()) {
        gst_device_provider_device_add(provider, NewCamera(info));
    }
    return TRUE;
}

void FakeProviderStop(GstDeviceProvider* provider) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.started.erase(std::remove(r.started.begin(), r.started.end(), provider), r.started.end());
}

void fake_provider_class_init(FakeProviderClass* klass) {
    GST_DEVICE_PROVIDER_CLASS(klass)->probe = FakeProviderProbe;
    GST_DEVICE_PROVIDER_CLASS(klass)->start = FakeProviderStart;
    GST_DEVICE_PROVIDER_CLASS(klass)->stop = FakeProviderStop;
    gst_device_provider_class_set_static_metadata(GST_DEVICE_PROVIDER_CLASS(klass), "Fake cameras",
                                                  "Video/Source", "Cameras for tests", "Velmora");
}

void fake_provider_init(FakeProvider*) {}

}  // namespace

void RegisterFakeCameraProvider() {
    // The static's initialiser runs once per process, while the assertion below checks its result
    // in each suite that calls this. GStreamer has to be initialised before the type is
    // registered.
    static const bool registered = [] {
        gst_init(nullptr, nullptr);
        return gst_device_provider_register(nullptr, "velmorafakecameras", GST_RANK_PRIMARY,
                                            fake_provider_get_type()) != FALSE;
    }();
    ASSERT_TRUE(registered);
}

void ResetFakeCameras() {
    // The ids are gathered first because UnplugFakeCamera takes the same mutex and erases from the
    // list being walked. With a "vp8" camera plugged in, these are jpeg-a, jpeg-b, raw and vp8.
    std::vector<std::string> added;
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        r.failing.clear();
        for (const FakeCameraInfo& info : r.present) {
            added.push_back(info.id);
        }
    }
    for (const std::string& id : added) {
        UnplugFakeCamera(id);
    }
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.present = ListingCameras();
}

void PlugFakeCamera(const FakeCameraInfo& info) {
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        // A camera plugged in again under a failed id delivers frames again.
        r.failing.erase(info.id);
        r.present.push_back(info);
    }
    for (GstDeviceProvider* provider : Started()) {
        // Each provider gets a device of its own and takes over its floating reference.
        gst_device_provider_device_add(provider, NewCamera(info));
    }
}

void UnplugFakeCamera(const std::string& id) {
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        // Removes each entry with that id; an unknown id changes nothing. A failure noted for the
        // id stays until the next plug or reset.
        r.present.erase(std::remove_if(r.present.begin(), r.present.end(),
                                       [&](const FakeCameraInfo& s) { return s.id == id; }),
                        r.present.end());
    }
    for (GstDeviceProvider* provider : Started()) {
        // The list is a copy with its own references, so removing a device from the provider does
        // not disturb the walk. g_list_free_full gives the references back.
        GList* devices = gst_device_provider_get_devices(provider);
        for (GList* l = devices; l; l = l->next) {
            GstDevice* device = GST_DEVICE(l->data);
            if (reinterpret_cast<FakeCamera*>(device)->info->id == id) {
                gst_device_provider_device_remove(provider, device);
            }
        }
        g_list_free_full(devices, gst_object_unref);
    }
}

void FailFakeCamera(const std::string& id) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // The id need not be plugged in or have an element yet: an element made later fails from its
    // first buffer.
    r.failing.insert(id);
}
