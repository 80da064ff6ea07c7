// SPDX-License-Identifier: GPL-2.0-or-later
// A device provider of cameras for tests, registered in the test process. Its cameras are
// launch descriptions behind GstDevices with the properties a real provider gives (node,
// serial, vendor and product ids, USB bus path), and they can be plugged in and pulled out
// while a device monitor runs, made to fail on request, and made slow to open.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct FakeCameraInfo {
    std::string id;  // names the camera in the calls below; never shown to the platform
    std::string name;
    std::string node;
    std::string description;  // the camera's element, ending in its output
    std::vector<std::pair<std::string, std::string>> properties;  // besides device.path
    int openDelayMs = 0;  // making its element takes that long
};

// Registers the provider once per process (it starts with the two cameras of the listing
// tests: a JPEG camera shown twice at /dev/fake0 and a raw camera at /dev/fake1).
void RegisterFakeCameraProvider();
// Adds a camera; a running device monitor is told at once.
void PlugFakeCamera(const FakeCameraInfo& info);
// Removes the camera with that id; a running device monitor is told at once.
void UnplugFakeCamera(const std::string& id);
// Back to the two cameras of the listing tests, none failing (for tests that share a process).
void ResetFakeCameras();
// Elements of the camera with that id stop delivering frames and post an error, as a
// camera does that drops off the bus.
void FailFakeCamera(const std::string& id);
