// SPDX-License-Identifier: GPL-2.0-or-later
// Whether Qt will find a display before it is started: Qt's window-system platforms abort the
// process when their display cannot be opened, so the framework asks first and ends with a
// plain message instead.
#pragma once

#include <string>

// Empty when the platforms Qt will try (QT_QPA_PLATFORM, or X11 and Wayland when it is unset)
// include one that needs no display server (offscreen, minimal, vnc, ...) or one whose display
// server answers. Otherwise what is wrong, e.g. "cannot open display :1" or
// "cannot open display (DISPLAY is not set)".
std::string AfxDisplayProblem();
