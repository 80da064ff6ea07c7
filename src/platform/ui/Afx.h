// SPDX-License-Identifier: GPL-2.0-or-later
// Everything the program's code uses of the dialog framework.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/Button.h"
#include "platform/ui/CmdTarget.h"
#include "platform/ui/DC.h"
#include "platform/ui/DataExchange.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/MessageMap.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Resource.h"
#include "platform/ui/Static.h"
#include "platform/ui/String.h"
#include "platform/ui/Styles.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/Wnd.h"
