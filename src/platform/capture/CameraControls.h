// SPDX-License-Identifier: GPL-2.0-or-later
// The automatic settings of one V4L2 camera, held still while a background is in use.
//
// Lock switches each of the camera's automatic exposure, white balance, gain and focus that is
// on to manual, and writes back the exposure, colour temperature, gain and focus the camera
// chose itself just before, so the picture keeps what it showed. A later Lock keeps what is
// locked and locks again only a setting that was switched back to automatic meanwhile (by
// another program); Restore gives every locked setting the automatic mode it had before the
// first Lock. Destroying the object restores as well. SetPowerLineFrequency sets the mains
// frequency the camera's exposure works against flicker with.
//
// The controls are found by their V4L2 ids, which are the same under the older names
// (exposure_auto, white_balance_temperature_auto, autogain, focus_auto) and the newer ones
// (auto_exposure, white_balance_automatic, gain_automatic, focus_automatic_continuous).
//
// Whatever is left as it is gets one notice, once per object: a source that is not a V4L2
// camera, a camera without some of the automatic controls or without the mains control, a
// control that refuses its manual value. Notices are single lines without the end of line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/capture/CameraControlDevice.h"

class CameraControls {
public:
    using Notice = std::function<void(const std::string& line)>;

    // device: the camera's opened node; none when the source has none, and then
    // noDeviceReason ("is not a V4L2 camera", "cannot be opened: ...") ends the one notice.
    // name names the camera in the notices.
    CameraControls(std::unique_ptr<CameraControlDevice> device, std::string name,
                   std::string noDeviceReason, Notice notice);
    ~CameraControls();
    CameraControls(const CameraControls&) = delete;
    CameraControls& operator=(const CameraControls&) = delete;

    // 0 when every automatic setting the camera has is manual now; -1 when the source is no
    // V4L2 camera or a control refused its value (the others are locked still). A camera
    // without some of the automatic controls is no failure.
    int Lock();
    // 0 when every locked setting is automatic again (nothing locked: nothing to do); -1 when
    // a control refused, and that setting stays as it is.
    int Restore();
    // hz: 50 or 60. 0, or -1 when the source is no V4L2 camera or has no such control.
    int SetPowerLineFrequency(int hz);

private:
    // One automatic setting: its switch and the value the camera chooses while it is on.
    struct Setting {
        bool present = false;             // the camera has the switch
        bool locked = false;              // switched to manual by Lock, not yet restored
        std::int32_t automaticValue = 0;  // the switch's value before the first Lock
    };

    bool Usable();
    void Say(const std::string& text);

    std::unique_ptr<CameraControlDevice> m_device;
    const std::string m_name;
    const std::string m_noDeviceReason;
    const Notice m_notice;
    bool m_probed = false;  // the device was asked what it is and which switches it has
    bool m_isV4l2 = false;
    std::array<Setting, 4> m_settings;
    std::set<std::string> m_said;  // notices already given
};
