// SPDX-License-Identifier: GPL-2.0-or-later
#include "RemoteTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>

#include "platform/remote/OscPacket.h"
#include "resource.h"

// Gives path and type tags: Msg("/velmora/threshold").i(4242) reads "/velmora/threshold ,i".
std::string Msg::Describe() const {
    return m_path + " ," + std::string(lo_message_get_types(m_message));
}

// GoogleTest prints Controls through this when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Controls& c) {
    return out << "{box \"" << c.box << "\", threshold " << c.threshold << ", mode " << c.mode
               << ", running " << c.running << "}";
}

// Takes the threshold twice, as the text in the box and as the dialog's member, so a test can tell
// when they differ.
Controls ReadControls(TestCaptureDlg& dlg) {
    Controls c;
    c.box = UiTestGetText(dlg.Item(IDC_THRESHOLD));
    c.threshold = dlg.m_threshold;
    const int ids[] = {IDC_MODE_BLUE, IDC_MODE_GREEN, IDC_MODE_TRANSLUCENT};
    // Modes count from 1, so a checked green button gives 2. Going downwards lets the lowest
    // checked button win; with none checked, mode keeps its initial value.
    for (int i = 2; i >= 0; --i) {
        if (dlg.Item(ids[i])->SendMessage(BM_GETCHECK) == BST_CHECKED) {
            c.mode = i + 1;
        }
    }
    c.running = dlg.m_running != 0;
    return c;
}

void RemoteTest::SetUp() {
    AppTest::SetUp();
    surface = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(OSC_LOOPBACK);
    ASSERT_EQ(::bind(surface, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The bind above asked for port 0, so the system picked one; it has to be read back.
    socklen_t length = sizeof address;
    ::getsockname(surface, reinterpret_cast<sockaddr*>(&address), &length);
    surfacePort = ntohs(address.sin_port);
}

void RemoteTest::TearDown() {
    // Stays null in a test that never called MakeRemote().
    if (to != nullptr) {
        lo_address_free(to);
    }
    ::close(surface);
    SetPendingRemoteControl(nullptr);
    AppTest::TearDown();
}

void RemoteTest::MakeRemote(RemoteSettings settings, bool feedbackToSurface) {
    if (feedbackToSurface) {
        settings.feedback = true;
        settings.feedbackTo = {OSC_LOOPBACK, surfacePort};
    }
    // Overrides the caller's port: the system picks a free one, and Bound() tells which.
    settings.listen.port = 0;
    auto made = std::make_unique<CRemoteControl>();
    std::string error;
    ASSERT_EQ(made->Open(settings, error), 0) << error;
    // A plain pointer for the tests, taken before ownership moves away in the last line; made is
    // null after that.
    remote = made.get();
    remotePort = made->Bound().port;
    const std::string port = std::to_string(made->Bound().port);
    to = lo_address_new("127.0.0.1", port.c_str());
    SetPendingRemoteControl(std::move(made));
}

// Goes out through liblo's own socket, not through surface.
void RemoteTest::Send(const Msg& message) {
    ASSERT_GE(lo_send_message(to, message.Path().c_str(), message.Get()), 0);
}

// Sends the bytes unchecked from surface, so the remote sees surfacePort as the sender.
void RemoteTest::SendRaw(const std::vector<std::uint8_t>& datagram) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(OSC_LOOPBACK);
    target.sin_port = htons(remotePort);
    ASSERT_EQ(::sendto(surface, datagram.data(), datagram.size(), 0,
                       reinterpret_cast<sockaddr*>(&target), sizeof target),
              static_cast<ssize_t>(datagram.size()));
}

// False means either that nothing came in time, with messages left as they were, or that the
// datagram did not decode.
bool RemoteTest::Receive(std::vector<OscMessage>& messages, int timeoutMs, bool* wasBundle) {
    std::vector<std::uint8_t> buffer(65536);
    ssize_t got = -1;
    const bool arrived = WaitFor(
        [&] {
            got = ::recv(surface, buffer.data(), buffer.size(), MSG_DONTWAIT);
            // An empty datagram is taken off the socket and the wait goes on.
            return got > 0;
        },
        timeoutMs);
    if (!arrived) {
        return false;
    }
    if (wasBundle != nullptr) {
        *wasBundle = got >= 8 && std::string(reinterpret_cast<char*>(buffer.data())) == "#bundle";
    }
    messages.clear();
    return DecodeOscPacket(buffer.data(), static_cast<std::size_t>(got), messages) == 0;
}

std::vector<OscMessage> RemoteTest::Sync() {
    // Replies to requests of earlier senders are passed over.
    std::uint8_t stale[16];
    // Sixteen bytes are enough: recv() discards the rest of a longer datagram, so each call
    // removes a whole one.
    while (::recv(surface, stale, sizeof stale, MSG_DONTWAIT) >= 0) {
    }
    SendRaw(EncodeOscMessage({"/velmora/state", {}}));
    std::vector<OscMessage> reply;
    while (Receive(reply)) {
        // A reply is known by its last message, the source address.
        if (!reply.empty() && reply.back().address == "/velmora/source") {
            return reply;  // feedback bundles on the way are passed over
        }
    }
    ADD_FAILURE() << "no state reply";
    return {};
}
