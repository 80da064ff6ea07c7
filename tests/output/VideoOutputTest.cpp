// SPDX-License-Identifier: GPL-2.0-or-later
// CVideoOutput's files and its end: the part file is always one it created itself, whatever
// stands in the names' places; bad places and a file named twice are refused at opening; and
// outputs that never finish cost one deadline between them; a live output's queue is shorter
// for large frames.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "OutputTestSupport.h"
#include "imaging/Dib.h"
#include "output/VideoOutput.h"

namespace fs = std::filesystem;

namespace {

// Odd-sized, so that no encoder's block size hides a wrong stride.
constexpr int WIDTH = 33;
constexpr int HEIGHT = 19;
constexpr int FRAMES = 3;

class VideoOutputFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/velmora-output-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder = name;
        frame.Create(WIDTH, HEIGHT);
        std::memset(frame.GetBits(), 0x5a, DibStrideBytes(WIDTH) * HEIGHT);
    }
    void TearDown() override { fs::remove_all(folder); }

    int Open(CVideoOutput& output, const std::vector<OutputRequest>& requests,
             CVideoOutput::Pacing pacing, std::string& error) {
        return output.Open(requests, WIDTH, HEIGHT, 25, 1, pacing, error);
    }
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder;
    CDib frame;
};

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A listening-free socket bound at path: a socket file in the name's place.
int BindSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(VideoOutputFiles, PartIsCreatedNewAndWhatHoldsItsNameIsLeftAlone) {
    enum class Planted { Nothing, LinkAtPart, FifoAtPart, OldPart, LinkAtName };
    struct Case {
        const char* what;
        Planted planted;
        const char* name;
    };
    const Case cases[] = {
        {"nothing, a name that is not UTF-8", Planted::Nothing, "a\xff.webm"},
        {"a link at the part's name", Planted::LinkAtPart, "show.webm"},
        {"a FIFO at the part's name", Planted::FifoAtPart, "show.webm"},
        {"an old part", Planted::OldPart, "show.mkv"},
        {"a link at the name", Planted::LinkAtName, "show.avi"},
    };
    const mode_t oldMask = ::umask(027);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = folder / c.name;
        const fs::path part = folder / (std::string(c.name) + ".part");
        const fs::path victim = folder / "victim";
        Write(victim, "precious");
        switch (c.planted) {
            case Planted::Nothing:
                break;
            case Planted::LinkAtPart:
                fs::create_symlink(victim, part);
                break;
            case Planted::FifoAtPart:
                ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
                break;
            case Planted::OldPart:
                Write(part, "old part");
                break;
            case Planted::LinkAtName:
                fs::create_symlink(victim, file);
                break;
        }
        const bool partTaken = c.planted != Planted::Nothing && c.planted != Planted::LinkAtName;
        const fs::path written = partTaken ? folder / (std::string(c.name) + ".1.part") : part;
        {
            CVideoOutput output;
            std::string error;
            ASSERT_EQ(Open(output, {{OutputRequest::Kind::Record, file.string()}},
                           CVideoOutput::Pacing::Offline, error),
                      0)
                << error;
            struct stat st {};
            ASSERT_EQ(::lstat(written.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0640u) << "mode 0666 less the umask";
            for (int n = 0; n < FRAMES; ++n) {
                output.Push(frame, n * 40'000'000LL, 40'000'000LL);
            }
            EXPECT_EQ(output.Finish(nullptr, nullptr, "velmora"), 0);
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(written)));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(DecodeFrames(file).size(), std::size_t(FRAMES));
        EXPECT_EQ(Contents(victim), "precious");
        if (c.planted == Planted::LinkAtPart) {
            EXPECT_EQ(fs::read_symlink(part), victim);
        } else if (c.planted == Planted::FifoAtPart) {
            EXPECT_TRUE(fs::is_fifo(part));
        } else if (c.planted == Planted::OldPart) {
            EXPECT_EQ(Contents(part), "old part");
        }
        for (const std::string& name : Listing()) {
            fs::remove(folder / name);
        }
    }
    ::umask(oldMask);
}

TEST_F(VideoOutputFiles, OddPlacesAndAFileNamedTwiceAreRefusedLeavingNothing) {
    fs::create_directories(folder / "d");
    fs::create_directory_symlink(folder / "d", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "fifo.webm").c_str(), 0600), 0);
    fs::create_directory(folder / "folder.webm");
    const int socket = BindSocket(folder / "socket.webm");
    ASSERT_GE(socket, 0);
    const std::string f = folder.string();
    struct Case {
        std::vector<std::string> files;
        const char* named;  // what the reason says
    };
    const Case cases[] = {
        {{f + "/fifo.webm"}, "a FIFO"},
        {{f + "/folder.webm"}, "a folder"},
        {{f + "/socket.webm"}, "a socket"},
        {{f + "/s.webm", f + "/./s.webm"}, "named twice"},
        {{f + "/d/s.mkv", f + "/link/s.mkv"}, "named twice"},
    };
    const std::vector<std::string> before = Listing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.back());
        std::vector<OutputRequest> requests;
        for (const std::string& file : c.files) {
            requests.push_back({OutputRequest::Kind::Record, file});
        }
        CVideoOutput output;
        std::string error;
        EXPECT_EQ(Open(output, requests, CVideoOutput::Pacing::Offline, error), -1);
        EXPECT_EQ(error.rfind(c.files.back() + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_EQ(Listing(), before);
        EXPECT_TRUE(fs::is_empty(folder / "d"));
    }
    ::close(socket);
}

TEST_F(VideoOutputFiles, OutputsThatNeverFinishShareOneDeadline) {
    // Each sink keeps to the clock: the second frame, stamped ten minutes on, holds the end of
    // the stream behind it for all that time.
    constexpr int OUTPUTS = 3;
    constexpr int DEADLINE_MS = 1000;
    std::vector<OutputRequest> requests(OUTPUTS, {OutputRequest::Kind::Sink, "fakesink sync=true"});
    CVideoOutput output;
    std::string error;
    ASSERT_EQ(Open(output, requests, CVideoOutput::Pacing::Live, error), 0) << error;
    output.Push(frame, 0, 40'000'000LL);
    output.Push(frame, 600'000'000'000LL, 40'000'000LL);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(output.Finish(nullptr, nullptr, "velmora", DEADLINE_MS), -1);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, DEADLINE_MS * 0.9);
    EXPECT_LT(ms, DEADLINE_MS * 1.8) << "one deadline for all, not one per output";
}

}  // namespace

// A live output holds a queue of frames behind a sink that is busy with one: eight frames of a
// small picture, four of a large one (each 3.7 MB at 1280x960), the rest are dropped and
// counted. The large frame is odd-sized, as a row padding would show.
TEST(LiveOutputQueue, LargeFramesHoldAShorterQueue) {
    struct Case {
        int width;
        int height;
        int queueFrames;
    };
    for (const Case& c : {Case{WIDTH, HEIGHT, 8}, Case{321, 240, 4}, Case{1281, 961, 4}}) {
        SCOPED_TRACE(c.width);
        CDib image;
        image.Create(c.width, c.height);
        CVideoOutput output;
        std::string error;
        ASSERT_EQ(
            output.Open({{OutputRequest::Kind::Sink, "identity sleep-time=100000 ! fakesink"}},
                        c.width, c.height, 25, 1, CVideoOutput::Pacing::Live, error),
            0)
            << error;
        constexpr int PUSHED = 20;
        for (int i = 0; i < PUSHED; ++i) {
            output.PushLive(image, 40'000'000LL);
        }
        // The sink holds one frame, and its streaming thread may have taken a second.
        EXPECT_LE(output.DroppedFrames(), PUSHED - c.queueFrames);
        EXPECT_GE(output.DroppedFrames(), PUSHED - c.queueFrames - 2);
    }
}

// A live VP8 recording runs no more encoder threads than the processors the program may use
// (at most four): its threads spin while they wait for each other, and four on two processors
// drop most frames of a 1280x960 show. The test narrows its own thread's processors and puts
// them back.
TEST(LiveEncoders, Vp8TakesNoMoreThreadsThanTheProcessorsAllowed) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    struct Restore {
        cpu_set_t set;
        ~Restore() { sched_setaffinity(0, sizeof(set), &set); }
    } restore{all};
    const int available = CPU_COUNT(&all);
    for (const int processors : {1, 2, 3, available}) {
        if (processors > available) {
            continue;
        }
        SCOPED_TRACE(processors);
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &narrowed);
                ++taken;
            }
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof(narrowed), &narrowed), 0);
        std::string error;
        const std::string live =
            CVideoOutput::RecordDescription("show.webm", 30, 1, false, error, 1281, 961);
        const std::string expected = " threads=" + std::to_string(std::min(processors, 4)) + " ";
        EXPECT_NE(live.find(expected), std::string::npos) << live;
        EXPECT_EQ(CVideoOutput::RecordDescription("show.webm", 30, 1, false, error, 320, 240)
                      .find("threads="),
                  std::string::npos);
    }
}
