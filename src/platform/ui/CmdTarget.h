// SPDX-License-Identifier: GPL-2.0-or-later
// CCmdTarget: the root of every class that receives messages and commands through a message
// map. Targets are handed to the framework by address, so they are neither copied nor moved.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/MessageMap.h"

class CCmdTarget {
public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget();

    virtual const AFX_MSGMAP* GetMessageMap() const;

    // Runs the handler of the command or control notification (code, id) in this target's
    // map; TRUE when an entry took it.
    BOOL OnCmdMsg(UINT id, UINT code);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
};
