// SPDX-License-Identifier: GPL-2.0-or-later
// What the output and the render tests share: decoding a picture file or clip back with the
// capture layer's reader, making a clip with gst-launch, and numbered file names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/Dib.h"

// Every frame of a clip (or the one of a picture file) as images; empty, with a test failure,
// when it cannot be decoded.
std::vector<CDib> DecodeFrames(const std::filesystem::path& file);
// Runs gst-launch-1.0 with the description (quiet); true when it succeeded.
bool GstLaunch(const std::string& description);
// The file name that printf-formats nameTemplate with n.
std::string Numbered(const std::string& nameTemplate, int n);
