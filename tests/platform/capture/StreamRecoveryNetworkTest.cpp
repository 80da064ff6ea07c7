// SPDX-License-Identifier: GPL-2.0-or-later
// A network stream that fails is opened again after a growing pause. A binary of its own: the
// HTTP source's libraries leave blocks behind at exit that the leak check cannot tell apart
// from the program's (see tests/platform/capture/CMakeLists.txt).
#include "platform/capture/GstCapturePlatform.h"

#include <arpa/inet.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GstTestSupport.h"
#include "platform/capture/GstReconnector.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class StreamRecoveryTest : public StartedPlatformTest {};

// A camera on the network: an MJPEG stream over HTTP on a local port. The first connection
// gets half a second of frames, and then the stream ends; connections while it lasts are
// refused (the client may open a spare one). Of the connections after its end, the first
// refusals are refused (503) and the one after them gets frames without end. The end of the
// first stream and the time of each later connection are noted. A server whose every stream
// ends instead answers each connection with the half second of frames, and notes the end of
// each stream and the time of each connection after it, in turn.
class MjpegServer {
public:
    enum class Streams { FirstEnds, EveryOneEnds };

    MjpegServer(int refusals, std::vector<std::string> frames, Streams streams = Streams::FirstEnds)
        : m_refusals(refusals), m_frames(std::move(frames)), m_streams(streams) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(m_listener, 8) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no local listener";
            return;
        }
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { Accept(); });
    }
    ~MjpegServer() {
        m_stop = true;
        if (m_acceptor.joinable()) {
            m_acceptor.join();
        }
        for (std::thread& t : m_replies) {
            t.join();
        }
        close(m_listener);
    }

    std::string Uri() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/stream.mjpg";
    }
    // The end of the first stream, then each connection after it.
    std::vector<Clock::time_point> Times() {
        std::lock_guard lock(m_mutex);
        return m_times;
    }

private:
    enum class Answer { Frames, Refuse, FramesForever };

    void Accept() {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int client = accept(m_listener, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            Answer answer = Answer::Refuse;
            {
                std::lock_guard lock(m_mutex);
                if (m_streams == Streams::EveryOneEnds) {
                    if (!m_streaming) {
                        m_streaming = true;
                        answer = Answer::Frames;
                        if (m_firstTaken) {
                            m_times.push_back(Clock::now());
                        }
                        m_firstTaken = true;
                    }
                } else if (!m_firstTaken) {
                    m_firstTaken = true;
                    answer = Answer::Frames;
                } else if (!m_times.empty()) {
                    m_times.push_back(Clock::now());
                    answer = static_cast<int>(m_times.size()) - 1 > m_refusals
                                 ? Answer::FramesForever
                                 : Answer::Refuse;
                }
            }
            m_replies.emplace_back([this, client, answer] { Reply(client, answer); });
        }
    }
    void Reply(int client, Answer answer) {
        ReadRequest(client);
        if (answer == Answer::Refuse) {
            Send(client, "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
        } else {
            Send(client,
                 "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame"
                 "\r\n\r\n");
            for (std::size_t i = 0;
                 !m_stop && (answer == Answer::FramesForever || i < m_frames.size()); ++i) {
                const std::string& jpeg = m_frames[i % m_frames.size()];
                if (!Send(client, "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                      std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n")) {
                    break;
                }
                std::this_thread::sleep_for(milliseconds(50));
            }
        }
        close(client);
        if (answer == Answer::Frames) {
            std::lock_guard lock(m_mutex);
            m_times.push_back(Clock::now());
            m_streaming = false;
        }
    }
    static void ReadRequest(int client) {
        std::string request;
        char chunk[512];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) {
                return;
            }
            const ssize_t got = recv(client, chunk, sizeof chunk, 0);
            if (got <= 0) {
                return;
            }
            request.append(chunk, static_cast<std::size_t>(got));
        }
    }
    static bool Send(int client, const std::string& data) {
        return send(client, data.data(), data.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(data.size());
    }

    const int m_refusals;
    const std::vector<std::string> m_frames;
    const Streams m_streams;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_replies;  // added by the acceptor only
    std::mutex m_mutex;
    bool m_firstTaken = false;
    bool m_streaming = false;  // a stream of an EveryOneEnds server is under way
    std::vector<Clock::time_point> m_times;
};

TEST_F(StreamRecoveryTest, FailedNetworkStreamIsRetriedWithAGrowingPause) {
    const std::vector<std::string> frames = Render(
        "videotestsrc num-buffers=10 pattern=ball ! video/x-raw,width=64,height=48 ! "
        "jpegenc ! appsink name=out sync=false");
    ASSERT_EQ(frames.size(), 10U);
    MjpegServer server(2, frames);
    platform.SetSources(false, {server.Uri()});
    OpenedSource o = OpenFirstDevice(platform);
    ASSERT_EQ(o.formatResult, 0);
    ASSERT_EQ(o.format.biWidth, 64);
    std::vector<BYTE> frozen = o.Store();
    ASSERT_TRUE(WaitForFrame(platform, o, frozen));
    // The end, two refused retries and the one that is answered.
    ASSERT_TRUE(PumpUntil([&] { return server.Times().size() >= 4; }, std::chrono::seconds(12)));
    const std::vector<Clock::time_point> at = server.Times();
    const milliseconds pauses[] = {milliseconds(1000), milliseconds(2000), milliseconds(4000)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(at[i + 1] - at[i], pauses[i] - milliseconds(50));
        EXPECT_LT(at[i + 1] - at[i], pauses[i] + milliseconds(600));
    }
    // Frames flow again, in the format read at open.
    std::vector<BYTE> again = o.Store();
    EXPECT_TRUE(PumpUntil([&] {
        return platform.CopyNewestFrame(*o.frameBuffer, again.data(), again.size()) == 0 &&
               again != frozen;
    }));
    EXPECT_EQ(platform.Stop(*o.graph), 0);
}

// A short clip on a server ends each time it is fetched: each ending is a failure like any
// other, so the pauses before the next fetch grow (1 s, then 2 s) instead of starting over
// from 1 s with the frames of every fetch.
TEST_F(StreamRecoveryTest, StreamThatEndsAfterEachFetchIsFetchedWithAGrowingPause) {
    const std::vector<std::string> frames = Render(
        "videotestsrc num-buffers=10 pattern=ball ! video/x-raw,width=64,height=48 ! "
        "jpegenc ! appsink name=out sync=false");
    ASSERT_EQ(frames.size(), 10U);
    MjpegServer server(0, frames, MjpegServer::Streams::EveryOneEnds);
    platform.SetSources(false, {server.Uri()});
    OpenedSource o = OpenFirstDevice(platform);
    ASSERT_EQ(o.formatResult, 0);
    // End, fetch, end, fetch: the two pauses after the first two endings.
    ASSERT_TRUE(PumpUntil([&] { return server.Times().size() >= 4; }, std::chrono::seconds(10)));
    const std::vector<Clock::time_point> at = server.Times();
    const milliseconds pauses[] = {milliseconds(1000), milliseconds(2000)};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(at[2 * i + 1] - at[2 * i], pauses[i] - milliseconds(50));
        EXPECT_LT(at[2 * i + 1] - at[2 * i], pauses[i] + milliseconds(600));
    }
    EXPECT_EQ(platform.Stop(*o.graph), 0);
}

}  // namespace
