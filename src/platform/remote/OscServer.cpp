// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/remote/OscServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/remote/OscPacket.h"

namespace {

// The largest UDP payload over IPv4.
constexpr std::size_t MAX_DATAGRAM_BYTES = 65507;

sockaddr_in ToSockaddr(const OscEndpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

}  // namespace

OscServer::~OscServer() {
    // The notifier watches m_fd, so it stops before the close; a closed descriptor's number can be
    // reused for another file.
    Stop();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int OscServer::Open(const OscEndpoint& listen, const OscAllowList& allow, std::string& error) {
    if (m_fd >= 0) {
        error = "the OSC server is open already";
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot make an OSC socket: ") + std::strerror(errno);
        return -1;
    }
    const sockaddr_in address = ToSockaddr(listen);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The text is built before close, which may overwrite errno.
        error =
            "cannot listen for OSC on " + FormatOscEndpoint(listen) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // With port 0 in listen, the chosen port is known only after bind. The members are set from
    // here on, so a failed Open leaves the server closed and can be tried again.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    m_bound = {ntohl(bound.sin_addr.s_addr), ntohs(bound.sin_port)};
    m_fd = fd;
    m_allow = allow;
    return 0;
}

int OscServer::Start(std::function<void(const OscReceived&)> receiver) {
    if (m_fd < 0) {
        return -1;
    }
    // Receiver and buffer are in place before the notifier can call Drain. At this size recvfrom
    // cuts no IPv4 datagram short.
    m_receiver = std::move(receiver);
    m_buffer.resize(MAX_DATAGRAM_BYTES);
    return m_notifier.Start(m_fd, [this] { Drain(); });
}

// Ends receiving only: the socket stays open and bound, so Send still works.
void OscServer::Stop() {
    m_notifier.Stop();
    m_receiver = {};
}

int OscServer::Send(const OscEndpoint& to, const std::vector<std::uint8_t>& datagram) {
    // EncodeOscMessage returns an empty vector on failure; sendto would send that as a valid empty
    // datagram.
    if (m_fd < 0 || datagram.empty()) {
        return -1;
    }
    const sockaddr_in address = ToSockaddr(to);
    const ssize_t sent = ::sendto(m_fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent == static_cast<ssize_t>(datagram.size()) ? 0 : -1;
}

void OscServer::Drain() {
    // With 100 datagrams waiting, 64 are taken and 36 stay queued in the socket. A failed read
    // uses up a pass too.
    for (int i = 0; i < DATAGRAMS_PER_WAKE && m_receiver; ++i) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t received = ::recvfrom(m_fd, m_buffer.data(), m_buffer.size(), 0,
                                            reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received < 0) {
            // Nothing left (EAGAIN), or an error report of an earlier send (a closed port of
            // a feedback target): neither is a datagram, and the next wake tries again.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
            continue;
        }
        m_received.from = {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
        m_received.messages.clear();
        // The sender is checked first, so a refused datagram is never decoded. Refused and
        // malformed ones reach the receiver with no messages.
        if (!m_allow.Allows(m_received.from.address)) {
            m_received.kind = OscReceived::Kind::Refused;
        } else if (DecodeOscPacket(m_buffer.data(), static_cast<std::size_t>(received),
                                   m_received.messages) != 0) {
            m_received.kind = OscReceived::Kind::Malformed;
        } else {
            m_received.kind = OscReceived::Kind::Messages;
        }
        // The receiver may stop the server (a quit message): it is taken anew each time.
        const std::function<void(const OscReceived&)> receiver = m_receiver;
        receiver(m_received);
    }
}
