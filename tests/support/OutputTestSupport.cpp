// SPDX-License-Identifier: GPL-2.0-or-later
#include "OutputTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "capture/ClipReader.h"

// Decodes files into lists of images, runs GStreamer pipelines and formats numbered names; the
// helpers share no state, and a file that fails to open becomes a test failure here.
std::vector<CDib> DecodeFrames(const std::filesystem::path& file) {
    CClipReader reader;
    std::string error;
    if (reader.Open(file.string(), error) != 0) {
        ADD_FAILURE() << error;
        return {};
    }
    std::vector<CDib> frames;
    CDib frame;
    reader.MakeFrame(frame);
    std::int64_t timestamp = 0;
    std::int64_t duration = 0;
    while (reader.Next(frame, timestamp, duration, error) == 1) {
        frames.push_back(frame);
    }
    return frames;
}

bool GstLaunch(const std::string& description) {
    // The shell parses this line, so the description needs shell quoting; with output discarded,
    // only the exit status tells.
    const std::string command = "gst-launch-1.0 -q " + description + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string Numbered(const std::string& nameTemplate, int n) {
    char name[512];
    std::snprintf(name, sizeof name, nameTemplate.c_str(), n);
    return name;
}
