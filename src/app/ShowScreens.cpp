// SPDX-License-Identifier: GPL-2.0-or-later
#include "ShowScreens.h"

#include <algorithm>
#include <charconv>

namespace {

// Lists the display's screens and finds the one a user asks for by number or name. ListShowScreens
// passes its vector through EnumDisplayMonitors to CollectScreen, which appends one entry per
// monitor, numbered by the vector's size, and then has NameShowScreens tell repeated names apart.
// FindShowScreen therefore has to be given the finished list, since it compares with the suffixed
// names.
BOOL CollectScreen(HMONITOR monitor, HDC, RECT* rect, LPARAM data) {
    auto& screens = *reinterpret_cast<std::vector<ShowScreen>*>(data);
    ShowScreen screen;
    screen.number = static_cast<int>(screens.size()) + 1;
    screen.rect = *rect;
    screen.monitor = monitor;
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoA(monitor, &info)) {
        screen.name = info.szDevice;
    }
    screen.xScreen = GetMonitorXScreen(monitor);
    screens.push_back(screen);
    return TRUE;
}

}  // namespace

void NameShowScreens(std::vector<ShowScreen>& screens) {
    // Comparisons use this untouched copy: once the first of two "screen" entries became
    // "screen:0", the second would no longer find a repeat and would stay "screen".
    const std::vector<ShowScreen> given = screens;
    for (ShowScreen& screen : screens) {
        if (screen.xScreen < 0) {
            continue;
        }
        const bool repeatedElsewhere =
            std::any_of(given.begin(), given.end(), [&](const ShowScreen& other) {
                return other.name == screen.name && other.xScreen != screen.xScreen;
            });
        if (repeatedElsewhere) {
            screen.name += ":" + std::to_string(screen.xScreen);
        }
    }
}

std::vector<ShowScreen> ListShowScreens() {
    std::vector<ShowScreen> screens;
    EnumDisplayMonitors(nullptr, nullptr, &CollectScreen, reinterpret_cast<LPARAM>(&screens));
    NameShowScreens(screens);
    return screens;
}

int FindShowScreen(const std::vector<ShowScreen>& screens, const std::string& screenName) {
    const int count = static_cast<int>(screens.size());
    if (screenName.empty()) {
        return count - 1;
    }
    int number = 0;
    const char* end = screenName.data() + screenName.size();
    const auto [stop, error] = std::from_chars(screenName.data(), end, number);
    // Only a wholly numeric text counts as a number, so "2" gives index 1 while "2x" is looked up
    // as a name. A number outside the list gives -1 without trying the names.
    if (error == std::errc() && stop == end) {
        return number >= 1 && number <= count ? number - 1 : -1;
    }
    for (int i = 0; i < count; ++i) {
        if (screens[i].name == screenName) {
            return i;
        }
    }
    return -1;
}

std::string DescribeShowScreen(const ShowScreen& screen) {
    const RECT& r = screen.rect;
    return std::to_string(screen.number) + ": " + (screen.name.empty() ? "?" : screen.name) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + "+" +
           std::to_string(r.left) + "+" + std::to_string(r.top);
}
