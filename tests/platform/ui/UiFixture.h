// SPDX-License-Identifier: GPL-2.0-or-later
// A small resource table of the tests' own and a fixture that runs dialogs modally from a
// script, with a responder answering (and recording) every message box.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Afx.h"
#include "platform/ui/testing/UiTest.h"

// Ids of the test templates.
inline constexpr UINT IDD_TEST = 10;   // a dialog with every kind of control
inline constexpr UINT IDD_PLAIN = 11;  // no system menu, an OK button, nothing else
inline constexpr UINT IDS_TEST = 7;
inline constexpr UINT IDI_TEST = 5;

inline constexpr int IDC_FIRST = 1001;
inline constexpr int IDC_SECOND = 1002;
inline constexpr int IDC_EDIT = 1004;
inline constexpr int IDC_FRAME = 1005;
inline constexpr int IDC_RADIO_A = 1006;
inline constexpr int IDC_RADIO_B = 1007;
inline constexpr int IDC_RADIO_C = 1008;
inline constexpr int IDC_RADIO_D = 1009;  // starts a second group
inline constexpr int IDC_RADIO_E = 1010;

const CResourceTable& TestResources();
// The bytes of the test icon IDI_TEST: 32x32 blue with a red 2x2 top-left corner and a
// transparent bottom-right pixel; 16x16 lime with a transparent top-left pixel.
const std::vector<unsigned char>& TestIconBytes();

struct RecordedBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

class UiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Runs the dialog modally; script runs from inside its modal loop. The dialog is ended
    // with -2 should the script leave it open.
    INT_PTR RunModal(CDialog& dialog, std::function<void()> script);

    std::vector<RecordedBox> m_boxes;

private:
    MessageBoxResponder m_previousResponder;
};

// A dialog of the test template whose handlers record what reaches them and run optional
// hooks. Its exchange binds the frame and exchanges m_value with the edit control, validated
// to 0..10000.
class ScriptedDlg : public CDialog {
public:
    explicit ScriptedDlg(UINT templateId = IDD_TEST, CWnd* parent = nullptr)
        : CDialog(templateId, parent) {}

    CStatic m_frame;
    int m_value = 0;
    bool m_exchange = true;

    std::function<void(ScriptedDlg&)> m_onInit;
    std::function<void(ScriptedDlg&)> m_onPaint;
    std::function<void(ScriptedDlg&, UINT_PTR)> m_onTimer;

    std::vector<std::string> m_calls;  // handler names in order
    std::vector<UINT_PTR> m_timerIds;
    std::vector<UINT> m_sysCommands;
    int m_paints = 0;

    using CDialog::OnCancel;
    using CDialog::OnOK;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        if (!m_exchange) {
            return;
        }
        if (GetDlgItem(IDC_FRAME)) {
            DDX_Control(pDX, IDC_FRAME, m_frame);
        }
        if (GetDlgItem(IDC_EDIT)) {
            DDX_Text(pDX, IDC_EDIT, m_value);
            DDV_MinMaxInt(pDX, m_value, 0, 10000);
        }
    }
    BOOL OnInitDialog() override {
        const BOOL result = CDialog::OnInitDialog();
        if (m_onInit) {
            m_onInit(*this);
        }
        return result;
    }
    void OnCancel() override {
        m_calls.push_back("OnCancel");
        CDialog::OnCancel();
    }
    void OnOK() override {
        m_calls.push_back("OnOK");
        CDialog::OnOK();
    }
    void OnPaint() {
        ++m_paints;
        if (m_onPaint) {
            m_onPaint(*this);
        } else {
            CDialog::OnPaint();
        }
    }
    void OnTimer(UINT_PTR id) {
        m_timerIds.push_back(id);
        if (m_onTimer) {
            m_onTimer(*this, id);
        }
        CDialog::OnTimer(id);
    }
    void OnSysCommand(UINT id, LPARAM lParam) {
        m_sysCommands.push_back(id);
        CDialog::OnSysCommand(id, lParam);
    }
    void OnFirst() { m_calls.push_back("OnFirst"); }
    void OnSecond() { m_calls.push_back("OnSecond"); }
    void OnEditChange() { m_calls.push_back("OnEditChange"); }
    void OnRadioB() { m_calls.push_back("OnRadioB"); }

    DECLARE_MESSAGE_MAP()
};
