// SPDX-License-Identifier: GPL-2.0-or-later
// CStatic: a static control (text, icon or frame) bound to its window by DDX_Control.
#pragma once

#include "platform/ui/Wnd.h"

class CStatic : public CWnd {};
