// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/testing/FakeV4l2Camera.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace {

// Stands in for a V4L2 camera by answering ioctl requests from a list of named controls kept in
// memory. A fixed table ties each control's two names to one id, its type and the automatic switch
// that governs it, if there is one. Open gives a node that forwards its Ioctl calls to the camera,
// so nodes of one camera share the same values. Ioctl finds the control by id, applies the checks
// for the request, and then reads or changes the stored value. Value and SetValue reach that value
// directly, past those checks.
struct KnownControl {
    const char* olderName;
    const char* newerName;
    std::uint32_t id;
    const char* olderKernelName;
    const char* newerKernelName;
    std::uint32_t type;
    std::uint32_t switchId;  // for a value control: its automatic switch; else 0
};

// A row whose switchId is not 0 is locked while that switch is automatic. Every id given to a
// control comes from this table, which is why Ioctl uses the result of Known(id) without a null
// check.
constexpr KnownControl KNOWN_CONTROLS[] = {
    {"exposure_auto", "auto_exposure", V4L2_CID_EXPOSURE_AUTO, "Exposure, Auto", "Auto Exposure",
     V4L2_CTRL_TYPE_MENU, 0},
    {"exposure_absolute", "exposure_time_absolute", V4L2_CID_EXPOSURE_ABSOLUTE,
     "Exposure (Absolute)", "Exposure Time, Absolute", V4L2_CTRL_TYPE_INTEGER,
     V4L2_CID_EXPOSURE_AUTO},
    {"white_balance_temperature_auto", "white_balance_automatic", V4L2_CID_AUTO_WHITE_BALANCE,
     "White Balance Temperature, Auto", "White Balance, Automatic", V4L2_CTRL_TYPE_BOOLEAN, 0},
    {"white_balance_temperature", "white_balance_temperature", V4L2_CID_WHITE_BALANCE_TEMPERATURE,
     "White Balance Temperature", "White Balance Temperature", V4L2_CTRL_TYPE_INTEGER,
     V4L2_CID_AUTO_WHITE_BALANCE},
    {"autogain", "gain_automatic", V4L2_CID_AUTOGAIN, "Auto Gain", "Gain, Automatic",
     V4L2_CTRL_TYPE_BOOLEAN, 0},
    {"gain", "gain", V4L2_CID_GAIN, "Gain", "Gain", V4L2_CTRL_TYPE_INTEGER, V4L2_CID_AUTOGAIN},
    {"focus_auto", "focus_automatic_continuous", V4L2_CID_FOCUS_AUTO, "Focus, Auto",
     "Focus, Automatic Continuous", V4L2_CTRL_TYPE_BOOLEAN, 0},
    {"focus_absolute", "focus_absolute", V4L2_CID_FOCUS_ABSOLUTE, "Focus (absolute)",
     "Focus, Absolute", V4L2_CTRL_TYPE_INTEGER, V4L2_CID_FOCUS_AUTO},
    {"power_line_frequency", "power_line_frequency", V4L2_CID_POWER_LINE_FREQUENCY,
     "Power Line Frequency", "Power Line Frequency", V4L2_CTRL_TYPE_MENU, 0},
};

// Matches either name, so "exposure_auto" and "auto_exposure" give the same row. The pointer
// refers to the static table and stays valid; an unknown name gives null.
const KnownControl* Known(const std::string& name) {
    for (const KnownControl& k : KNOWN_CONTROLS) {
        if (name == k.olderName || name == k.newerName) {
            return &k;
        }
    }
    return nullptr;
}

const KnownControl* Known(std::uint32_t id) {
    for (const KnownControl& k : KNOWN_CONTROLS) {
        if (id == k.id) {
            return &k;
        }
    }
    return nullptr;
}

// IsAutomatic does not check that its id is a switch: it would read gain going from 5 to 0 as
// automatic turning manual. This test rules such controls out first.
bool IsSwitch(std::uint32_t id) {
    return id == V4L2_CID_EXPOSURE_AUTO || id == V4L2_CID_AUTO_WHITE_BALANCE ||
           id == V4L2_CID_AUTOGAIN || id == V4L2_CID_FOCUS_AUTO;
}

// Whether a switch's value means automatic (the exposure menu: anything but manual).
bool IsAutomatic(std::uint32_t switchId, std::int32_t value) {
    // The same number can mean opposite things: 1 is automatic for autogain but manual for the
    // exposure menu, where 0 counts as automatic too.
    return switchId == V4L2_CID_EXPOSURE_AUTO ? value != V4L2_EXPOSURE_MANUAL : value != 0;
}

// Only switches and the mains frequency have a range here; value controls such as gain or focus
// accept any integer, negative ones included.
bool IsValidValue(std::uint32_t id, std::int32_t value) {
    switch (id) {
        case V4L2_CID_EXPOSURE_AUTO:
            return value == V4L2_EXPOSURE_MANUAL || value == V4L2_EXPOSURE_APERTURE_PRIORITY;
        case V4L2_CID_POWER_LINE_FREQUENCY:
            return value >= 0 && value <= 2;
        case V4L2_CID_AUTO_WHITE_BALANCE:
        case V4L2_CID_AUTOGAIN:
        case V4L2_CID_FOCUS_AUTO:
            return value == 0 || value == 1;
        default:
            return true;
    }
}

// Follows the system call convention, -1 with the reason in errno, so a request can set both in
// one return statement.
int Fail(int error) {
    errno = error;
    return -1;
}

class FakeNode final : public CameraControlDevice {
public:
    explicit FakeNode(FakeV4l2Camera& camera) : m_camera(camera) {}
    int Ioctl(unsigned long request, void* argument) override {
        return m_camera.Ioctl(request, argument);
    }

private:
    FakeV4l2Camera& m_camera;
};

}  // namespace

FakeV4l2Camera::FakeV4l2Camera(std::vector<FakeV4l2Control> controls, bool isV4l2)
    : m_isV4l2(isV4l2) {
    for (FakeV4l2Control& c : controls) {
        const KnownControl* k = Known(c.name);
        assert(k && "a control the fake camera does not know");
        // Must be worked out before the move below empties c.name. A name that is the same in both
        // columns counts as older, so "focus_absolute" is reported as "Focus (absolute)".
        const bool older = c.name == k->olderName;
        m_controls.push_back(
            {std::move(c), k->id, older ? k->olderKernelName : k->newerKernelName});
    }
}

std::unique_ptr<CameraControlDevice> FakeV4l2Camera::Open() {
    return std::make_unique<FakeNode>(*this);
}

FakeV4l2Camera::Control* FakeV4l2Camera::Find(std::uint32_t id) {
    const auto it = std::find_if(m_controls.begin(), m_controls.end(),
                                 [id](const Control& c) { return c.id == id; });
    return it == m_controls.end() ? nullptr : &*it;
}

const FakeV4l2Camera::Control& FakeV4l2Camera::FindByName(const std::string& name) const {
    const KnownControl* k = Known(name);
    assert(k);
    // Compares ids rather than names, so a control given under its older name is also found by its
    // newer one.
    const auto it = std::find_if(m_controls.begin(), m_controls.end(),
                                 [k](const Control& c) { return c.id == k->id; });
    assert(it != m_controls.end() && "the fake camera has no such control");
    return *it;
}

std::int32_t FakeV4l2Camera::Value(const std::string& name) const {
    return FindByName(name).given.value;
}

void FakeV4l2Camera::SetValue(const std::string& name, std::int32_t value) {
    // FindByName gives a const control, so its id is looked up again for a writable one. No range,
    // refusal or switch check applies, and setting a switch to manual this way leaves its value
    // control as it was.
    Find(FindByName(name).id)->given.value = value;
}

int FakeV4l2Camera::Ioctl(unsigned long request, void* argument) {
    if (!m_isV4l2) {
        return Fail(ENOTTY);
    }
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(argument);
            *cap = {};
            std::strcpy(reinterpret_cast<char*>(cap->driver), "fake");
            // V4L2_CAP_DEVICE_CAPS tells the caller that device_caps is filled in.
            cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
            cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            return 0;
        }
        case VIDIOC_QUERYCTRL: {
            auto* query = static_cast<v4l2_queryctrl*>(argument);
            // The control is found before the struct is cleared, since clearing wipes the id asked
            // for. The whole id is compared, so one carrying V4L2_CTRL_FLAG_NEXT_CTRL matches
            // nothing and gives EINVAL.
            const Control* c = Find(query->id);
            if (!c) {
                return Fail(EINVAL);
            }
            const KnownControl* k = Known(c->id);
            *query = {};
            query->id = c->id;
            query->type = k->type;
            // The cleared struct supplies the final zero, as at most 31 of the 32 bytes are
            // written. "White Balance Temperature, Auto" is exactly 31 characters and just fits.
            std::strncpy(reinterpret_cast<char*>(query->name), c->kernelName.c_str(),
                         sizeof(query->name) - 1);
            if (k->switchId != 0) {
                const Control* s = Find(k->switchId);
                // A camera set up without the switch has nothing to lock the value control, so it
                // stays active.
                if (s && IsAutomatic(s->id, s->given.value)) {
                    query->flags |= V4L2_CTRL_FLAG_INACTIVE;
                }
            }
            return 0;
        }
        case VIDIOC_G_CTRL: {
            auto* control = static_cast<v4l2_control*>(argument);
            const Control* c = Find(control->id);
            if (!c) {
                return Fail(EINVAL);
            }
            control->value = c->given.value;
            return 0;
        }
        case VIDIOC_S_CTRL: {
            auto* control = static_cast<v4l2_control*>(argument);
            Control* c = Find(control->id);
            // The order of checks decides the error: an unknown id gives EINVAL and a bad value
            // ERANGE, even on a control that refuses writes.
            if (!c || !IsValidValue(c->id, control->value)) {
                return Fail(c ? ERANGE : EINVAL);
            }
            if (c->given.refusesWrites) {
                return Fail(EIO);
            }
            const KnownControl* k = Known(c->id);
            if (k->switchId != 0) {
                const Control* s = Find(k->switchId);
                if (s && IsAutomatic(s->id, s->given.value)) {
                    return Fail(EACCES);
                }
            }
            // Needs the old value, so it comes before the assignment. Exposure going from 3 to 1
            // is a change to manual; writing 1 over 1 is not, and leaves a manual exposure time
            // alone.
            const bool toManual = IsSwitch(c->id) && IsAutomatic(c->id, c->given.value) &&
                                  !IsAutomatic(c->id, control->value);
            c->given.value = control->value;
            m_writes.push_back(c->given.name + "=" + std::to_string(control->value));
            if (toManual) {
                // The value controls this switch governs fall back to a stale manual value.
                for (Control& v : m_controls) {
                    // The stale value is stored without an entry in m_writes, because the caller
                    // did not write it.
                    if (Known(v.id)->switchId == c->id) {
                        v.given.value = STALE_MANUAL_VALUE;
                    }
                }
            }
            return 0;
        }
        default:
            return Fail(ENOTTY);
    }
}
