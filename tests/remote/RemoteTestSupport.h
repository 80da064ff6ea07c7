// SPDX-License-Identifier: GPL-2.0-or-later
// What the remote control's tests share: a capture dialog on the scripted camera with a remote
// bound to a free loopback port, liblo's client to send with, and a "control surface": a UDP
// socket of the test's own that sends and takes replies and feedback.
#pragma once

#include <lo/lo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "platform/remote/OscMessage.h"
#include "remote/RemoteControl.h"

// A message built with liblo's client API: Msg("/velmora/mode").s("green").
class Msg {
public:
    explicit Msg(std::string path) : m_path(std::move(path)), m_message(lo_message_new()) {}
    Msg(const Msg& other) : m_path(other.m_path), m_message(lo_message_clone(other.m_message)) {}
    Msg& operator=(const Msg&) = delete;
    ~Msg() { lo_message_free(m_message); }
    Msg& i(int v) { return lo_message_add_int32(m_message, v), *this; }
    Msg& f(float v) { return lo_message_add_float(m_message, v), *this; }
    Msg& s(const char* v) { return lo_message_add_string(m_message, v), *this; }
    const std::string& Path() const { return m_path; }
    lo_message Get() const { return m_message; }
    std::string Describe() const;

private:
    std::string m_path;
    lo_message m_message;
};

// What the dialog's controls show.
struct Controls {
    std::string box;
    int threshold = 0;
    int mode = 0;  // 1 blue, 2 green, 3 translucent, 0 none
    bool running = false;
    bool operator==(const Controls&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Controls& c);
Controls ReadControls(TestCaptureDlg& dlg);

class RemoteTest : public AppTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Binds a remote with the settings (listen port 0 chosen freely; feedback, when asked, to
    // the surface) and hands it to the next dialog.
    void MakeRemote(RemoteSettings settings = {}, bool feedbackToSurface = false);

    // With liblo's client, to the remote's port.
    void Send(const Msg& message);
    // From the surface socket (datagram bytes as given).
    void SendRaw(const std::vector<std::uint8_t>& datagram);
    // Asks for the state from the surface and waits for its reply: everything sent before it
    // has been taken by then. The reply's messages.
    std::vector<OscMessage> Sync();
    // The next datagram the surface receives within timeoutMs, decoded; false when none.
    bool Receive(std::vector<OscMessage>& messages, int timeoutMs = 2000,
                 bool* wasBundle = nullptr);

    CRemoteControl* remote = nullptr;  // owned by the dialog once it took it
    std::unique_ptr<CRemoteControl> pending;
    lo_address to = nullptr;
    std::uint16_t remotePort = 0;
    int surface = -1;
    std::uint16_t surfacePort = 0;
};
