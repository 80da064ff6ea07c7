// SPDX-License-Identifier: GPL-2.0-or-later
// A V4L2 camera's controls for tests, answering the ioctl calls the camera controls make
// (VIDIOC_QUERYCAP, VIDIOC_QUERYCTRL, VIDIOC_G_CTRL, VIDIOC_S_CTRL), so that no camera is
// needed. Controls are named as v4l2-ctl names them, under the older kernel names
// (exposure_auto, exposure_absolute, white_balance_temperature_auto, autogain, focus_auto) or
// the newer ones (auto_exposure, exposure_time_absolute, white_balance_automatic,
// gain_automatic, focus_automatic_continuous); both name the same control id, and the name
// QUERYCTRL reports follows the one given.
//
// It behaves as a webcam does where that matters: a value control (exposure, white balance
// temperature, gain, focus) refuses writes while its automatic switch is on, and switching
// to manual leaves it at a stale value (STALE_MANUAL_VALUE) rather than at what the camera
// chose while automatic. The exposure switch takes the menu entries 1 (manual) and 3
// (aperture priority) only; the mains frequency takes 0 to 2.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/CameraControlDevice.h"

struct FakeV4l2Control {
    std::string name;
    std::int32_t value = 0;
    bool refusesWrites = false;  // every VIDIOC_S_CTRL fails (EIO)
};

class FakeV4l2Camera {
public:
    static constexpr std::int32_t STALE_MANUAL_VALUE = 1;

    // isV4l2 false: a node that is not a V4L2 device (every ioctl fails with ENOTTY).
    explicit FakeV4l2Camera(std::vector<FakeV4l2Control> controls, bool isV4l2 = true);
    FakeV4l2Camera(const FakeV4l2Camera&) = delete;
    FakeV4l2Camera& operator=(const FakeV4l2Camera&) = delete;

    // An opened node of the camera; the camera outlives it.
    std::unique_ptr<CameraControlDevice> Open();

    // A control's value, by either of its names (asserts that the camera has it).
    std::int32_t Value(const std::string& name) const;
    // Sets a control as another program would, with nothing recorded.
    void SetValue(const std::string& name, std::int32_t value);
    // Every accepted VIDIOC_S_CTRL as "name=value", under the name given, in order.
    const std::vector<std::string>& Writes() const { return m_writes; }
    void ClearWrites() { m_writes.clear(); }

    // The ioctl calls of an opened node.
    int Ioctl(unsigned long request, void* argument);

private:
    struct Control {
        FakeV4l2Control given;
        std::uint32_t id;
        std::string kernelName;
    };
    Control* Find(std::uint32_t id);
    const Control& FindByName(const std::string& name) const;

    std::vector<Control> m_controls;
    const bool m_isV4l2;
    std::vector<std::string> m_writes;
};
