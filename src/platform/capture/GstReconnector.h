// SPDX-License-Identifier: GPL-2.0-or-later
// Brings the streams of one graph back after they failed, on a thread of its own.
//
// Each connected device is watched with a policy:
//   Device   a camera known by its stable identity (DeviceIdentity). When its stream fails
//            (an error, or the end of the stream) the dead branch is taken out of the
//            pipeline and a device monitor watches the system's cameras for the same
//            identity; when it appears, under any node, it is opened and connected again.
//            A camera with that identity that is still listed is tried again after a pause.
//   Network  a network stream: opened again after a growing pause (1 s, 2 s, 4 s, ... 30 s).
//   Loop     a file: at its end it is sought back to its beginning (a flushing seek on the
//            branch, its running time carried on by a pad offset), so it plays on without a
//            rebuild and without a gap.
//   None     nothing: a failed stream stays frozen on its last frame.
// While a device is away its frame buffer holds no frame, so copies fail and a caller's
// picture keeps the last frame it copied. The new branch keeps the frame buffer and the
// preview, and is built by the platform's own builder; the frame
// buffer's caps hold the connected format, so a camera that now offers another size is
// scaled to it. When frames flow again the pause goes back to 1 s and one line on standard
// error says so.
//
// Nothing of this runs on the caller's thread: failures are noted from any thread (the bus's
// sync handler, pad probes) and queued; the work runs on the reconnector's thread with its
// own main context, which also dispatches the device monitor's bus and the retry timers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/capture/DeviceIdentity.h"
#include "platform/capture/GstFrameSlot.h"
#include "platform/capture/GstSourceFactory.h"
#include "platform/capture/ReconnectSchedule.h"
#include "platform/gst/GstPtr.h"

struct GstReconnectPolicy {
    enum class Kind { None, Device, Network, Loop };
    Kind kind = Kind::None;
    DeviceIdentity identity;  // Device
};

// The policy for a source named by text: a device node, or a camera's identity text
// ("id:..." / "usb:..."), is a Device known by the identity of the camera it names now (the
// node itself when no camera listed has it); a network URI a Network stream; a file, with
// loop, a Loop; anything else None.
GstReconnectPolicy PolicyOfNamedSource(const std::string& text, bool loop);
// Readies a decoding source for a network stream: the source element it makes gets no
// retries of its own where it has them (the reconnector's pauses replace them), and a
// multipart stream (MJPEG over HTTP, as network cameras send it) is taken as the one stream
// it is, so its pad appears with its first part rather than once the demuxer's queue is full.
void PrepareNetworkSource(GstElement* decodingSource);

class GstReconnector {
public:
    // Opens the device's source anew (brought to READY), with the device found again for
    // Device, none for Network. None when it cannot be opened.
    using OpenSource = std::function<GstElementPtr(GstDevice* device, GstSourceTraits& traits)>;
    // Builds a device bin around a source, the frame buffer's appsink and the preview, or
    // none (with the three out of it again).
    using BuildBin = std::function<GstElementPtr(GstElement* source, const GstSourceTraits&)>;

    struct Device {
        std::shared_ptr<GstFrameSlot> slot;  // names the device in NoteFailure
        std::string name;
        GstReconnectPolicy policy;
        GstElementPtr bin;      // the device bin, in the pipeline
        GstElementPtr appsink;  // the frame buffer, kept across rebuilds
        GstElementPtr preview;  // none without one
        GstElementPtr entry;    // Loop: the element the decoded stream enters
        OpenSource open;
        BuildBin build;
    };

    explicit GstReconnector(GstElement* pipeline);
    ~GstReconnector();
    GstReconnector(const GstReconnector&) = delete;
    GstReconnector& operator=(const GstReconnector&) = delete;

    // Starts watching a connected device (any thread).
    void Watch(Device device);
    // Stops watching a device whose stream was not connected after all (any thread).
    void Forget(const GstFrameSlot* slot);
    // The stream of the device served by slot failed in bin (any thread; cheap).
    void NoteFailure(const GstFrameSlot* slot, GstElement* bin);
    // Halt waits for the work under way and drops everything queued or due until Resume:
    // the graph can then be stopped or destroyed safely.
    void Halt();
    void Resume();

private:
    struct Target;
    struct Inbox;
    struct ProbeData;

    void Post(std::function<void()> job);
    void Drain();
    void Run();

    void OnFailure(Target& t, GstElement* bin);
    void TearDown(Target& t);
    void Retry(Target& t, GstDevice* device);
    void ScheduleRetry(Target& t);
    void OnFlowing(Target& t);
    void OnLoopEnd(Target& t);
    void OnDeviceAdded(GstDevice* device);
    void EnsureMonitor();
    Target* Find(const GstFrameSlot* slot);

    static gboolean OnMonitorMessage(GstBus* bus, GstMessage* message, gpointer self);

    GstElementPtr m_pipeline;
    std::shared_ptr<Inbox> m_inbox;  // what probes and handlers post through
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_jobs;
    bool m_halted = false;
    bool m_busy = false;

    // Worker thread only.
    std::map<const GstFrameSlot*, std::unique_ptr<Target>> m_targets;
    GstDeviceMonitorPtr m_monitor;
    GSource* m_monitorWatch = nullptr;
};
