// SPDX-License-Identifier: GPL-2.0-or-later
// CString: a small owned text, UTF-8 inside.
#pragma once

#include <string>

#include "platform/WinTypes.h"

class CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}

    // Loads the string resource id; FALSE (and empty) when the table holds no such string.
    BOOL LoadString(UINT id);

    BOOL IsEmpty() const { return m_text.empty(); }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    operator const char*() const { return m_text.c_str(); }

private:
    std::string m_text;
};
