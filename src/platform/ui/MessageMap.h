// SPDX-License-Identifier: GPL-2.0-or-later
// Message maps: each class that handles messages has one static table of entries, in the order
// written, chained to its base class's table. A message goes to the first matching entry of
// the most derived table; each entry holds a captureless function that casts the target to the
// class that wrote the entry and calls the handler with typed arguments.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/Messages.h"

class CCmdTarget;

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // WM_ message; 0 ends the table
    UINT nCode;     // for WM_COMMAND: the notification code (BN_CLICKED, EN_CHANGE, 0 for commands)
    UINT nID;       // for WM_COMMAND: the first control or command id; else 0
    UINT nLastID;   // for WM_COMMAND: the last id of the range; else 0
    LRESULT (*pfn)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();  // nullptr for the root table
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Finds the first entry of the chain starting at map that takes the message; nullptr if none.
const AFX_MSGMAP_ENTRY* AfxFindMessageEntry(const AFX_MSGMAP* map, UINT message, WPARAM wParam);

#define DECLARE_MESSAGE_MAP()                     \
protected:                                        \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)          \
    const AFX_MSGMAP* theClass::GetMessageMap() const { \
        return GetThisMessageMap();                     \
    }                                                   \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {   \
        using ThisClass [[maybe_unused]] = theClass;    \
        using TheBaseClass = baseClass;                 \
        static const AFX_MSGMAP_ENTRY messageEntries[] = {
#define END_MESSAGE_MAP()                                                                        \
    { 0, 0, 0, 0, nullptr }                                                                      \
    }                                                                                            \
    ;                                                                                            \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &messageEntries[0]}; \
    return &messageMap;                                                                          \
    }

// Commands (menu items, accelerators, buttons) and control notifications.
#define ON_COMMAND(id, memberFxn)                                 \
    {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id), \
     [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT {          \
         (static_cast<ThisClass*>(target)->*(memberFxn))();       \
         return 0;                                                \
     }},

#define ON_CONTROL(code, id, memberFxn)                                                 \
    {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), \
     [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT {                                \
         (static_cast<ThisClass*>(target)->*(memberFxn))();                             \
         return 0;                                                                      \
     }},

#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)

// Window messages with their typed handlers.
#define ON_WM_SYSCOMMAND()                                                                     \
    {WM_SYSCOMMAND, 0, 0, 0, [](CCmdTarget* target, WPARAM wParam, LPARAM lParam) -> LRESULT { \
         static_cast<ThisClass*>(target)->OnSysCommand(static_cast<UINT>(wParam), lParam);     \
         return 0;                                                                             \
     }},

#define ON_WM_PAINT()                                                       \
    {WM_PAINT, 0, 0, 0, [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(target)->OnPaint();                        \
         return 0;                                                          \
     }},

#define ON_WM_QUERYDRAGICON()                                                                  \
    {WM_QUERYDRAGICON, 0, 0, 0, [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT {            \
         return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(target)->OnQueryDragIcon()); \
     }},

#define ON_WM_TIMER()                                                              \
    {WM_TIMER, 0, 0, 0, [](CCmdTarget* target, WPARAM wParam, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(target)->OnTimer(static_cast<UINT_PTR>(wParam));  \
         return 0;                                                                 \
     }},

#define ON_WM_HELPINFO()                                                                          \
    {WM_HELP, 0, 0, 0, [](CCmdTarget* target, WPARAM, LPARAM lParam) -> LRESULT {                 \
         return static_cast<ThisClass*>(target)->OnHelpInfo(reinterpret_cast<HELPINFO*>(lParam)); \
     }},
