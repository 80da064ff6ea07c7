// SPDX-License-Identifier: GPL-2.0-or-later
// Measures how long a frame takes from leaving its source to its picture reaching the screen.
//
// The tool is the source: it writes 640 x 480 BGR frames to Velmora's standard input at 30
// frames a second (Velmora reads them with "fdsrc fd=0 ... ! rawvideoparse ..."), each frame
// stamped with its number in a grid of black and white cells, and notes the monotonic time
// each write ends. On the X display it reads the picture back from the screen every quarter
// millisecond or so (the rows through the cell centres only): the live picture paints a white
// cell as the blue silhouette (the background is black at start), so the number can be read
// from the cell centres. The latency of a frame is the time its number is first seen less the
// time it was written.
//
// Grid: 5 x 5 cells of 128 x 96 source pixels (64 x 48 picture pixels). The top row is always
// white and marks the picture; the 20 cells below hold the frame number, most significant
// first, row by row.
//
// With --format yuy2 the frames are YUY2 (luma 16 or 235, chroma 128), as most webcams send
// them, instead of BGR.
//
// Usage: velmora_latency_bench [--velmora PATH] [--seconds S] [--warm-up S] [--format bgr|yuy2]
//        [--size WxH]
// (--size is handed to Velmora: its working picture, shown scaled into the 320 x 240 frame)
// Needs DISPLAY (an X server such as Xvfb). Prints the median, the 95th percentile and the
// count, and exits 1 when the median is above 20 ms or too few frames were seen.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr int FRAMES_PER_SECOND = 30;
constexpr int CELLS = 5;
constexpr int CELL_WIDTH = WIDTH / CELLS;    // source pixels
constexpr int CELL_HEIGHT = HEIGHT / CELLS;  // source pixels
constexpr int PICTURE_WIDTH = 320;
constexpr int PICTURE_HEIGHT = 240;
constexpr int NUMBER_BITS = CELLS * (CELLS - 1);
constexpr double TARGET_MEDIAN_MS = 20.0;

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

bool CellIsWhite(std::uint32_t number, int column, int row) {
    if (row == 0) {
        return true;
    }
    const int bit = (row - 1) * CELLS + column;
    return ((number >> (NUMBER_BITS - 1 - bit)) & 1U) != 0;
}

// The source's pixel format: BGR, or YUY2 when set.
bool g_yuy2 = false;

std::size_t FrameBytes() {
    return (g_yuy2 ? 2 : 3) * static_cast<std::size_t>(WIDTH) * HEIGHT;
}

void DrawFrame(std::uint32_t number, std::vector<unsigned char>& frame) {
    if (g_yuy2) {
        // Two pixels a macropixel: Y0 U Y1 V; cells are an even number of pixels wide.
        const std::size_t rowBytes = 2 * static_cast<std::size_t>(WIDTH);
        for (int y = 0; y < HEIGHT; ++y) {
            unsigned char* row = frame.data() + static_cast<std::size_t>(y) * rowBytes;
            for (int x = 0; x < WIDTH; x += 2) {
                const bool white = CellIsWhite(number, x / CELL_WIDTH, y / CELL_HEIGHT);
                unsigned char* p = row + 2 * static_cast<std::size_t>(x);
                p[0] = p[2] = white ? 235 : 16;
                p[1] = p[3] = 128;
            }
        }
        return;
    }
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(WIDTH);
    for (int y = 0; y < HEIGHT; ++y) {
        unsigned char* row = frame.data() + static_cast<std::size_t>(y) * rowBytes;
        for (int column = 0; column < CELLS; ++column) {
            const bool white = CellIsWhite(number, column, y / CELL_HEIGHT);
            std::memset(row + 3 * static_cast<std::size_t>(column * CELL_WIDTH), white ? 255 : 0,
                        3 * static_cast<std::size_t>(CELL_WIDTH));
        }
    }
}

bool WriteAll(int fd, const unsigned char* p, std::size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::write(fd, p, bytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

// The writing side: frame n is written at start + n / 30 s, its time noted just before.
class FrameWriter {
public:
    explicit FrameWriter(int fd) : m_fd(fd), m_thread([this] { Run(); }) {}
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;
    ~FrameWriter() {
        m_stop = true;
        m_thread.join();
    }
    // The time frame number was written, or a negative value when it was not (yet).
    double WrittenAt(std::uint32_t number) {
        std::lock_guard lock(m_mutex);
        return number < m_writtenMs.size() ? m_writtenMs[number] : -1.0;
    }
    bool Failed() const { return m_failed; }

private:
    void Run() {
        std::vector<unsigned char> frame(FrameBytes());
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (std::uint32_t n = 0; !m_stop; ++n) {
            DrawFrame(n, frame);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            // A frame has left the source once all of it is handed over, as a camera hands
            // over a whole buffer; the pipe holds a whole frame, so the write does not wait
            // for the reader unless Velmora has fallen a frame behind.
            if (!WriteAll(m_fd, frame.data(), frame.size())) {
                m_failed = true;
                return;
            }
            {
                std::lock_guard lock(m_mutex);
                m_writtenMs.push_back(NowMs());
            }
            // A write that had to wait (Velmora still starting) moves the rhythm on: frames
            // never pile up in the pipe, as a live source's frames would not.
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            next.tv_nsec += 1'000'000'000L / FRAMES_PER_SECOND;
            if (next.tv_nsec >= 1'000'000'000L) {
                next.tv_nsec -= 1'000'000'000L;
                ++next.tv_sec;
            }
            if (now.tv_sec > next.tv_sec ||
                (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec)) {
                next = now;
            }
        }
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::mutex m_mutex;
    std::vector<double> m_writtenMs;
    std::thread m_thread;
};

// The reading side: the root window's pixels, 32 bits a pixel, blue byte first.
class ScreenReader {
public:
    ScreenReader() : m_connection(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(m_connection) == 0) {
            m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        }
    }
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;
    ~ScreenReader() { xcb_disconnect(m_connection); }

    bool Connected() const { return m_screen != nullptr; }
    int Width() const { return m_screen->width_in_pixels; }
    int Height() const { return m_screen->height_in_pixels; }

    // Reads the listed rows of the rectangle left, top, width wide into rows (4 bytes a pixel,
    // one row after another), asking for all of them before waiting for the first answer, so
    // that a poll costs one round trip and little copying; false on failure.
    bool ReadRows(int left, int top, int width, const std::vector<int>& rowOffsets,
                  std::vector<unsigned char>& rows) {
        std::vector<xcb_get_image_cookie_t> cookies;
        for (int offset : rowOffsets) {
            cookies.push_back(xcb_get_image(
                m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_screen->root, static_cast<int16_t>(left),
                static_cast<int16_t>(top + offset), static_cast<uint16_t>(width), 1, ~0U));
        }
        rows.clear();
        bool whole = true;
        for (xcb_get_image_cookie_t cookie : cookies) {
            xcb_get_image_reply_t* reply = xcb_get_image_reply(m_connection, cookie, nullptr);
            if (reply == nullptr) {
                whole = false;
                continue;
            }
            const int bytes = xcb_get_image_data_length(reply);
            if (bytes == 4 * width && reply->depth >= 24) {
                const std::uint8_t* data = xcb_get_image_data(reply);
                rows.insert(rows.end(), data, data + bytes);
            } else {
                whole = false;
            }
            std::free(reply);
        }
        return whole;
    }

    // Reads the rectangle into pixels (width x height, 4 bytes each); false on failure.
    bool Read(int x, int y, int width, int height, std::vector<unsigned char>& pixels) {
        xcb_get_image_cookie_t cookie =
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_screen->root,
                          static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0U);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(m_connection, cookie, nullptr);
        if (reply == nullptr) {
            return false;
        }
        const int bytes = xcb_get_image_data_length(reply);
        const bool whole = bytes == 4 * width * height && reply->depth >= 24;
        if (whole) {
            const std::uint8_t* data = xcb_get_image_data(reply);
            pixels.assign(data, data + bytes);
        }
        std::free(reply);
        return whole;
    }

private:
    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen = nullptr;
};

// A painted cell: the blue silhouette over black (blue well above red and green).
bool IsPainted(const unsigned char* bgrx) {
    return bgrx[0] > 60 && bgrx[0] > bgrx[2] + 20;
}

// The picture's top-left corner on screen: the top-left pixel of the painted marker row whose
// run of painted pixels is a picture wide.
bool FindPicture(const std::vector<unsigned char>& screen, int width, int height, int& left,
                 int& top) {
    for (int y = 0; y < height; ++y) {
        int run = 0;
        for (int x = 0; x < width; ++x) {
            run = IsPainted(&screen[4 * (static_cast<std::size_t>(y) * width + x)]) ? run + 1 : 0;
            if (run >= PICTURE_WIDTH - 2) {
                left = x - run + 1;
                top = y;
                return true;
            }
        }
    }
    return false;
}

// The picture rows through the cell centres, top first.
std::vector<int> CentreRows() {
    std::vector<int> rows;
    for (int row = 0; row < CELLS; ++row) {
        rows.push_back(row * (PICTURE_HEIGHT / CELLS) + PICTURE_HEIGHT / CELLS / 2);
    }
    return rows;
}

// Reads the number from the picture rows through the cell centres (one picture-wide row of
// 4-byte pixels for each row of cells); false when the marker row is not all painted.
bool ReadNumber(const std::vector<unsigned char>& centreRows, std::uint32_t& number) {
    const int cellWidth = PICTURE_WIDTH / CELLS;
    number = 0;
    for (int row = 0; row < CELLS; ++row) {
        for (int column = 0; column < CELLS; ++column) {
            const int x = column * cellWidth + cellWidth / 2;
            const bool painted =
                IsPainted(&centreRows[4 * (static_cast<std::size_t>(row) * PICTURE_WIDTH + x)]);
            if (row == 0) {
                if (!painted) {
                    return false;
                }
            } else {
                number = number << 1 | (painted ? 1U : 0U);
            }
        }
    }
    return true;
}

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[at];
}

}  // namespace

int main(int argc, char** argv) {
    std::string velmora = "build/velmora";
    double seconds = 20;
    double warmUp = 3;
    std::string size = "320x240";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--velmora") {
            velmora = argv[i + 1];
        } else if (option == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else if (option == "--warm-up") {
            warmUp = std::atof(argv[i + 1]);
        } else if (option == "--size") {
            size = argv[i + 1];
        } else if (option == "--format" && (std::strcmp(argv[i + 1], "bgr") == 0 ||
                                            std::strcmp(argv[i + 1], "yuy2") == 0)) {
            g_yuy2 = std::strcmp(argv[i + 1], "yuy2") == 0;
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    ScreenReader screen;
    if (!screen.Connected()) {
        std::fprintf(stderr, "no X display (DISPLAY)\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return 2;
    }
    // Each frame is stamped with the pipeline's time as it arrives (do-timestamp), as a live
    // camera stamps its frames, so nothing downstream holds it back to a clock.
    const std::string source =
        "fdsrc fd=0 do-timestamp=true blocksize=" + std::to_string(FrameBytes()) +
        " ! rawvideoparse format=" + (g_yuy2 ? "yuy2" : "bgr") + " width=" + std::to_string(WIDTH) +
        " height=" + std::to_string(HEIGHT) + " framerate=" + std::to_string(FRAMES_PER_SECOND) +
        "/1";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[0], 0);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::execl(velmora.c_str(), velmora.c_str(), "--yes", "--source", source.c_str(), "--size",
                size.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[0]);
    // Room for a whole frame in the pipe (the default holds 64 KiB).
    if (::fcntl(pipeFds[1], F_SETPIPE_SZ, static_cast<int>(FrameBytes())) < 0) {
        std::perror("F_SETPIPE_SZ");
        return 2;
    }

    std::vector<double> latenciesMs;
    bool found = false;
    {
        FrameWriter writer(pipeFds[1]);
        std::vector<unsigned char> pixels;
        int left = 0, top = 0;
        const double startMs = NowMs();
        const double endMs = startMs + 1e3 * (warmUp + seconds);
        std::int64_t lastSeen = -1;
        const std::vector<int> centreRows = CentreRows();
        while (NowMs() < endMs && !writer.Failed()) {
            if (!found) {
                if (screen.Read(0, 0, screen.Width(), screen.Height(), pixels)) {
                    found = FindPicture(pixels, screen.Width(), screen.Height(), left, top);
                }
                ::usleep(20'000);
                continue;
            }
            if (!screen.ReadRows(left, top, PICTURE_WIDTH, centreRows, pixels)) {
                break;
            }
            const double seenMs = NowMs();
            std::uint32_t number = 0;
            // Numbers only grow: a smaller one comes from rows read across a repaint (the
            // upper cells, which hold the high bits, still of the frame before).
            if (ReadNumber(pixels, number) && number > lastSeen) {
                lastSeen = number;
                const double writtenMs = writer.WrittenAt(number);
                if (writtenMs >= 0 && seenMs - startMs > 1e3 * warmUp) {
                    latenciesMs.push_back(seenMs - writtenMs);
                }
            }
            ::usleep(200);
        }
        ::close(pipeFds[1]);
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);

    if (!found) {
        std::fprintf(stderr, "the picture was never found on screen\n");
        return 1;
    }
    const double expected = seconds * FRAMES_PER_SECOND;
    std::printf("frames seen %zu of about %.0f written\n", latenciesMs.size(), expected);
    if (latenciesMs.size() < expected / 2) {
        std::printf("too few frames seen\n");
        return 1;
    }
    const double median = Percentile(latenciesMs, 0.5);
    std::printf(
        "latency source -> screen: median %.1f ms, p95 %.1f ms, min %.1f ms, max %.1f ms "
        "(target median <= %.0f ms)%s\n",
        median, Percentile(latenciesMs, 0.95), Percentile(latenciesMs, 0.0),
        Percentile(latenciesMs, 1.0), TARGET_MEDIAN_MS,
        median <= TARGET_MEDIAN_MS ? "" : "  MISSED");
    return median <= TARGET_MEDIAN_MS ? 0 : 1;
}
