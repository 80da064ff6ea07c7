// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/GstReconnector.h"

#include <atomic>
#include <utility>

// What probes and handlers post through: cut off from the reconnector when it goes, so a
// probe left on a pad that outlives it does nothing.
struct GstReconnector::Inbox {
    std::mutex mutex;
    GstReconnector* owner = nullptr;

    void Post(std::function<void(GstReconnector&)> job) {
        std::lock_guard lock(mutex);
        if (GstReconnector* o = owner) {
            o->Post([o, job = std::move(job)] { job(*o); });
        }
    }
};

// The data of a pad probe: where to post, and which device it watches.
struct GstReconnector::ProbeData {
    std::shared_ptr<Inbox> inbox;
    const GstFrameSlot* slot;
    std::shared_ptr<std::atomic<bool>> awaitingFrames;  // set while a new branch starts

    static void Drop(gpointer p) { delete static_cast<ProbeData*>(p); }
};

struct GstReconnector::Target {
    enum class State { Running, Waiting, Rebuilt };
    Device device;
    State state = State::Running;
    ReconnectSchedule pauses;
    unsigned timerGeneration = 0;  // a due retry of another generation was cancelled
    bool timerPending = false;
    GstElementPtr closed;  // the branch taken out last
    // Set when a new branch starts; its first frame at the frame buffer clears it.
    std::shared_ptr<std::atomic<bool>> awaitingFrames;
};

namespace {

// How long a failed branch's own state change may take to end before it is closed.
constexpr GstClockTime TEARDOWN_SETTLE_NS = 200 * GST_MSECOND;

// The monotonic clock the pauses are measured on, in milliseconds.
long long NowMs() {
    return g_get_monotonic_time() / 1000;
}

GstElementPtr ParentOf(GstElement* element) {
    return GstElementPtr::Adopt(GST_ELEMENT_CAST(gst_object_get_parent(GST_OBJECT(element))));
}

// Brings a device bin to NULL. A bin whose start failed (a refused connection) may refuse
// to go down as a whole: then each of its elements is brought down, and the bin again.
void CloseBin(GstElement* bin) {
    if (gst_element_set_state(bin, GST_STATE_NULL) != GST_STATE_CHANGE_FAILURE) {
        return;
    }
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        gst_element_set_state(GST_ELEMENT(g_value_get_object(&item)), GST_STATE_NULL);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    gst_element_set_state(bin, GST_STATE_NULL);
}

// Takes the appsink and the preview out of a bin that is being dropped; they stay usable.
void Release(GstElement* bin, GstElement* appsink, GstElement* preview) {
    for (GstElement* e : {appsink, preview}) {
        if (!e) {
            continue;
        }
        GstElementPtr parent = ParentOf(e);
        if (parent.get() == bin) {
            gst_bin_remove(GST_BIN(bin), e);
        }
    }
}

}  // namespace

GstReconnectPolicy PolicyOfNamedSource(const std::string& text, bool loop) {
    GstReconnectPolicy policy;
    DeviceIdentity named;
    if (ParseDeviceIdentity(text, named)) {
        policy.kind = GstReconnectPolicy::Kind::Device;
        policy.identity = named;
        return policy;
    }
    if (text.rfind("/dev/", 0) == 0) {
        policy.kind = GstReconnectPolicy::Kind::Device;
        policy.identity.kind = DeviceIdentity::Kind::Node;
        policy.identity.node = text;
        if (GstDevicePtr camera = FindCamera(policy.identity)) {
            DeviceIdentity identity = IdentityOfDevice(camera.get());
            if (identity.kind != DeviceIdentity::Kind::None) {
                policy.identity = identity;
            }
        }
        return policy;
    }
    const bool uri = text.find("://") != std::string::npos && gst_uri_is_valid(text.c_str());
    const bool file = uri ? text.rfind("file://", 0) == 0
                          : g_file_test(text.c_str(), G_FILE_TEST_IS_REGULAR) != FALSE;
    if (file) {
        policy.kind = loop ? GstReconnectPolicy::Kind::Loop : GstReconnectPolicy::Kind::None;
    } else if (uri) {
        policy.kind = GstReconnectPolicy::Kind::Network;
    }
    return policy;
}

void PrepareNetworkSource(GstElement* decodingSource) {
    if (g_signal_lookup("source-setup", G_OBJECT_TYPE(decodingSource))) {
        g_signal_connect(
            decodingSource, "source-setup",
            G_CALLBACK(+[](GstElement*, GstElement* source, gpointer) {
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "retries")) {
                    g_object_set(source, "retries", 0, nullptr);
                }
            }),
            nullptr);
    }
    if (g_signal_lookup("deep-element-added", G_OBJECT_TYPE(decodingSource))) {
        g_signal_connect(
            decodingSource, "deep-element-added",
            G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) {
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "single-stream")) {
                    g_object_set(element, "single-stream", TRUE, nullptr);
                }
            }),
            nullptr);
    }
}

GstReconnector::GstReconnector(GstElement* pipeline)
    : m_pipeline(GstElementPtr::Ref(pipeline)), m_inbox(std::make_shared<Inbox>()) {
    m_inbox->owner = this;
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = std::thread([this] { Run(); });
}

GstReconnector::~GstReconnector() {
    {
        std::lock_guard lock(m_inbox->mutex);
        m_inbox->owner = nullptr;
    }
    Halt();
    // The quit goes through the loop's own context: a g_main_loop_quit before the thread has
    // entered g_main_loop_run would be lost, and the join would wait forever (a graph made and
    // destroyed at once, as when every device is declined).
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_loop, nullptr);
    g_source_attach(quit, m_context);
    g_source_unref(quit);
    m_thread.join();
    if (m_monitor) {
        gst_device_monitor_stop(m_monitor.get());
    }
    if (m_monitorWatch) {
        g_source_destroy(m_monitorWatch);
        g_source_unref(m_monitorWatch);
    }
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

void GstReconnector::Run() {
    g_main_context_push_thread_default(m_context);
    g_main_loop_run(m_loop);
    g_main_context_pop_thread_default(m_context);
}

void GstReconnector::Post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_halted) {
            return;
        }
        m_jobs.push_back(std::move(job));
    }
    // Always through an idle source, never run on the posting thread, even from the
    // reconnector's own thread: jobs run one after the other in the order posted.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer self) -> gboolean {
            static_cast<GstReconnector*>(self)->Drain();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(idle, m_context);
    g_source_unref(idle);
}

void GstReconnector::Drain() {
    std::unique_lock lock(m_mutex);
    while (!m_halted && !m_jobs.empty()) {
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        job();
        lock.lock();
        m_busy = false;
    }
    if (m_halted) {
        m_jobs.clear();
    }
    m_idle.notify_all();
}

void GstReconnector::Halt() {
    std::unique_lock lock(m_mutex);
    m_halted = true;
    m_jobs.clear();
    m_idle.wait(lock, [this] { return !m_busy; });
}

void GstReconnector::Resume() {
    std::lock_guard lock(m_mutex);
    m_halted = false;
}

GstReconnector::Target* GstReconnector::Find(const GstFrameSlot* slot) {
    auto it = m_targets.find(slot);
    return it == m_targets.end() ? nullptr : it->second.get();
}

void GstReconnector::Watch(Device device) {
    if (device.policy.kind == GstReconnectPolicy::Kind::None) {
        return;
    }
    const GstFrameSlot* key = device.slot.get();
    const GstReconnectPolicy::Kind kind = device.policy.kind;
    GstElementPtr appsink = GstElementPtr::Ref(device.appsink.get());
    GstElementPtr entry = GstElementPtr::Ref(device.entry.get());
    auto shared = std::make_shared<Device>(std::move(device));
    auto awaitingFrames = std::make_shared<std::atomic<bool>>(false);
    Post([this, shared, awaitingFrames] {
        auto target = std::make_unique<Target>();
        target->device = std::move(*shared);
        target->awaitingFrames = awaitingFrames;
        const GstFrameSlot* k = target->device.slot.get();
        m_targets[k] = std::move(target);
    });

    auto* data = new ProbeData{m_inbox, key, awaitingFrames};
    if (kind == GstReconnectPolicy::Kind::Loop) {
        // The end of the clip never reaches the frame buffer: the clip starts again instead.
        GstPadPtr pad = GstPadPtr::Adopt(gst_element_get_static_pad(entry.get(), "sink"));
        gst_pad_add_probe(
            pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
            [](GstPad*, GstPadProbeInfo* info, gpointer p) -> GstPadProbeReturn {
                if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS) {
                    return GST_PAD_PROBE_OK;
                }
                const auto* d = static_cast<ProbeData*>(p);
                d->inbox->Post([slot = d->slot](GstReconnector& r) {
                    if (Target* t = r.Find(slot)) {
                        r.OnLoopEnd(*t);
                    }
                });
                return GST_PAD_PROBE_DROP;
            },
            data, &ProbeData::Drop);
        return;
    }
    // The end of a camera's or a network stream's stream is a failure like an error.
    GstPadPtr pad = GstPadPtr::Adopt(gst_element_get_static_pad(appsink.get(), "sink"));
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad* pad, GstPadProbeInfo* info, gpointer p) -> GstPadProbeReturn {
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
                const auto* d = static_cast<ProbeData*>(p);
                GstElementPtr sink = GstElementPtr::Adopt(gst_pad_get_parent_element(pad));
                auto bin =
                    std::make_shared<GstElementPtr>(sink ? ParentOf(sink.get()) : GstElementPtr());
                d->inbox->Post([slot = d->slot, bin](GstReconnector& r) {
                    if (Target* t = r.Find(slot)) {
                        r.OnFailure(*t, bin->get());
                    }
                });
            }
            return GST_PAD_PROBE_OK;
        },
        data, &ProbeData::Drop);
    // The first frame of a new branch at the frame buffer says that the device is back.
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer p) -> GstPadProbeReturn {
            const auto* d = static_cast<ProbeData*>(p);
            if (d->awaitingFrames->exchange(false)) {
                d->inbox->Post([slot = d->slot](GstReconnector& r) {
                    if (Target* t = r.Find(slot)) {
                        r.OnFlowing(*t);
                    }
                });
            }
            return GST_PAD_PROBE_OK;
        },
        new ProbeData{m_inbox, key, awaitingFrames}, &ProbeData::Drop);
}

void GstReconnector::Forget(const GstFrameSlot* slot) {
    Post([this, slot] { m_targets.erase(slot); });
}

void GstReconnector::NoteFailure(const GstFrameSlot* slot, GstElement* bin) {
    GstElementPtr ref = GstElementPtr::Ref(bin);
    auto shared = std::make_shared<GstElementPtr>(std::move(ref));
    Post([this, slot, shared] {
        if (Target* t = Find(slot)) {
            OnFailure(*t, shared->get());
        }
    });
}

void GstReconnector::OnFailure(Target& t, GstElement* bin) {
    const GstReconnectPolicy::Kind kind = t.device.policy.kind;
    // Messages of a branch already taken out, and failures of a file, change nothing.
    if (!bin || bin != t.device.bin.get() || t.state == Target::State::Waiting ||
        (kind != GstReconnectPolicy::Kind::Device && kind != GstReconnectPolicy::Kind::Network)) {
        return;
    }
    TearDown(t);
    t.state = Target::State::Waiting;
    if (kind == GstReconnectPolicy::Kind::Network) {
        ScheduleRetry(t);
        return;
    }
    EnsureMonitor();
    // A camera still listed (a driver error, not an unplug) is tried again after a pause;
    // one that comes back is taken as soon as it is announced.
    ScheduleRetry(t);
}

// The dead branch leaves the pipeline at once, so that the device is closed (a camera
// replugged while its node is still open gets another node).
void GstReconnector::TearDown(Target& t) {
    if (!t.device.bin) {
        return;
    }
    GstElement* bin = t.device.bin.get();
    // A branch that failed while it was still starting lets its own state change end first
    // (the bin changes state on a thread of its own), so that every element reaches NULL.
    gst_element_get_state(bin, nullptr, nullptr, TEARDOWN_SETTLE_NS);
    CloseBin(bin);
    Release(bin, t.device.appsink.get(), t.device.preview.get());
    if (ParentOf(bin).get() == m_pipeline.get()) {
        gst_bin_remove(GST_BIN(m_pipeline.get()), bin);
    }
    // Kept (closed) until the next one goes: the bus watch can still tell which device the
    // failure's messages name.
    t.closed = std::move(t.device.bin);
    // Copies fail until the device is back, so a caller's picture keeps the last frame it
    // copied and shows nothing of a stream that is gone.
    t.device.slot->DropNewest();
}

void GstReconnector::ScheduleRetry(Target& t) {
    if (t.timerPending) {
        return;
    }
    t.timerPending = true;
    const unsigned generation = ++t.timerGeneration;
    const GstFrameSlot* key = t.device.slot.get();
    GSource* timer = g_timeout_source_new(static_cast<guint>(t.pauses.NextPauseMs(NowMs())));
    struct Due {
        GstReconnector* self;
        const GstFrameSlot* key;
        unsigned generation;
    };
    g_source_set_callback(
        timer,
        [](gpointer p) -> gboolean {
            const Due due = *static_cast<Due*>(p);
            due.self->Post([due] {
                Target* t = due.self->Find(due.key);
                if (!t || t->timerGeneration != due.generation) {
                    return;
                }
                t->timerPending = false;
                if (t->state != Target::State::Waiting) {
                    return;
                }
                if (t->device.policy.kind == GstReconnectPolicy::Kind::Network) {
                    due.self->Retry(*t, nullptr);
                    return;
                }
                // A camera that is not listed now is waited for; its return starts it.
                GstDevicePtr device;
                if (due.self->m_monitor) {
                    GList* found = gst_device_monitor_get_devices(due.self->m_monitor.get());
                    for (GList* l = found; l; l = l->next) {
                        GstDevicePtr d = GstDevicePtr::Adopt(GST_DEVICE(l->data));
                        if (!device &&
                            t->device.policy.identity.Matches(IdentityOfDevice(d.get()))) {
                            device = std::move(d);
                        }
                    }
                    g_list_free(found);
                }
                if (device) {
                    due.self->Retry(*t, device.get());
                }
            });
            return G_SOURCE_REMOVE;
        },
        new Due{this, key, generation}, [](gpointer p) { delete static_cast<Due*>(p); });
    g_source_attach(timer, m_context);
    g_source_unref(timer);
}

void GstReconnector::Retry(Target& t, GstDevice* device) {
    if (t.state != Target::State::Waiting) {
        return;
    }
    // A retry now replaces the one that was due.
    ++t.timerGeneration;
    t.timerPending = false;
    Device& d = t.device;
    GstSourceTraits traits;
    GstElementPtr source = d.open(device, traits);
    GstElementPtr bin = source ? d.build(source.get(), traits) : GstElementPtr();
    if (!bin) {
        if (source) {
            gst_element_set_state(source.get(), GST_STATE_NULL);
        }
        ScheduleRetry(t);
        return;
    }
    d.bin = GstElementPtr::Ref(bin.get());
    t.state = Target::State::Rebuilt;
    t.awaitingFrames->store(true);
    gst_bin_add(GST_BIN(m_pipeline.get()), bin.get());
    if (!gst_element_sync_state_with_parent(bin.get())) {
        TearDown(t);
        t.state = Target::State::Waiting;
        ScheduleRetry(t);
    }
}

void GstReconnector::OnFlowing(Target& t) {
    if (t.state != Target::State::Rebuilt) {
        return;
    }
    t.state = Target::State::Running;
    t.pauses.Flowing(NowMs());
    t.device.slot->Rearm();
    g_printerr("velmora: capture from \"%s\" resumed\n", t.device.name.c_str());
}

// Seeks the clip back to its start. The flush restarts the branch's running time at 0;
// the offset on the entry pad carries it on from now, so the clock keeps pacing the frames.
void GstReconnector::OnLoopEnd(Target& t) {
    GstElement* entry = t.device.entry.get();
    GstPadPtr pad = GstPadPtr::Adopt(gst_element_get_static_pad(entry, "sink"));
    GstObjectPtr<GstClock> clock = GstObjectPtr<GstClock>::Adopt(gst_element_get_clock(entry));
    if (!pad || !clock) {
        return;
    }
    const GstClockTime now = gst_clock_get_time(clock.get());
    const GstClockTime base = gst_element_get_base_time(entry);
    if (now > base) {
        gst_pad_set_offset(pad.get(), static_cast<gint64>(now - base));
    }
    gst_pad_push_event(pad.get(), gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH,
                                                     GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE, 0));
}

void GstReconnector::EnsureMonitor() {
    if (m_monitor) {
        return;
    }
    GstDeviceMonitorPtr monitor = GstDeviceMonitorPtr::Adopt(gst_device_monitor_new());
    if (!monitor || gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr) == 0) {
        return;
    }
    GstBusPtr bus = GstBusPtr::Adopt(gst_device_monitor_get_bus(monitor.get()));
    if (!gst_device_monitor_start(monitor.get())) {
        return;
    }
    // The cameras listed at the start are no news: only those added from now on are.
    gst_bus_set_flushing(bus.get(), TRUE);
    gst_bus_set_flushing(bus.get(), FALSE);
    m_monitorWatch = gst_bus_create_watch(bus.get());
    // A bus watch calls its callback as a GstBusFunc (through void (*)(), as GLib intends).
    g_source_set_callback(m_monitorWatch,
                          reinterpret_cast<GSourceFunc>(
                              reinterpret_cast<void (*)()>(&GstReconnector::OnMonitorMessage)),
                          this, nullptr);
    g_source_attach(m_monitorWatch, m_context);
    m_monitor = std::move(monitor);
}

gboolean GstReconnector::OnMonitorMessage(GstBus*, GstMessage* message, gpointer self) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_ADDED) {
        GstDevice* added = nullptr;
        gst_message_parse_device_added(message, &added);
        auto device = std::make_shared<GstDevicePtr>(GstDevicePtr::Adopt(added));
        auto* reconnector = static_cast<GstReconnector*>(self);
        reconnector->Post([reconnector, device] { reconnector->OnDeviceAdded(device->get()); });
    }
    return G_SOURCE_CONTINUE;
}

void GstReconnector::OnDeviceAdded(GstDevice* device) {
    const DeviceIdentity identity = IdentityOfDevice(device);
    for (auto& [key, t] : m_targets) {
        if (t->state == Target::State::Waiting &&
            t->device.policy.kind == GstReconnectPolicy::Kind::Device &&
            t->device.policy.identity.Matches(identity)) {
            Retry(*t, device);
            return;
        }
    }
}
