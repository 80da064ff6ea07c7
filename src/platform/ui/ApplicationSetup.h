// SPDX-License-Identifier: GPL-2.0-or-later
// What the framework sets up on the Qt application before the program runs. Private.
#pragma once

// Names the application after the executable, maps the dialog fonts and installs Qt's
// Japanese translations. Needs the QApplication; safe to call more than once.
void AfxSetUpApplication();
