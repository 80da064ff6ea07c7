// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/CameraControls.h"

#include <linux/videodev2.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// An automatic setting: the switch, the value the camera chooses while it is on, and the
// switch's manual position. Exposure's switch is a menu whose every entry but manual is
// automatic (webcams mostly offer aperture priority, 3); the others are on/off.
struct AutoControl {
    const char* what;
    std::uint32_t switchId;
    std::uint32_t valueId;
    std::int32_t manual;
};

constexpr std::array<AutoControl, 4> AUTO_CONTROLS = {{
    {"exposure", V4L2_CID_EXPOSURE_AUTO, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_EXPOSURE_MANUAL},
    {"white balance", V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 0},
    {"gain", V4L2_CID_AUTOGAIN, V4L2_CID_GAIN, 0},
    {"focus", V4L2_CID_FOCUS_AUTO, V4L2_CID_FOCUS_ABSOLUTE, 0},
}};

// Whether the device has the control, enabled.
bool HasControl(CameraControlDevice& device, std::uint32_t id) {
    v4l2_queryctrl query = {};
    query.id = id;
    return device.Ioctl(VIDIOC_QUERYCTRL, &query) == 0 &&
           (query.flags & V4L2_CTRL_FLAG_DISABLED) == 0;
}

int GetControl(CameraControlDevice& device, std::uint32_t id, std::int32_t& value) {
    v4l2_control control = {};
    control.id = id;
    if (device.Ioctl(VIDIOC_G_CTRL, &control) != 0) {
        return -1;
    }
    value = control.value;
    return 0;
}

int SetControl(CameraControlDevice& device, std::uint32_t id, std::int32_t value) {
    v4l2_control control = {};
    control.id = id;
    control.value = value;
    return device.Ioctl(VIDIOC_S_CTRL, &control) == 0 ? 0 : -1;
}

// "a", "a or b", "a, b or c".
std::string JoinWithOr(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += i + 1 == items.size() ? " or " : ", ";
        }
        text += items[i];
    }
    return text;
}

std::string ErrnoText() {
    return std::strerror(errno);
}

}  // namespace

CameraControls::CameraControls(std::unique_ptr<CameraControlDevice> device, std::string name,
                               std::string noDeviceReason, Notice notice)
    : m_device(std::move(device)),
      m_name(std::move(name)),
      m_noDeviceReason(std::move(noDeviceReason)),
      m_notice(std::move(notice)) {
    assert(m_notice);
}

CameraControls::~CameraControls() {
    Restore();
}

void CameraControls::Say(const std::string& text) {
    if (m_said.insert(text).second) {
        m_notice(text);
    }
}

// Asks the device once whether it is a V4L2 device and which automatic switches it has.
bool CameraControls::Usable() {
    if (!m_device) {
        Say(m_name + " " + m_noDeviceReason + "; its settings are left as they are");
        return false;
    }
    if (!m_probed) {
        m_probed = true;
        v4l2_capability capability = {};
        m_isV4l2 = m_device->Ioctl(VIDIOC_QUERYCAP, &capability) == 0;
        for (std::size_t i = 0; m_isV4l2 && i < AUTO_CONTROLS.size(); ++i) {
            m_settings[i].present = HasControl(*m_device, AUTO_CONTROLS[i].switchId);
        }
    }
    if (!m_isV4l2) {
        Say(m_name + " is not a V4L2 camera; its settings are left as they are");
    }
    return m_isV4l2;
}

int CameraControls::Lock() {
    if (!Usable()) {
        return -1;
    }
    std::vector<std::string> missing;
    int result = 0;
    for (std::size_t i = 0; i < AUTO_CONTROLS.size(); ++i) {
        const AutoControl& control = AUTO_CONTROLS[i];
        Setting& setting = m_settings[i];
        if (!setting.present) {
            missing.emplace_back(control.what);
            continue;
        }
        std::int32_t position = 0;
        if (GetControl(*m_device, control.switchId, position) != 0) {
            Say(m_name + " cannot tell whether its " + control.what + " is automatic (" +
                ErrnoText() + "); it is left as it is");
            result = -1;
            continue;
        }
        if (position == control.manual) {
            continue;  // manual already: locked here before, or set so by the user
        }
        // The value the camera has chosen, read while it still chooses it; a camera without
        // the value control keeps its own when switched.
        std::int32_t value = 0;
        const bool valueRead = GetControl(*m_device, control.valueId, value) == 0;
        if (SetControl(*m_device, control.switchId, control.manual) != 0) {
            Say(m_name + " refused manual " + control.what + " (" + ErrnoText() +
                "); it stays automatic");
            result = -1;
            continue;
        }
        if (!setting.locked) {
            setting.locked = true;
            setting.automaticValue = position;
        }
        if (valueRead && SetControl(*m_device, control.valueId, value) != 0) {
            Say(m_name + " refused its " + control.what + " value " + std::to_string(value) + " (" +
                ErrnoText() + "); it is manual at the camera's own value");
            result = -1;
        }
    }
    if (missing.size() == AUTO_CONTROLS.size()) {
        Say(m_name + " has no automatic " + JoinWithOr(missing) +
            "; its settings are left as they are");
    } else if (!missing.empty()) {
        Say(m_name + " has no automatic " + JoinWithOr(missing) + "; the rest is locked");
    }
    return result;
}

int CameraControls::Restore() {
    int result = 0;
    for (std::size_t i = 0; i < AUTO_CONTROLS.size(); ++i) {
        Setting& setting = m_settings[i];
        if (!setting.locked) {
            continue;
        }
        // Tried once: a camera that refuses now will not take it later either.
        setting.locked = false;
        if (SetControl(*m_device, AUTO_CONTROLS[i].switchId, setting.automaticValue) != 0) {
            Say(m_name + " refused automatic " + AUTO_CONTROLS[i].what + " again (" + ErrnoText() +
                "); it stays manual");
            result = -1;
        }
    }
    return result;
}

int CameraControls::SetPowerLineFrequency(int hz) {
    assert(hz == 50 || hz == 60);
    if (!Usable()) {
        return -1;
    }
    if (!HasControl(*m_device, V4L2_CID_POWER_LINE_FREQUENCY)) {
        Say(m_name + " has no mains frequency control; it is left as it is");
        return -1;
    }
    const std::int32_t value =
        hz == 50 ? V4L2_CID_POWER_LINE_FREQUENCY_50HZ : V4L2_CID_POWER_LINE_FREQUENCY_60HZ;
    if (SetControl(*m_device, V4L2_CID_POWER_LINE_FREQUENCY, value) != 0) {
        Say(m_name + " refused the mains frequency " + std::to_string(hz) + " Hz (" + ErrnoText() +
            ")");
        return -1;
    }
    return 0;
}
