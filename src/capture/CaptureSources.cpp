#include "capture/CaptureSources.h"

#include "capture/FriendlyName.h"
#include "capture/VideoCapture.h"
#include "platform/capture/CapturePlatform.h"
#include "platform/capture/GstCapturePlatform.h"

void SetCaptureSources(bool demo, const std::vector<std::string>& sources) {
    DefaultGstCapturePlatform().SetSources(demo, sources);
}

int ListCaptureDeviceNames(std::vector<std::string>& names) {
    names.clear();
    CapturePlatform& platform = CurrentCapturePlatform();
    platform.Start();
    int count = -1;
    if (std::unique_ptr<CaptureDeviceList> list = platform.ListDevices()) {
        count = 0;
        while (std::unique_ptr<CaptureMoniker> moniker = platform.NextDevice(*list)) {
            std::string name;
            if (platform.ReadDeviceName(*moniker, name) < 0) {
                name.clear();
            }
            names.push_back(CutUtf8(name, FRIENDLY_NAME_CAPACITY - 1));
            ++count;
        }
    }
    platform.End();
    return count;
}
