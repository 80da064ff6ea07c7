// SPDX-License-Identifier: GPL-2.0-or-later
// A camera's stable identity: what names the same camera again after it was unplugged, reset
// or given another device node.
//
// Read from the properties a device provider gives a GstDevice (the udev properties, under
// udev's or GStreamer's names), in order of trust:
//   serial number, with the vendor and product ids where the device has them   "id:..."
//   else the USB bus path (the port it is plugged into)                         "usb:..."
//   else, as the last resort, the device node                                    "/dev/..."
// Two cameras of one model have the same vendor and product ids but not the same serial;
// a camera without a serial is known by its port, so it is found again in the same port only.
#pragma once

#include <gst/gst.h>

#include <string>

#include "platform/gst/GstPtr.h"

struct DeviceIdentity {
    enum class Kind { None, Serial, UsbPath, Node };
    Kind kind = Kind::None;
    std::string serial;     // Serial
    std::string vendorId;   // Serial: "" when not known (then any vendor matches)
    std::string productId;  // Serial: "" when not known (then any product matches)
    std::string usbPath;    // UsbPath
    std::string node;       // the node when it was read (any kind); the key of Kind::Node

    // The text --source takes back: "id:VENDOR:PRODUCT:SERIAL" (or "id:SERIAL" without the
    // ids), "usb:PATH", the node path; "" for none.
    std::string Text() const;
    // Whether other names the same camera: same kind and key, the ids compared where both
    // are known.
    bool Matches(const DeviceIdentity& other) const;
};

// The identity of a listed device; Kind::None when its properties name nothing stable.
DeviceIdentity IdentityOfDevice(GstDevice* device);
// Parses the text of an identity ("id:..." or "usb:..."). False when the text is neither.
bool ParseDeviceIdentity(const std::string& text, DeviceIdentity& identity);
// The first camera of the system (the device monitor's "Video/Source" list) that identity
// names, or none: with Kind::Serial one it matches, with Kind::UsbPath the camera in that
// port, with Kind::Node the camera at that node, whatever else they have.
GstDevicePtr FindCamera(const DeviceIdentity& identity);
