// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/DeviceIdentity.h"

#include <initializer_list>

namespace {

// Reduces the properties of a GstDevice to one key that can be written as text, parsed back and
// looked up again. IdentityOfDevice picks the strongest key a device offers and records it in
// kind; Text and ParseDeviceIdentity turn serial and port keys into prefixed text and back.
// FindCamera runs IdentityOfDevice over the devices listed at that moment and compares each with
// the wanted identity. Nothing is cached between calls, so a lookup reflects what is plugged in
// now.
constexpr const char* SERIAL_PREFIX = "id:";
constexpr const char* USB_PREFIX = "usb:";

// The first of the keys that the structure holds as a non-empty string, or "".
std::string FirstString(const GstStructure* s, std::initializer_list<const char*> keys) {
    // Order matters: an earlier key wins, and one that is present but empty falls through to the
    // next.
    for (const char* key : keys) {
        const char* value = gst_structure_get_string(s, key);
        if (value && *value) {
            return value;
        }
    }
    return {};
}

bool StartsWith(const std::string& text, const char* prefix) {
    // Searching backwards from position 0 can only match at the very start, so the rest of the
    // text is not scanned.
    return text.rfind(prefix, 0) == 0;
}

// A vendor or product id as udev writes it ("046d"): PipeWire writes "0x046d", people may
// write capitals.
std::string NormalizedId(std::string id) {
    // "0x046D" loses its first two characters here and becomes "046d" below; an empty id stays
    // empty, which means unknown.
    if (StartsWith(id, "0x") || StartsWith(id, "0X")) {
        id.erase(0, 2);
    }
    for (char& c : id) {
        c = static_cast<char>(g_ascii_tolower(c));
    }
    return id;
}

}  // namespace

std::string DeviceIdentity::Text() const {
    switch (kind) {
        case Kind::Serial:
            // The ids are written only as a pair. With one missing the text is the serial alone,
            // and parsing it leaves both ids unknown.
            if (!vendorId.empty() && !productId.empty()) {
                return SERIAL_PREFIX + vendorId + ":" + productId + ":" + serial;
            }
            return SERIAL_PREFIX + serial;
        case Kind::UsbPath:
            return USB_PREFIX + usbPath;
        case Kind::Node:
            return node;
        case Kind::None:
            break;
    }
    return {};
}

bool DeviceIdentity::Matches(const DeviceIdentity& other) const {
    if (kind != other.kind) {
        return false;
    }
    // An unknown id on either side counts as equal, so a bare "id:SERIAL" still matches a camera
    // that reports its ids.
    auto sameWhereKnown = [](const std::string& a, const std::string& b) {
        return a.empty() || b.empty() || a == b;
    };
    switch (kind) {
        case Kind::Serial:
            return serial == other.serial && sameWhereKnown(vendorId, other.vendorId) &&
                   sameWhereKnown(productId, other.productId);
        case Kind::UsbPath:
            return usbPath == other.usbPath;
        case Kind::Node:
            return node == other.node;
        case Kind::None:
            break;
    }
    return false;
}

DeviceIdentity IdentityOfDevice(GstDevice* device) {
    DeviceIdentity identity;
    GstStructure* properties = gst_device_get_properties(device);
    if (!properties) {
        return identity;
    }
    identity.node = FirstString(properties, {"api.v4l2.path", "device.path", "DEVNAME"});
    identity.serial = FirstString(properties, {"ID_SERIAL_SHORT", "device.serial", "ID_SERIAL"});
    identity.vendorId = NormalizedId(FirstString(properties, {"ID_VENDOR_ID", "device.vendor.id"}));
    identity.productId =
        NormalizedId(FirstString(properties, {"ID_MODEL_ID", "device.product.id"}));
    identity.usbPath = FirstString(properties, {"ID_PATH", "device.bus_path", "device.bus-path"});
    // FirstString returned copies, so the strings outlive the structure.
    gst_structure_free(properties);
    if (!identity.serial.empty()) {
        identity.kind = DeviceIdentity::Kind::Serial;
    } else if (!identity.usbPath.empty()) {
        identity.kind = DeviceIdentity::Kind::UsbPath;
    } else if (!identity.node.empty()) {
        identity.kind = DeviceIdentity::Kind::Node;
    }
    // Without a serial the ids would name only a model. The node and port stay filled in whatever
    // the kind, and FindCamera relies on that.
    if (identity.kind != DeviceIdentity::Kind::Serial) {
        identity.vendorId.clear();
        identity.productId.clear();
    }
    return identity;
}

bool ParseDeviceIdentity(const std::string& text, DeviceIdentity& identity) {
    // Filled aside and moved out only on success, so a failed parse leaves the caller's identity
    // untouched.
    DeviceIdentity parsed;
    if (StartsWith(text, SERIAL_PREFIX)) {
        const std::string key = text.substr(std::char_traits<char>::length(SERIAL_PREFIX));
        // VENDOR:PRODUCT:SERIAL, or the serial alone.
        const std::size_t first = key.find(':');
        // For "046d:0825:A1:B2" first is 4 and second is 9: the product is the 4 characters from
        // 5, and the serial is all from 10, "A1:B2", later colons included. With fewer than two
        // colons the whole key is the serial.
        const std::size_t second = first == std::string::npos ? first : key.find(':', first + 1);
        if (second != std::string::npos) {
            parsed.vendorId = NormalizedId(key.substr(0, first));
            parsed.productId = NormalizedId(key.substr(first + 1, second - first - 1));
            parsed.serial = key.substr(second + 1);
        } else {
            parsed.serial = key;
        }
        parsed.kind = DeviceIdentity::Kind::Serial;
        if (parsed.serial.empty()) {
            return false;
        }
    } else if (StartsWith(text, USB_PREFIX)) {
        parsed.usbPath = text.substr(std::char_traits<char>::length(USB_PREFIX));
        parsed.kind = DeviceIdentity::Kind::UsbPath;
        if (parsed.usbPath.empty()) {
            return false;
        }
    } else {
        return false;
    }
    identity = std::move(parsed);
    return true;
}

GstDevicePtr FindCamera(const DeviceIdentity& identity) {
    if (identity.kind == DeviceIdentity::Kind::None) {
        return {};
    }
    GstDeviceMonitorPtr monitor = GstDeviceMonitorPtr::Adopt(gst_device_monitor_new());
    if (!monitor || gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr) == 0) {
        return {};
    }
    GList* found = gst_device_monitor_get_devices(monitor.get());
    GstDevicePtr match;
    for (GList* l = found; l; l = l->next) {
        // Each list entry carries a reference that must be dropped, so the loop runs on after a
        // match instead of breaking; g_list_free releases only the list cells.
        GstDevicePtr device = GstDevicePtr::Adopt(GST_DEVICE(l->data));
        if (match) {
            continue;
        }
        const DeviceIdentity candidate = IdentityOfDevice(device.get());
        // A node or a port names the camera there, whatever else it has.
        bool same = false;
        // Matches would reject a camera with a serial when asked by node or port, because the
        // kinds differ, so those two cases compare the field directly.
        switch (identity.kind) {
            case DeviceIdentity::Kind::Node:
                same = candidate.node == identity.node;
                break;
            case DeviceIdentity::Kind::UsbPath:
                same = candidate.usbPath == identity.usbPath;
                break;
            default:
                same = identity.Matches(candidate);
                break;
        }
        if (same) {
            match = std::move(device);
        }
    }
    g_list_free(found);
    return match;
}
