// SPDX-License-Identifier: GPL-2.0-or-later
// A scripted capture platform and a recording message-box responder, both put in place for
// the life of a test.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/capture/testing/ScriptedCapturePlatform.h"
#include "platform/ui/MessageBox.h"

// Lets a test script the answers to message boxes and compare the boxes shown. The fixture's
// responder notes each request as a ShownBox and takes the next answer for a Yes/No question; the
// constants and Question build the boxes to compare with. Answers must be queued before the call
// that asks.
struct ShownBox {
    std::string text;
    std::string caption;
    UINT type;
    bool operator==(const ShownBox&) const = default;
};

inline void PrintTo(const ShownBox& box, std::ostream* os) {
    *os << "{\"" << box.text << "\", \"" << box.caption << "\", " << box.type << "}";
}

class ScriptedCaptureFixture : public ::testing::Test {
protected:
    ScriptedCaptureFixture() {
        m_previousPlatform = SetCapturePlatform(&platform);
        m_previousResponder = SetMessageBoxResponder([this](const MessageBoxRequest& request) {
            EXPECT_EQ(request.owner, nullptr);
            boxes.push_back({request.text, request.caption, request.type});
            if ((request.type & MB_TYPEMASK) != MB_YESNO) {
                return IDOK;
            }
            // A question too many fails the test and is answered No, which also keeps front() off
            // an empty queue.
            if (answers.empty()) {
                ADD_FAILURE() << "unexpected question: " << request.text;
                return IDNO;
            }
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        });
    }
    ~ScriptedCaptureFixture() override {
        // The responder captures this fixture and the platform is its member, so both are taken
        // out before the members go.
        SetMessageBoxResponder(m_previousResponder);
        SetCapturePlatform(m_previousPlatform);
    }

    ScriptedCapturePlatform platform;
    std::deque<int> answers;  // for the Yes/No questions, in order
    std::vector<ShownBox> boxes;

private:
    CapturePlatform* m_previousPlatform = nullptr;
    MessageBoxResponder m_previousResponder;
};

inline ShownBox Question(const std::string& name) {
    return {name, "このデバイスを使用しますか？", MB_YESNO};
}
inline const ShownBox NO_DEVICE_BOX{"ビデオキャプチャデバイスが存在しません", "ERROR", MB_OK};
inline const ShownBox BIND_FAILED_BOX{"バインド失敗", "ERROR", MB_OK};
