// SPDX-License-Identifier: GPL-2.0-or-later
// Dialog data exchange: moving values between a dialog's members and its controls and
// validating them. A failed validation shows its message, gives the control the focus with its
// text selected, and ends the exchange through CDataExchange::Fail.
#pragma once

#include "platform/WinTypes.h"

class CWnd;

// The framework's exception for an exchange that failed; UpdateData catches it.
class CUserException {};

class CDataExchange {
public:
    CDataExchange(CWnd* dlgWnd, BOOL saveAndValidate);

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;

    // The control of this id that the following validation refers to.
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);

    // Gives the last prepared control the focus (an edit control with its whole text
    // selected) and throws CUserException.
    [[noreturn]] void Fail();

private:
    HWND m_hWndLastControl = nullptr;
    bool m_bEditLastControl = false;
};

void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
void DDX_Text(CDataExchange* pDX, int id, int& value);
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal);

// How the save direction reads an edit control's text as an int: the first 31 characters,
// blanks and tabs around an optional sign and decimal digits, a signed zero rejected, values
// beyond the 32-bit range read as the nearest limit. FALSE when it is not an integer.
bool AfxParseDecimalInt(const char* utf8Text, int& value);
