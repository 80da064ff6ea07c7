// SPDX-License-Identifier: GPL-2.0-or-later
// The identity texts that --source takes: parsed back into the identity they name, and
// matched against a camera's identity the way a returning camera is recognised.
#include "platform/capture/DeviceIdentity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

DeviceIdentity Serial(const char* serial, const char* vendor, const char* product) {
    DeviceIdentity id;
    id.kind = DeviceIdentity::Kind::Serial;
    id.serial = serial;
    id.vendorId = vendor;
    id.productId = product;
    id.usbPath = "pci-0000:00:14.0-usb-0:3:1.0";
    id.node = "/dev/video3";
    return id;
}

DeviceIdentity Port(const char* path) {
    DeviceIdentity id;
    id.kind = DeviceIdentity::Kind::UsbPath;
    id.usbPath = path;
    id.node = "/dev/video3";
    return id;
}

TEST(DeviceIdentity, TextNamesTheCameraItWasTakenFrom) {
    const DeviceIdentity camera = Serial("SN4711", "1d6b", "0102");
    EXPECT_EQ(camera.Text(), "id:1d6b:0102:SN4711");
    const struct {
        const char* text;
        bool parses;
        bool matches;
    } cases[] = {
        {"id:1d6b:0102:SN4711", true, true},
        {"id:SN4711", true, true},                // the serial alone: any vendor and product
        {"id:0x1D6B:0x0102:SN4711", true, true},  // ids as PipeWire writes them
        {"id:1d6b:0102:sn4711", true, false},     // a serial keeps its case
        {"id:1d6b:0102:SN4712", true, false},
        {"id:046d:0825:SN4711", true, false},
        {"id:SN471", true, false},
        {"usb:pci-0000:00:14.0-usb-0:3:1.0", true, false},  // a serial camera is no port
        {"id:", false, false},
        {"usb:", false, false},
        {"/dev/video3", false, false},
        {"SN4711", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DeviceIdentity parsed = Port("untouched");
        ASSERT_EQ(ParseDeviceIdentity(c.text, parsed), c.parses);
        if (!c.parses) {
            EXPECT_EQ(parsed.usbPath, "untouched");
            continue;
        }
        EXPECT_EQ(parsed.Matches(camera), c.matches);
        EXPECT_EQ(camera.Matches(parsed), c.matches);
    }
}

TEST(DeviceIdentity, PortsAndNodesMatchOnlyThemselves) {
    const DeviceIdentity port = Port("pci-0000:00:14.0-usb-0:2:1.0");
    DeviceIdentity parsed;
    ASSERT_TRUE(ParseDeviceIdentity(port.Text(), parsed));
    EXPECT_TRUE(parsed.Matches(port));
    EXPECT_FALSE(Port("pci-0000:00:14.0-usb-0:2:1.1").Matches(port));
    DeviceIdentity node;
    node.kind = DeviceIdentity::Kind::Node;
    node.node = "/dev/video3";
    EXPECT_EQ(node.Text(), "/dev/video3");
    EXPECT_FALSE(node.Matches(port)) << "same node, other kind";
    DeviceIdentity none;
    EXPECT_FALSE(none.Matches(none));
    EXPECT_EQ(none.Text(), "");
}

}  // namespace
