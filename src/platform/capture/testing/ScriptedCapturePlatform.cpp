// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/testing/ScriptedCapturePlatform.h"

#include <cassert>
#include <cstring>
#include <utility>

// Plays a capture platform from scripted device data and records calls and releases as text. The
// platform and the handles it gives out share one State, so a handle may outlive the platform and
// still record its release. A list yields monikers, a moniker binds to a source, and ConnectStream
// ties that source's device index to a frame buffer. Format and frame requests then follow the
// index back to the scripted device. A frame can be copied only after ConnectStream has succeeded
// and SetBuffering has turned buffering on. The state has no lock, so it must stay on one thread.
struct ScriptedCapturePlatform::State {
    // Handles refer to a device by its index here. Devices are only appended, so an index stays
    // valid.
    std::vector<Device> devices;
    std::vector<std::string> record;
    bool previewFails = false;
    int startCount = 0;
    int liveObjects = 0;
    // Counts up without going back on release, so a number is not used twice in the record;
    // previewsMade works the same way.
    int frameBuffersMade = 0;
    int previewsMade = 0;
    // Changes whenever a device's frame may have changed (any device: a coarse but safe
    // answer to "is there a new frame").
    std::uint64_t frameVersion = 1;

    // The index must be valid, as it is not checked. With no readable name, the third device is
    // labelled "#2".
    std::string Label(int index) const {
        const Device& d = devices[static_cast<std::size_t>(index)];
        if (d.name) {
            return *d.name;
        }
        // Appended, not prepended: GCC 12 at -O3 warns falsely (-Wrestrict) on
        // "#" + std::string.
        std::string label = "#";
        label += std::to_string(index);
        return label;
    }
    void Log(std::string entry) { record.push_back(std::move(entry)); }
};

namespace {

using State = ScriptedCapturePlatform::State;

// Every scripted handle keeps the state alive, counts itself and records its release.
template <typename Base>
class Scripted : public Base {
public:
    // The release text is fixed when the handle is made, so a device renamed later is still
    // released under its earlier label.
    Scripted(std::shared_ptr<State> state, std::string releaseEntry)
        : m_state(std::move(state)), m_releaseEntry(std::move(releaseEntry)) {
        ++m_state->liveObjects;
    }
    // The state is still alive here, because m_state is destroyed only after this body. The last
    // owner to go frees it.
    ~Scripted() override {
        --m_state->liveObjects;
        m_state->Log(m_releaseEntry);
    }
    State& state() const { return *m_state; }

private:
    std::shared_ptr<State> m_state;
    std::string m_releaseEntry;
};

class ScriptedList final : public Scripted<CaptureDeviceList> {
public:
    using Scripted::Scripted;
    // The position belongs to the list, so each new list starts again at the first device.
    int next = 0;
};

class ScriptedMoniker final : public Scripted<CaptureMoniker> {
public:
    // The state is copied and not moved, because the other argument reads it through Label and the
    // order in which arguments are evaluated is not fixed.
    ScriptedMoniker(std::shared_ptr<State> state, int index)
        : Scripted(state, "ReleaseMoniker " + state->Label(index)), device(index) {}
    const int device;
};

class ScriptedSource final : public Scripted<CaptureSource> {
public:
    ScriptedSource(std::shared_ptr<State> state, int index)
        : Scripted(state, "ReleaseSource " + state->Label(index)), device(index) {}
    const int device;
    // Set by a successful ConnectStream and not cleared when the stream is released. Connecting
    // the device again takes a new source from BindDevice.
    bool connected = false;
};

class ScriptedGraph final : public Scripted<CaptureGraph> {
public:
    using Scripted::Scripted;
};

class ScriptedFrameBuffer final : public Scripted<CaptureFrameBuffer> {
public:
    ScriptedFrameBuffer(std::shared_ptr<State> state, int number)
        : Scripted(std::move(state), "ReleaseFrameBuffer " + std::to_string(number)),
          number(number) {}
    const int number;
    // Stays -1 until a stream is connected, and the methods that look up the device test for that
    // first.
    int device = -1;  // the device whose stream reaches it
    bool buffering = false;
};

class ScriptedPreview final : public Scripted<CapturePreview> {
public:
    ScriptedPreview(std::shared_ptr<State> state, int number)
        : Scripted(std::move(state), "ReleasePreview " + std::to_string(number)), number(number) {}
    const int number;
};

class ScriptedStream final : public Scripted<CaptureStream> {
public:
    using Scripted::Scripted;
};

// Turns an interface handle back into the scripted type. The handle must come from this kind of
// platform: the assert checks it in builds with asserts, and the static_cast relies on it. T may
// be const, as for the moniker readers.
template <typename T, typename Base>
T& Own(Base& handle) {
    assert(dynamic_cast<T*>(&handle) && "handle from another platform");
    return static_cast<T&>(handle);
}

}  // namespace

ScriptedCapturePlatform::ScriptedCapturePlatform() : m_state(std::make_shared<State>()) {}

ScriptedCapturePlatform::~ScriptedCapturePlatform() = default;

int ScriptedCapturePlatform::AddDevice(Device device) {
    m_state->devices.push_back(std::move(device));
    return static_cast<int>(m_state->devices.size()) - 1;
}

int ScriptedCapturePlatform::AddDevice(const std::string& name, int width, int height) {
    Device d;
    d.name = name;
    d.format = MakeFormat(width, height);
    return AddDevice(std::move(d));
}

// The version rises when the reference is fetched, not when the frame is written, so fetch it
// again for each change instead of keeping it. AddDevice may also move the devices and leave an
// old reference dangling. A bad index throws std::out_of_range.
ScriptedCapturePlatform::Device& ScriptedCapturePlatform::GetDevice(int index) {
    ++m_state->frameVersion;  // the caller may change the frame through the reference
    return m_state->devices.at(static_cast<std::size_t>(index));
}

void ScriptedCapturePlatform::SetFrame(int index, std::optional<std::vector<BYTE>> frame) {
    // Going through GetDevice raises the frame version; without that, NewestFrameNumber would not
    // show that the frame changed.
    GetDevice(index).frame = std::move(frame);
}

void ScriptedCapturePlatform::SetPreviewFails(bool fails) {
    m_state->previewFails = fails;
}

const std::vector<std::string>& ScriptedCapturePlatform::Record() const {
    return m_state->record;
}

void ScriptedCapturePlatform::ClearRecord() {
    // Only the texts go; the counters and the numbering of buffers and previews carry on.
    m_state->record.clear();
}

int ScriptedCapturePlatform::StartCount() const {
    return m_state->startCount;
}

int ScriptedCapturePlatform::LiveObjectCount() const {
    return m_state->liveObjects;
}

BITMAPINFOHEADER ScriptedCapturePlatform::MakeFormat(int width, int height) {
    return MakeDib24Header(width, height);
}

void ScriptedCapturePlatform::Start() {
    ++m_state->startCount;
    m_state->Log("Start");
}

void ScriptedCapturePlatform::End() {
    // Each End must match an earlier Start; the count allows several Starts to be open at once.
    assert(m_state->startCount > 0);
    --m_state->startCount;
    m_state->Log("End");
}

std::unique_ptr<CaptureDeviceList> ScriptedCapturePlatform::ListDevices() {
    if (m_state->devices.empty()) {
        m_state->Log("ListDevices none");
        return nullptr;
    }
    m_state->Log("ListDevices");
    return std::make_unique<ScriptedList>(m_state, "ReleaseDeviceList");
}

std::unique_ptr<CaptureMoniker> ScriptedCapturePlatform::NextDevice(CaptureDeviceList& list) {
    auto& l = Own<ScriptedList>(list);
    // The size is read on each call, so a device added during a listing is still reached. With two
    // devices the calls give 0, 1 and then none, and further calls keep giving none because next
    // no longer moves.
    if (l.next >= static_cast<int>(m_state->devices.size())) {
        m_state->Log("NextDevice end");
        return nullptr;
    }
    const int index = l.next++;
    m_state->Log("NextDevice " + m_state->Label(index));
    return std::make_unique<ScriptedMoniker>(m_state, index);
}

int ScriptedCapturePlatform::ReadDeviceName(const CaptureMoniker& device, std::string& nameUtf8) {
    const auto& m = Own<const ScriptedMoniker>(device);
    m_state->Log("ReadDeviceName " + m_state->Label(m.device));
    const Device& d = m_state->devices[static_cast<std::size_t>(m.device)];
    // The attempt is already recorded by now, and on failure the caller's string keeps its old
    // content.
    if (!d.name) {
        return -1;
    }
    nameUtf8 = *d.name;
    return 0;
}

int ScriptedCapturePlatform::ReadDeviceIdentity(const CaptureMoniker& device, std::string& node,
                                                std::string& identity) {
    const auto& m = Own<const ScriptedMoniker>(device);
    m_state->Log("ReadDeviceIdentity " + m_state->Label(m.device));
    const Device& d = m_state->devices[static_cast<std::size_t>(m.device)];
    // Only the identity decides success; an empty node is handed over with it as it is.
    if (d.identity.empty()) {
        return -1;
    }
    node = d.node;
    identity = d.identity;
    return 0;
}

std::unique_ptr<CaptureSource> ScriptedCapturePlatform::BindDevice(const CaptureMoniker& device) {
    const auto& m = Own<const ScriptedMoniker>(device);
    const Device& d = m_state->devices[static_cast<std::size_t>(m.device)];
    if (d.bindFails) {
        m_state->Log("BindDevice " + m_state->Label(m.device) + " failed");
        return nullptr;
    }
    m_state->Log("BindDevice " + m_state->Label(m.device));
    return std::make_unique<ScriptedSource>(m_state, m.device);
}

int ScriptedCapturePlatform::LockCameraSettings(CaptureSource& source) {
    m_state->Log("LockCameraSettings " + m_state->Label(Own<ScriptedSource>(source).device));
    return 0;
}

int ScriptedCapturePlatform::RestoreCameraSettings(CaptureSource& source) {
    m_state->Log("RestoreCameraSettings " + m_state->Label(Own<ScriptedSource>(source).device));
    return 0;
}

int ScriptedCapturePlatform::SetPowerLineFrequency(CaptureSource& source, int hz) {
    m_state->Log("SetPowerLineFrequency " + m_state->Label(Own<ScriptedSource>(source).device) +
                 " " + std::to_string(hz));
    return 0;
}

std::unique_ptr<CaptureGraph> ScriptedCapturePlatform::CreateGraph() {
    m_state->Log("CreateGraph");
    return std::make_unique<ScriptedGraph>(m_state, "ReleaseGraph");
}

std::unique_ptr<CaptureFrameBuffer> ScriptedCapturePlatform::CreateFrameBuffer(
    CaptureGraph& graph) {
    // Called only for its check that the graph is a scripted one; the result is not needed.
    Own<ScriptedGraph>(graph);
    const int number = m_state->frameBuffersMade++;
    m_state->Log("CreateFrameBuffer " + std::to_string(number));
    return std::make_unique<ScriptedFrameBuffer>(m_state, number);
}

int ScriptedCapturePlatform::SetFrameBufferFormat(CaptureFrameBuffer& frameBuffer, WORD bitCount,
                                                  DWORD compression) {
    auto& fb = Own<ScriptedFrameBuffer>(frameBuffer);
    m_state->Log("SetFrameBufferFormat " + std::to_string(fb.number) + " " +
                 std::to_string(bitCount) + " " + std::to_string(compression));
    // Only uncompressed 24-bit is accepted, and the choice is not stored. Asking for 32 bits on
    // buffer 0 records "SetFrameBufferFormat 0 32 0" and returns -1.
    return bitCount == 24 && compression == BI_RGB ? 0 : -1;
}

std::unique_ptr<CapturePreview> ScriptedCapturePlatform::CreatePreview(CaptureGraph& graph) {
    Own<ScriptedGraph>(graph);
    // A failure uses up no number, so the next preview that succeeds continues the sequence
    // without a gap.
    if (m_state->previewFails) {
        m_state->Log("CreatePreview failed");
        return nullptr;
    }
    const int number = m_state->previewsMade++;
    m_state->Log("CreatePreview " + std::to_string(number));
    return std::make_unique<ScriptedPreview>(m_state, number);
}

std::unique_ptr<CaptureStream> ScriptedCapturePlatform::ConnectStream(
    CaptureGraph& graph, CaptureSource& source, CaptureFrameBuffer& frameBuffer,
    CapturePreview* preview) {
    Own<ScriptedGraph>(graph);
    auto& s = Own<ScriptedSource>(source);
    auto& fb = Own<ScriptedFrameBuffer>(frameBuffer);
    // Built once so that success and refusal share the same text, such as "ConnectStream Cam 0
    // preview 1" with " failed" added when refused.
    std::string entry =
        "ConnectStream " + m_state->Label(s.device) + " " + std::to_string(fb.number);
    if (preview) {
        entry += " preview " + std::to_string(Own<ScriptedPreview>(*preview).number);
    }
    const Device& d = m_state->devices[static_cast<std::size_t>(s.device)];
    // A refusal returns before anything changes, so the frame buffer keeps serving the device it
    // had.
    if (s.connected || d.connectFails) {
        m_state->Log(entry + " failed");
        return nullptr;
    }
    m_state->Log(entry);
    s.connected = true;
    // Replaces any earlier device. Releasing the stream does not reset it.
    fb.device = s.device;
    ++m_state->frameVersion;  // the frame buffer now shows another device's frame
    return std::make_unique<ScriptedStream>(m_state, "ReleaseStream " + m_state->Label(s.device));
}

int ScriptedCapturePlatform::SetBuffering(CaptureFrameBuffer& frameBuffer, bool on) {
    auto& fb = Own<ScriptedFrameBuffer>(frameBuffer);
    m_state->Log("SetBuffering " + std::to_string(fb.number) + (on ? " on" : " off"));
    fb.buffering = on;
    return 0;
}

int ScriptedCapturePlatform::ReadConnectedFormat(CaptureFrameBuffer& frameBuffer,
                                                 BITMAPINFOHEADER& header) {
    auto& fb = Own<ScriptedFrameBuffer>(frameBuffer);
    m_state->Log("ReadConnectedFormat " + std::to_string(fb.number));
    if (fb.device < 0) {
        return -1;
    }
    // The format is looked up at the time of the call, so a change made through GetDevice shows up
    // without reconnecting.
    const Device& d = m_state->devices[static_cast<std::size_t>(fb.device)];
    if (!d.format) {
        return -1;
    }
    header = *d.format;
    return 0;
}

int ScriptedCapturePlatform::Run(CaptureGraph& graph) {
    Own<ScriptedGraph>(graph);
    m_state->Log("Run");
    return 0;
}

int ScriptedCapturePlatform::Stop(CaptureGraph& graph) {
    Own<ScriptedGraph>(graph);
    m_state->Log("Stop");
    return 0;
}

// Leaves no entry in the record, unlike CopyNewestFrame.
std::uint64_t ScriptedCapturePlatform::NewestFrameNumber(CaptureFrameBuffer& frameBuffer) {
    const auto& fb = Own<ScriptedFrameBuffer>(frameBuffer);
    // Without buffering a copy fails and the caller keeps an older frame: nothing is known.
    if (fb.device < 0 || !fb.buffering ||
        !m_state->devices[static_cast<std::size_t>(fb.device)].frame) {
        return 0;
    }
    // Never the 0 used for "nothing known", since the version starts at 1 and only rises. If
    // SetFrame on device 0 takes it from 1 to 2, a buffer showing device 1 reports 2 as well,
    // which costs at most a needless copy.
    return m_state->frameVersion;
}

int ScriptedCapturePlatform::CopyNewestFrame(CaptureFrameBuffer& frameBuffer, BYTE* buffer,
                                             std::size_t sizeBytes) {
    auto& fb = Own<ScriptedFrameBuffer>(frameBuffer);
    m_state->Log("CopyNewestFrame " + std::to_string(fb.number));
    if (fb.device < 0 || !fb.buffering) {
        return -1;
    }
    const Device& d = m_state->devices[static_cast<std::size_t>(fb.device)];
    // A 2 x 2 frame of 24 bits has rows padded to 8 bytes, 16 in all: a size of 16 succeeds and 15
    // fails. A smaller frame leaves the rest of the buffer untouched. A null buffer is accepted
    // only for an empty frame.
    if (!d.frame || d.frame->size() > sizeBytes || (!buffer && !d.frame->empty())) {
        return -1;
    }
    // memcpy must not be given null pointers even for zero bytes, and an empty frame may bring one
    // on either side.
    if (!d.frame->empty()) {
        std::memcpy(buffer, d.frame->data(), d.frame->size());
    }
    return 0;
}
