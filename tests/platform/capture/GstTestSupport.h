// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for tests that run real GStreamer pipelines through the capture platform.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/GstCapturePlatform.h"

// Runs the default main context (where the bus watch lives) until done() or the timeout.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

inline void PumpFor(std::chrono::milliseconds duration) {
    PumpUntil([] { return false; }, duration);
}

// One source opened the way CVideoCapture opens a device, on a platform of its own.
struct OpenedSource {
    std::unique_ptr<CaptureSource> source;
    std::unique_ptr<CaptureGraph> graph;
    std::unique_ptr<CaptureFrameBuffer> frameBuffer;
    std::unique_ptr<CaptureStream> stream;
    BITMAPINFOHEADER format{};
    int formatResult = -1;

    std::vector<BYTE> Store(BYTE fill = 0xAA) const {
        return std::vector<BYTE>(format.biSizeImage, fill);
    }
};

// Builds the graph behind o's bound source as CVideoCapture does, reads the connected format
// and, with run, runs the graph.
inline void ConnectBoundSource(CapturePlatform& platform, OpenedSource& o, bool run = true) {
    o.graph = platform.CreateGraph();
    o.frameBuffer = platform.CreateFrameBuffer(*o.graph);
    platform.SetFrameBufferFormat(*o.frameBuffer, 24, BI_RGB);
    o.stream = platform.ConnectStream(*o.graph, *o.source, *o.frameBuffer, nullptr);
    platform.SetBuffering(*o.frameBuffer, true);
    o.formatResult = platform.ReadConnectedFormat(*o.frameBuffer, o.format);
    if (run) {
        platform.Run(*o.graph);
    }
}

// A capture platform started for the life of a test.
class StartedPlatformTest : public ::testing::Test {
protected:
    StartedPlatformTest() { platform.Start(); }
    ~StartedPlatformTest() override { platform.End(); }

    GstCapturePlatform platform;
};

// Lists the platform's first device and opens it; source stays none when binding fails.
inline OpenedSource OpenFirstDevice(CapturePlatform& platform, bool run = true) {
    OpenedSource o;
    std::unique_ptr<CaptureDeviceList> list = platform.ListDevices();
    if (!list) {
        return o;
    }
    std::unique_ptr<CaptureMoniker> moniker = platform.NextDevice(*list);
    if (!moniker) {
        return o;
    }
    o.source = platform.BindDevice(*moniker);
    if (o.source) {
        ConnectBoundSource(platform, o, run);
    }
    return o;
}

// Waits for a frame to arrive and copies it into store.
inline bool WaitForFrame(CapturePlatform& platform, OpenedSource& o, std::vector<BYTE>& store) {
    return PumpUntil(
        [&] { return platform.CopyNewestFrame(*o.frameBuffer, store.data(), store.size()) == 0; });
}

// A source whose four quadrants have four colours (top-left, top-right, bottom-left,
// bottom-right), every channel of each different, so flips and channel swaps show. The
// left column is width / 2 wide, the top row height / 2 high.
struct Rgb {
    int r, g, b;
};
inline constexpr Rgb QUADRANT_COLOURS[4] = {
    {200, 30, 60}, {20, 180, 90}, {70, 40, 220}, {250, 240, 10}};

inline std::string QuadrantSource(int width, int height) {
    const int left = width / 2, top = height / 2;
    const int widths[4] = {left, width - left, left, width - left};
    const int heights[4] = {top, top, height - top, height - top};
    std::string source = "compositor name=m background=black";
    for (int i = 0; i < 4; ++i) {
        source += " sink_" + std::to_string(i) + "::xpos=" + std::to_string(i % 2 ? left : 0) +
                  " sink_" + std::to_string(i) + "::ypos=" + std::to_string(i / 2 ? top : 0);
    }
    source += " ! video/x-raw,format=BGRx,width=" + std::to_string(width) +
              ",height=" + std::to_string(height) + " ! videoconvert";
    for (int i = 0; i < 4; ++i) {
        const Rgb c = QUADRANT_COLOURS[i];
        const unsigned argb = 0xFF000000U | (static_cast<unsigned>(c.r) << 16) |
                              (static_cast<unsigned>(c.g) << 8) | static_cast<unsigned>(c.b);
        source += " videotestsrc pattern=solid-color foreground-color=" + std::to_string(argb) +
                  " ! video/x-raw,format=BGRx,width=" + std::to_string(widths[i]) +
                  ",height=" + std::to_string(heights[i]) + ",framerate=30/1 ! m.sink_" +
                  std::to_string(i);
    }
    return source;
}

// Runs description (which ends in an appsink named "out") to its end and gives its buffers.
inline std::vector<std::string> Render(const std::string& description) {
    std::vector<std::string> buffers;
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    EXPECT_TRUE(pipeline);
    if (!pipeline) {
        return buffers;
    }
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(out))) {
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            buffers.emplace_back(reinterpret_cast<const char*>(map.data), map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(out);
    gst_object_unref(pipeline);
    return buffers;
}
