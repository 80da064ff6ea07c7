// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/CaptureSources.h"

#include "capture/FriendlyName.h"
#include "capture/VideoCapture.h"
#include "platform/capture/CapturePlatform.h"
#include "platform/capture/GstCapturePlatform.h"

// Source choices go to the GStreamer platform, while listing asks whichever capture platform is
// current. Both listing functions run the same loop, which starts the platform, walks its devices
// and ends it again; they differ only in whether node and identity are added.
void SetCaptureSources(bool demo, const std::vector<std::string>& sources) {
    DefaultGstCapturePlatform().SetSources(demo, sources);
}

void SetCaptureLoop(bool loop) {
    DefaultGstCapturePlatform().SetLoop(loop);
}

namespace {

int ListDevices(std::vector<std::string>& names, bool withIdentity) {
    names.clear();
    CapturePlatform& platform = CurrentCapturePlatform();
    platform.Start();
    // Stays -1 when the platform gives no list; a list without entries gives 0.
    int count = -1;
    if (std::unique_ptr<CaptureDeviceList> list = platform.ListDevices()) {
        count = 0;
        while (std::unique_ptr<CaptureMoniker> moniker = platform.NextDevice(*list)) {
            std::string name;
            if (platform.ReadDeviceName(*moniker, name) < 0) {
                // A device whose name cannot be read keeps its place, with an empty name.
                name.clear();
            }
            // One byte of the capacity is left for the closing zero that CopyFriendlyName writes.
            std::string line = CutUtf8(name, FRIENDLY_NAME_CAPACITY - 1);
            std::string node, identity;
            if (withIdentity && platform.ReadDeviceIdentity(*moniker, node, identity) == 0) {
                line += "\t" + node + "\t" + identity;
            }
            names.push_back(std::move(line));
            ++count;
        }
    }
    platform.End();
    return count;
}

}  // namespace

int ListCaptureDeviceNames(std::vector<std::string>& names) {
    return ListDevices(names, false);
}

int ListCaptureDeviceLines(std::vector<std::string>& lines) {
    return ListDevices(lines, true);
}
