// What the output tests share: decoding a picture file or clip back with the output platform's
// reader, and making a clip with gst-launch.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "imaging/Dib.h"

// Every frame of a clip (or the one of a picture file) as images; empty, with a test failure,
// when it cannot be decoded.
std::vector<CDib> DecodeFrames(const std::filesystem::path& file);
// Runs gst-launch-1.0 with the description (quiet); true when it succeeded.
bool GstLaunch(const std::string& description);
// The file name that printf-formats nameTemplate with n.
std::string Numbered(const std::string& nameTemplate, int n);
