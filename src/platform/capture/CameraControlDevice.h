// SPDX-License-Identifier: GPL-2.0-or-later
// The node of a V4L2 device as the camera controls see it: one ioctl(2) entry point, so that
// tests can put a device of their own in the kernel's place.
#pragma once

#include <memory>
#include <string>

class CameraControlDevice {
public:
    CameraControlDevice() = default;
    CameraControlDevice(const CameraControlDevice&) = delete;
    CameraControlDevice& operator=(const CameraControlDevice&) = delete;
    virtual ~CameraControlDevice() = default;

    // ioctl(2) on the node: 0, or -1 with errno set, as the kernel answers.
    virtual int Ioctl(unsigned long request, void* argument) = 0;
};

// Opens the node at path read-write for its controls (no streaming, no format change): none,
// with errno set, when it cannot be opened.
std::unique_ptr<CameraControlDevice> OpenCameraControlNode(const std::string& path);
