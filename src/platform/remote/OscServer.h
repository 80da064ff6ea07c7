// SPDX-License-Identifier: GPL-2.0-or-later
// OscServer: the remote control's UDP socket. It binds an IPv4 address and port at once (so a
// taken port is found at start), and once started hands each datagram the event loop finds
// to its receiver: decoded into messages, or marked malformed, or refused when the sender is
// not on the allow list. Replies and feedback leave from the same socket, so they come from
// the port the control surface sends to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/remote/OscEndpoint.h"
#include "platform/remote/OscMessage.h"
#include "platform/ui/EventSources.h"

struct OscReceived {
    enum class Kind { Messages, Malformed, Refused };
    Kind kind = Kind::Messages;
    OscEndpoint from;
    std::vector<OscMessage> messages;  // Messages only; in the datagram's order
};

class OscServer {
public:
    OscServer() = default;
    ~OscServer();
    OscServer(const OscServer&) = delete;
    OscServer& operator=(const OscServer&) = delete;

    // Binds the socket. 0, or -1 with a message in error ("cannot listen on ...: reason").
    int Open(const OscEndpoint& listen, const OscAllowList& allow, std::string& error);
    bool IsOpen() const { return m_fd >= 0; }
    // The bound address and port (the port the system chose for port 0).
    OscEndpoint Bound() const { return m_bound; }

    // Needs the framework running: from now on each datagram goes to receiver, from the event
    // loop. At most a few hundred datagrams are taken at a time, so a flood never holds the
    // loop's timers up for long.
    int Start(std::function<void(const OscReceived&)> receiver);
    void Stop();

    // Sends one datagram; 0, or -1 when the system refuses it (it is not retried).
    int Send(const OscEndpoint& to, const std::vector<std::uint8_t>& datagram);

    static constexpr int DATAGRAMS_PER_WAKE = 64;

private:
    void Drain();

    int m_fd = -1;
    OscEndpoint m_bound;
    OscAllowList m_allow;
    std::function<void(const OscReceived&)> m_receiver;
    CReadableNotifier m_notifier;
    std::vector<std::uint8_t> m_buffer;
    OscReceived m_received;
};
