// SPDX-License-Identifier: GPL-2.0-or-later
// The server over the loopback, on Qt's offscreen platform: datagrams sent with liblo's own
// client arrive decoded, senders outside the allow list are refused, replies leave from the
// server's port, and a taken port is an error when the server opens.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/remote/OscPacket.h"
#include "platform/remote/OscServer.h"
#include "platform/ui/testing/UiTest.h"

namespace {

// Zero seconds and a fraction of 1 is the time tag that OSC reserves for "at once".
constexpr lo_timetag IMMEDIATELY = {0U, 1U};

// Runs the event loop in short slices until the condition holds or the time is up. The condition
// is evaluated once more at the end, so one that came true in the last slice still counts. It is
// called many times and may do work of its own, as the wait for liblo's reply does.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < end) {
        UiTestProcessEvents(5);
    }
    return done();
}

// Holds one server and the list of everything it hands over. The callback adds to that list while
// events are processed, so a test has to go through WaitFor or UiTestProcessEvents before it looks
// there.
class OscServerLoopback : public ::testing::Test {
protected:
    void SetUp() override { UiTestStartApplication(); }

    // Tests pass port 0 to let the system choose a free one and then read it from Bound(), which
    // keeps parallel runs from colliding. A failed assertion here leaves only this helper, not the
    // test that called it.
    void Open(const OscEndpoint& listen, const OscAllowList& allow) {
        std::string error;
        ASSERT_EQ(server.Open(listen, allow, error), 0) << error;
        ASSERT_EQ(server.Start([this](const OscReceived& r) { received.push_back(r); }), 0);
    }

    // A raw datagram from a socket bound to sourceAddress (127.0.0.2 is another address of
    // the machine on Linux's loopback).
    static void SendFrom(const char* sourceAddress, std::uint16_t port,
                         const std::vector<std::uint8_t>& datagram) {
        // The source port stays 0, so the system picks one; only the source address matters to the
        // allow list. The socket must be bound before sending, or the system would choose the
        // source address itself.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, sourceAddress, &source.sin_addr);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(OSC_LOOPBACK);
        target.sin_port = htons(port);
        ASSERT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0,
                           reinterpret_cast<sockaddr*>(&target), sizeof target),
                  static_cast<ssize_t>(datagram.size()));
        ::close(fd);
    }

    OscServer server;
    std::vector<OscReceived> received;
};

// Covers a full round trip: liblo to the server, then the server back to the address and port
// noted with the first datagram.
TEST_F(OscServerLoopback, MessagesFromLibloArriveDecodedAndRepliesComeFromTheServersPort) {
    Open({OSC_LOOPBACK, 0}, OscAllowList::Loopback());
    const std::string port = std::to_string(server.Bound().port);
    // Without a port given, liblo takes a free one. The client is a liblo server so that it has a
    // socket which can both send and receive.
    lo_server client = lo_server_new(nullptr, nullptr);
    ASSERT_NE(client, nullptr);
    lo_address to = lo_address_new("127.0.0.1", port.c_str());
    // Sending from the client's socket makes its port the sender's port, which the reply needs.
    // The result is the number of bytes sent: 20 for the padded address, 4 for the type string and
    // 4 for the integer make 28.
    ASSERT_EQ(lo_send_from(to, client, IMMEDIATELY, "/velmora/threshold", "i", 4321), 28);
    ASSERT_GT(lo_send_from(to, client, IMMEDIATELY, "/velmora/mode", "s", "green"), 0);
    ASSERT_TRUE(WaitFor([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0].kind, OscReceived::Kind::Messages);
    EXPECT_EQ(received[0].messages.at(0).address, "/velmora/threshold");
    EXPECT_EQ(received[0].messages.at(0).arguments.at(0).intValue, 4321);
    EXPECT_EQ(received[1].messages.at(0).arguments.at(0).text, "green");
    // Shows that the noted port is in host byte order, as liblo gives it, and is the client's own.
    EXPECT_EQ(received[0].from.port, lo_server_get_port(client));

    // The reply reaches the client's own socket: liblo's server takes it there.
    ASSERT_EQ(server.Send(received[0].from, EncodeOscMessage({"/ok", {OscArgument::Int(7)}})), 0);
    std::vector<std::string> replies;
    // A null path and a null type string match every message. liblo takes a plain C function, so
    // the lambda captures nothing and gets the list through the user data pointer. An "/ok" with
    // the single integer 7 is noted as "/ok=7".
    lo_server_add_method(
        client, nullptr, nullptr,
        [](const char* path, const char*, lo_arg** argv, int argc, lo_message, void* data) {
            static_cast<std::vector<std::string>*>(data)->push_back(
                std::string(path) + (argc == 1 ? "=" + std::to_string(argv[0]->i) : ""));
            return 0;
        },
        &replies);
    // The client has no thread of its own, so each round of the wait also polls its socket once
    // without blocking.
    ASSERT_TRUE(WaitFor([&] {
        lo_server_recv_noblock(client, 0);
        return !replies.empty();
    }));
    EXPECT_EQ(replies, std::vector<std::string>{"/ok=7"});
    lo_address_free(to);
    lo_server_free(client);
}

// The datagrams are told apart by their place in the list, so the order of sending matters: a
// refused sender, an allowed one, then an allowed sender with a packet of three bytes, which is
// not a multiple of four.
TEST_F(OscServerLoopback, SendersOutsideTheAllowListAndBrokenDatagramsAreMarked) {
    OscAllowList allow;
    std::string error;
    ASSERT_EQ(allow.Parse("127.0.0.1/32", error), 0);
    Open({0, 0}, allow);  // every interface
    const std::vector<std::uint8_t> message = EncodeOscMessage({"/velmora/run", {}});
    SendFrom("127.0.0.2", server.Bound().port, message);
    SendFrom("127.0.0.1", server.Bound().port, message);
    SendFrom("127.0.0.1", server.Bound().port, {'/', 'x', 0});
    ASSERT_TRUE(WaitFor([&] { return received.size() == 3; }));
    EXPECT_EQ(received[0].kind, OscReceived::Kind::Refused);
    EXPECT_EQ(received[0].from.address, 0x7F000002u);
    EXPECT_TRUE(received[0].messages.empty()) << "a refused datagram is not even decoded";
    EXPECT_EQ(received[1].kind, OscReceived::Kind::Messages);
    EXPECT_EQ(received[2].kind, OscReceived::Kind::Malformed);
}

// The second server is given the port the first one actually got. It must stay closed after the
// failure, and the message must name both the address and the reason.
TEST_F(OscServerLoopback, ATakenPortIsAnErrorAtOpen) {
    Open({OSC_LOOPBACK, 0}, OscAllowList::Loopback());
    OscServer second;
    std::string error;
    EXPECT_EQ(second.Open(server.Bound(), OscAllowList::Loopback(), error), -1);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_NE(error.find("cannot listen for OSC on 127.0.0.1:"), std::string::npos) << error;
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

// A flood is taken a few hundred datagrams at each wake of the event loop, and every one
// arrives, in order.
TEST_F(OscServerLoopback, AFloodArrivesWholeAndInOrder) {
    Open({OSC_LOOPBACK, 0}, OscAllowList::Loopback());
    // More than three full wakes' worth with a remainder, so the server has to come back for
    // datagrams left waiting after a full batch.
    constexpr int COUNT = 3 * OscServer::DATAGRAMS_PER_WAKE + 17;
    const std::string port = std::to_string(server.Bound().port);
    lo_address to = lo_address_new("127.0.0.1", port.c_str());
    for (int i = 0; i < COUNT; ++i) {
        lo_send(to, "/n", "i", i);
        if (i % 100 == 99) {
            // UDP drops datagrams silently once the receiving buffer is full, so the server gets a
            // turn after every 100 sent.
            UiTestProcessEvents(0);  // the socket's buffer holds only so many
        }
    }
    lo_address_free(to);
    // Fatal on a mismatch, because the loop below reads COUNT entries.
    ASSERT_TRUE(WaitFor([&] { return received.size() == COUNT; })) << received.size();
    for (int i = 0; i < COUNT; ++i) {
        // Datagram i carries the number i, so a lost, doubled or swapped one shows at the first
        // place where the two differ.
        ASSERT_EQ(received[i].messages.at(0).arguments.at(0).intValue, i);
    }
}

}  // namespace
