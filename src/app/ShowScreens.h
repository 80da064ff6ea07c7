// SPDX-License-Identifier: GPL-2.0-or-later
// The screens the show window can go to, as --list-screens prints them and --show=SCREEN
// names them: numbered from 1 in the display's order, each with its name and rectangle. A
// screen's name is the platform's; where that name repeats and the screens are on different
// X screens (separate displays, each with its own origin), the X screen's number follows it
// after a colon: "screen:0", "screen:1".
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "platform/ui/Monitors.h"

struct ShowScreen {
    int number = 0;              // 1, 2, ... in the display's order
    std::string name;            // the platform's name, e.g. HDMI-1, or "screen:1" (above)
    RECT rect = {};              // in virtual-screen coordinates
    HMONITOR monitor = nullptr;  // valid while the application that listed it runs
    int xScreen = -1;            // the X screen's number; -1 off X11
};

// Adds the X screen's number to every name that repeats among screens of different X
// screens (the platform's names in, the listed names out).
void NameShowScreens(std::vector<ShowScreen>& screens);

// The display's screens now, named as above; empty when there is no display.
std::vector<ShowScreen> ListShowScreens();

// The index in screens of the screen that screenName gives: a number from the list, else a
// screen's name (the first of that name); an empty screenName gives the last screen (where a
// projector usually is when there are several). -1 when there is none.
int FindShowScreen(const std::vector<ShowScreen>& screens, const std::string& screenName);

// "2: HDMI-1 1920x1080+1280+0", the line --list-screens prints.
std::string DescribeShowScreen(const ShowScreen& screen);
