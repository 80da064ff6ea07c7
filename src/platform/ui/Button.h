// SPDX-License-Identifier: GPL-2.0-or-later
// CButton: a button control bound to its window by DDX_Control.
#pragma once

#include "platform/ui/Wnd.h"

class CButton : public CWnd {};
