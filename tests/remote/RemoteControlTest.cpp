// SPDX-License-Identifier: GPL-2.0-or-later
// The remote control over the loopback, sending with liblo's client to a capture dialog on the
// scripted camera: each message's effect on the dialog's own controls, the state reply, the
// feedback, the allow list, quitting, and the drop lines on standard error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "CommandLine.h"
#include "RemoteTestSupport.h"
#include "ShowWnd.h"
#include "platform/remote/OscPacket.h"
#include "resource.h"

namespace {

using Drop = CRemoteControl::Drop;

// A 5x3 camera picture, a different colour in each corner.
Picture Corners() {
    // The filler is not black, so a background grabbed from this picture has nonzero bytes for
    // BackgroundGrabbed to find.
    Picture p(5, 3, RGBTRIPLE{90, 90, 90});
    p.at(0, 0) = {255, 0, 0};
    p.at(4, 0) = {0, 255, 0};
    p.at(0, 2) = {0, 0, 255};
    p.at(4, 2) = {255, 255, 255};
    return p;
}

// True once the pipeline's background has a nonzero byte. No bits at all, or an entirely black
// picture, counts as not grabbed.
bool BackgroundGrabbed(TestCaptureDlg& dlg) {
    const CDib& background = dlg.m_pipeline.Background();
    const BYTE* bits = background.GetBits();
    for (int i = 0; bits != nullptr && i < background.GetSizeImage(); ++i) {
        if (bits[i] != 0) {
            return true;
        }
    }
    return false;
}

std::string ArgumentText(const OscArgument& a) {
    switch (a.kind) {
        case OscArgument::Kind::Int:
            return std::to_string(a.intValue);
        case OscArgument::Kind::Float: {
            std::ostringstream out;
            // The stream's default of six significant digits decides how expected texts are
            // written: the root of 0.02 reads 0.141421, and a half reads 0.5.
            out << a.floatValue;
            return out.str();
        }
        case OscArgument::Kind::String:
            return "\"" + a.text + "\"";
        case OscArgument::Kind::Other:
            break;
    }
    return "?";
}

// One line for each message, its address and then its arguments, so that a whole reply can be
// compared as one string and a failure shows all of it.
std::string Describe(const std::vector<OscMessage>& messages) {
    std::string out;
    for (const OscMessage& m : messages) {
        out += m.address;
        for (const OscArgument& a : m.arguments) {
            out += " " + ArgumentText(a);
        }
        out += "\n";
    }
    return out;
}

class RemoteControl : public RemoteTest {};

// Every message goes through the controls: the box's text, the mode buttons, 実行 / ストップ;
// what is dropped changes nothing and is counted by its kind.
TEST_F(RemoteControl, EachMessageActsThroughTheDialogsControls) {
    // What is sent and what must be seen afterwards. The controls are given as the box's text, the
    // threshold, the mode and whether the capture runs.
    struct Step {
        Msg message;
        Controls after;
        int drop;  // -1: taken, else the Drop it counts as
    };
    constexpr int TAKEN = -1;
    const auto bad = static_cast<int>(Drop::BadArguments);
    const auto unknown = static_cast<int>(Drop::UnknownAddress);
    const auto unavailable = static_cast<int>(Drop::Unavailable);
    // The rows build on each other, so their order matters: a dropped message must leave the
    // values of the row before. The fader squares its value, 0.5 * 0.5 * 10000 = 2500. Steps are
    // held within 0 to 10000: 9400 + 1000 gives 10000, and the lowest int added to 100 gives 0
    // rather than wrapping round. That int is written as a subtraction because 2147483648 does not
    // fit an int.
    const Step steps[] = {
        {Msg("/velmora/threshold").i(1234), {"1234", 1234, 1, true}, TAKEN},
        {Msg("/velmora/threshold").f(250.0f), {"250", 250, 1, true}, TAKEN},
        {Msg("/velmora/threshold/fader").f(0.5f), {"2500", 2500, 1, true}, TAKEN},
        {Msg("/velmora/threshold/fader").i(1), {"10000", 10000, 1, true}, TAKEN},
        {Msg("/velmora/threshold/step").i(-600), {"9400", 9400, 1, true}, TAKEN},
        {Msg("/velmora/threshold/step").i(1000), {"10000", 10000, 1, true}, TAKEN},
        {Msg("/velmora/threshold/fader").f(0.1f), {"100", 100, 1, true}, TAKEN},
        {Msg("/velmora/threshold/step").i(-2147483647 - 1), {"0", 0, 1, true}, TAKEN},
        {Msg("/velmora/threshold").i(10001), {"0", 0, 1, true}, bad},
        {Msg("/velmora/threshold").s("5"), {"0", 0, 1, true}, bad},
        {Msg("/velmora/threshold"), {"0", 0, 1, true}, bad},
        {Msg("/velmora/threshold/fader").f(1.5f), {"0", 0, 1, true}, bad},
        {Msg("/velmora/threshold").i(777), {"777", 777, 1, true}, TAKEN},
        {Msg("/velmora/mode").i(2), {"777", 777, 2, true}, TAKEN},
        {Msg("/velmora/mode").s("translucent"), {"777", 777, 3, true}, TAKEN},
        {Msg("/velmora/mode").f(1.0f), {"777", 777, 1, true}, TAKEN},
        {Msg("/velmora/mode").i(4), {"777", 777, 1, true}, bad},
        {Msg("/velmora/mode").s("red"), {"777", 777, 1, true}, bad},
        {Msg("/velmora/stop"), {"777", 777, 1, false}, TAKEN},
        {Msg("/velmora/run").f(0.0f), {"777", 777, 1, false}, TAKEN},  // a button's release
        {Msg("/velmora/toggle").f(1.0f), {"777", 777, 1, true}, TAKEN},
        {Msg("/velmora/toggle"), {"777", 777, 1, false}, TAKEN},
        {Msg("/velmora/run").i(1), {"777", 777, 1, true}, TAKEN},
        {Msg("/velmora/run").s("go"), {"777", 777, 1, true}, bad},
        {Msg("/velmora/bogus").i(1), {"777", 777, 1, true}, unknown},
        {Msg("/other/threshold").i(5), {"777", 777, 1, true}, unknown},
        {Msg("/velmora/mirror").i(1), {"777", 777, 1, true}, TAKEN},
        {Msg("/velmora/show/fullscreen").i(1), {"777", 777, 1, true}, unavailable},
        {Msg("/velmora/steady/clean-mask").i(1), {"777", 777, 1, true}, TAKEN},
        {Msg("/velmora/steady/shadows").i(1), {"777", 777, 1, true}, TAKEN},
        {Msg("/velmora/steady/shadows").i(0), {"777", 777, 1, true}, TAKEN},
        {Msg("/velmora/steady/bogus").i(1), {"777", 777, 1, true}, unavailable},
        {Msg("/velmora/quit"), {"777", 777, 1, true}, unavailable},
    };
    AddCamera(Corners());
    MakeRemote();
    TestCaptureDlg dlg;
    const INT_PTR result = RunModal(dlg, [&] {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.message.Describe());
            // A copy, not a reference: the counters go on counting while the message is handled.
            const CRemoteControl::Counters before = remote->GetCounters();
            Send(step.message);
            // Waits for the answer to a state request sent after the message, by which time the
            // message itself has been dealt with.
            Sync();
            EXPECT_EQ(ReadControls(dlg), step.after);
            const CRemoteControl::Counters& after = remote->GetCounters();
            // Looks at all kinds, so a drop counted under the wrong kind fails too. For a message
            // that is taken, step.drop is -1, matches no kind, and each difference must be 0.
            for (int kind = 0; kind < CRemoteControl::DROP_KINDS; ++kind) {
                EXPECT_EQ(after.dropped[kind] - before.dropped[kind], kind == step.drop ? 1u : 0u)
                    << "drop kind " << kind;
            }
        }
        // These settings are not part of Controls, so their rows are checked here by what they
        // left in the pipeline. Shadows was switched on and then off again.
        EXPECT_TRUE(dlg.m_pipeline.Turn().mirror);
        EXPECT_TRUE(dlg.m_pipeline.Steady().cleanMask);
        EXPECT_FALSE(dlg.m_pipeline.Steady().shadows);
        // The dialog is still open here, the quit row having been dropped as unavailable, so it
        // takes a key to end it.
        UiTestKey(&dlg, UiKey::Escape);
    });
    EXPECT_EQ(result, IDCANCEL) << "no message ends the dialog without --osc-allow-quit";
}

TEST_F(RemoteControl, SnapshotBackgroundAndCountdownPressTheDialogsButtons) {
    AddCamera(Corners());
    MakeRemote();
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        Send(Msg("/velmora/snapshot"));
        Sync();
        EXPECT_TRUE(std::filesystem::exists(folder / "snap000.bmp"));
        // Taking a snapshot must not grab the background as a side effect, and the countdown check
        // below needs to start without one.
        EXPECT_FALSE(BackgroundGrabbed(dlg));
        Send(Msg("/velmora/countdown").f(1.0f));
        Sync();
        // Stops half a second into the third step, when the grab is still due; the wait below then
        // leaves it time to come.
        UiTestProcessEvents(2 * CRemoteControl::COUNTDOWN_STEP_MS + 500);
        EXPECT_FALSE(BackgroundGrabbed(dlg)) << "the countdown runs three seconds";
        EXPECT_TRUE(WaitFor([&] { return BackgroundGrabbed(dlg); }, 1500));
        // Takes away the background the countdown grabbed, or the check after the next message
        // would pass without that message doing anything.
        dlg.m_pipeline.SetBackground(CDib());
        Send(Msg("/velmora/background"));
        Sync();
        EXPECT_TRUE(BackgroundGrabbed(dlg));
        UiTestKey(&dlg, UiKey::Escape);
    });
}

// With a show window, full screen and the countdown are its own F / Escape and C keys.
TEST_F(RemoteControl, ShowWindowFullScreenAndCountdownGoThroughItsKeys) {
    AddCamera(Corners());
    MakeRemote();
    // Set before the dialog exists, since the dialog makes its show window from these settings.
    CShowWnd::SetSettings(ShowSettings{true, "", ShowScaling::Smooth, false, {}});
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        // A failed ASSERT returns from this script only, not from the test, and skips the Escape
        // at its end.
        ASSERT_TRUE(dlg.m_pShowWnd);
        CShowWnd& show = *dlg.m_pShowWnd;
        EXPECT_TRUE(show.IsFullScreen());
        // Each value is sent twice to show that it sets the state rather than toggling it: a
        // second 0 stays framed, a second 1 stays full screen. The 2 is neither, so it is dropped
        // and the window stays as it was.
        const struct {
            Msg message;
            bool fullScreen;
        } steps[] = {
            {Msg("/velmora/show/fullscreen").i(0), false},
            {Msg("/velmora/show/fullscreen").i(0), false},  // stays framed
            {Msg("/velmora/show/fullscreen").f(1.0f), true},
            {Msg("/velmora/show/fullscreen").i(1), true},
            {Msg("/velmora/show/fullscreen").i(2), true},  // dropped
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.message.Describe());
            Send(step.message);
            Sync();
            // IsFullScreen gives a BOOL, compared with FALSE first so that any nonzero value
            // counts as true.
            EXPECT_EQ(show.IsFullScreen() != FALSE, step.fullScreen);
        }
        // Only the value 2 was refused; asking for the state the window already has is not an
        // error.
        EXPECT_EQ(remote->GetCounters().Dropped(Drop::BadArguments), 1u);
        Send(Msg("/velmora/countdown"));
        Sync();
        // Read right after the message, so the countdown still shows the number it starts from.
        EXPECT_EQ(show.CountdownShown(), CShowWnd::COUNTDOWN_FROM);
        UiTestKey(&dlg, UiKey::Escape);
    });
    // The settings belong to the class and outlast this test; without the reset, later dialogs
    // would open a show window too.
    CShowWnd::SetSettings(ShowSettings{});
}

// One bundle, to the sender, with the whole state.
TEST_F(RemoteControl, StateIsAnsweredToTheSenderAsOneBundle) {
    // The name has a letter outside ASCII, to show that it arrives unharmed in the reply's last
    // message.
    AddCamera(Corners(), "Bühne links");
    MakeRemote();
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        Send(Msg("/velmora/mode").i(3));
        Send(Msg("/velmora/threshold").i(4321));
        UiTestProcessEvents(1300);  // a second of ticks for the rate
        // Sent by hand rather than through Sync, so that the test can see whether the answer came
        // as a bundle.
        SendRaw(EncodeOscMessage({"/velmora/state", {}}));
        std::vector<OscMessage> reply;
        bool bundle = false;
        ASSERT_TRUE(Receive(reply, 2000, &bundle));
        EXPECT_TRUE(bundle);
        // An ASSERT, because the lines below index into the reply.
        ASSERT_EQ(reply.size(), 7u) << Describe(reply);
        // The rate is measured and differs from run to run, so its own text is put into the
        // expected string and its value is checked apart, within 8 frames a second of the tick
        // rate.
        const std::string fps = ArgumentText(reply[5].arguments.at(0));
        EXPECT_EQ(Describe(reply),
                  "/velmora/running 1\n/velmora/mode 3\n/velmora/threshold 4321\n"
                  "/velmora/recording 0\n/velmora/dropped 0\n/velmora/fps " +
                      fps + "\n/velmora/source \"Bühne links\"\n");
        EXPECT_NEAR(reply[5].arguments.at(0).floatValue, 1000.0 / CCaptureDlg::TICK_PERIOD_MS, 8.0);
        dlg.Click(IDC_STOP);
        // Longer than the second over which the rate is counted, so no tick from before the stop
        // is left in it.
        UiTestProcessEvents(1100);
        EXPECT_EQ(Sync()[5].arguments.at(0).floatValue, 0.0) << "no ticks, no frames";
        UiTestKey(&dlg, UiKey::Escape);
    });
}

// The surface follows the operator: the whole state at start, then each change as it
// happens, from the keyboard or from the remote, and nothing while nothing changes.
TEST_F(RemoteControl, FeedbackSendsEachChangeOfState) {
    AddCamera(Corners());
    MakeRemote({}, true);
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        std::vector<OscMessage> sent;
        // The first bundle holds the whole state unasked. The dialog starts at threshold 200, and
        // the fader position is the root of 200 / 10000, or 0.141421.
        ASSERT_TRUE(Receive(sent));
        EXPECT_EQ(Describe(sent),
                  "/velmora/running 1\n/velmora/mode 1\n/velmora/threshold 200\n"
                  "/velmora/threshold/fader 0.141421\n/velmora/recording 0\n");
        // Typed into the box as an operator would. One change of the threshold sends two messages,
        // the value and its fader position, the root of 0.25; the mode and the running state have
        // not changed and stay out.
        UiTestSetText(dlg.Item(IDC_THRESHOLD), "2500");
        ASSERT_TRUE(Receive(sent));
        EXPECT_EQ(Describe(sent), "/velmora/threshold 2500\n/velmora/threshold/fader 0.5\n");
        dlg.Click(IDC_STOP);
        ASSERT_TRUE(Receive(sent));
        EXPECT_EQ(Describe(sent), "/velmora/running 0\n");
        // Sent as a word, reported back as its number.
        Send(Msg("/velmora/mode").s("green"));
        ASSERT_TRUE(Receive(sent));
        EXPECT_EQ(Describe(sent), "/velmora/mode 2\n");
        Send(Msg("/velmora/mode").i(2));  // no change, no feedback
        // Silence can only be shown by waiting: three poll periods give the feedback several
        // chances to send something it should not.
        EXPECT_FALSE(Receive(sent, 3 * CRemoteControl::FEEDBACK_POLL_MS)) << Describe(sent);
        UiTestKey(&dlg, UiKey::Escape);
    });
}

// A bundle is taken at once, whatever its time tag, in its order.
TEST_F(RemoteControl, BundlesAreAppliedAtOnceInOrder) {
    AddCamera(Corners());
    MakeRemote();
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        lo_timetag later = {0, 0};
        lo_timetag_now(&later);
        // An hour ahead: were the time tag obeyed, nothing would have changed by the time the
        // controls are read.
        later.sec += 3600;
        lo_bundle bundle = lo_bundle_new(later);
        // The threshold comes twice with different values, so the final 300 also proves the order;
        // applied backwards, the bundle would leave 100.
        const std::pair<const char*, int> messages[] = {
            {"/velmora/threshold", 100}, {"/velmora/mode", 3}, {"/velmora/threshold", 300}};
        for (const auto& [path, value] : messages) {
            lo_message message = lo_message_new();
            lo_message_add_int32(message, value);
            lo_bundle_add_message(bundle, path, message);  // the bundle frees it
        }
        ASSERT_GE(lo_send_bundle(to, bundle), 0);
        // Frees the messages along with the bundle, so none of them may be freed separately.
        lo_bundle_free_recursive(bundle);
        Sync();
        EXPECT_EQ(ReadControls(dlg), (Controls{"300", 300, 3, true}));
        EXPECT_EQ(remote->GetCounters().applied, 4u) << "three, and the state request";
        UiTestKey(&dlg, UiKey::Escape);
    });
}

// 127.0.0.2 is another address of this machine: with the server on every interface and only
// 127.0.0.1 allowed, its datagrams are dropped.
TEST_F(RemoteControl, SendersOutsideTheAllowListAreDroppedAndCounted) {
    AddCamera(Corners());
    RemoteSettings settings;
    std::string error;
    // Port 0 lets the system choose a free port, and /32 allows exactly one address.
    ASSERT_EQ(
        CRemoteControl::ParseSettings("0.0.0.0:0", "127.0.0.1/32", "", false, settings, error), 0)
        << error;
    MakeRemote(settings);
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(0x7F000002);
        ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(OSC_LOOPBACK);
        target.sin_port = htons(remotePort);
        const std::vector<std::uint8_t> datagram =
            EncodeOscMessage({"/velmora/threshold", {OscArgument::Int(999)}});
        ::sendto(other, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target),
                 sizeof target);
        ::close(other);
        // Comes from the allowed address and after the foreign datagram, so its answer means that
        // datagram has been looked at already.
        Sync();
        EXPECT_EQ(ReadControls(dlg).box, "200");
        EXPECT_EQ(remote->GetCounters().Dropped(Drop::Refused), 1u);
        // The same message from the allowed address is taken, which shows that the sender and not
        // the content decided.
        Send(Msg("/velmora/threshold").i(999));
        Sync();
        EXPECT_EQ(ReadControls(dlg).box, "999");
        UiTestKey(&dlg, UiKey::Escape);
    });
}

TEST_F(RemoteControl, QuitEndsTheDialogAs終DoesAndNothingAfterItIsTaken) {
    AddCamera(Corners());
    RemoteSettings settings;
    settings.allowQuit = true;
    MakeRemote(settings);
    TestCaptureDlg dlg;
    const INT_PTR result = RunModal(dlg, [&] {
        // Both messages travel in one datagram, so the threshold is certain to be at hand when
        // quit is carried out and must be left alone.
        const std::vector<std::uint8_t> bundle = EncodeOscBundle(
            {{"/velmora/quit", {}}, {"/velmora/threshold", {OscArgument::Int(42)}}});
        // No Sync here: its state request would be counted as well and spoil the counts below.
        SendRaw(bundle);
        // The dialog's modal loop ends once this script returns; RunModal fails the test if
        // the dialog is still open then.
        EXPECT_TRUE(WaitFor([&] { return remote->GetCounters().datagrams == 1; }));
        // Gives a threshold change that should not happen the time to show itself.
        UiTestProcessEvents(100);
        EXPECT_EQ(dlg.m_threshold, 200);
        // Quit alone was applied.
        EXPECT_EQ(remote->GetCounters().applied, 1u);
    });
    // No key was pressed in this script: the message itself ended the dialog, with the result that
    // Escape gives.
    EXPECT_EQ(result, IDCANCEL);
}

// At most one line a minute for each kind; the next line tells how many went unreported.
TEST_F(RemoteControl, DropLinesComeAtMostOnceAMinutePerKind) {
    AddCamera(Corners());
    MakeRemote();
    // The test's own clock, read by reference: adding to nowMs moves the remote's time without any
    // waiting.
    std::int64_t nowMs = 1000;
    std::FILE* log = std::tmpfile();
    remote->SetClock([&] { return nowMs; });
    remote->SetLog(log);
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        const OscEndpoint from{0x7F000001, 5000};
        // The address carries a terminal escape sequence; the log must show its control character
        // as a question mark, so that a sender cannot steer the operator's terminal.
        const OscReceived unknown{OscReceived::Kind::Messages, from, {{"/velmora/b\x1b[2Jad", {}}}};
        const OscReceived malformed{OscReceived::Kind::Malformed, from, {}};
        // Handed straight to the remote, past the network, so each one is received at an exact
        // time. The first of each kind writes a line, the other two are only counted.
        for (int i = 0; i < 3; ++i) {
            remote->Receive(unknown);
            remote->Receive(malformed);
        }
        // One millisecond short of the interval: the fourth unknown message is still held back.
        nowMs += CRemoteControl::LOG_INTERVAL_MS - 1;
        remote->Receive(unknown);
        // Now the interval is exactly over, so the fifth writes a line and reports 2 + 1 = 3 held
        // back.
        nowMs += 1;
        remote->Receive(unknown);
        UiTestKey(&dlg, UiKey::Escape);
    });
    std::rewind(log);
    std::string text;
    for (int c = std::fgetc(log); c != EOF; c = std::fgetc(log)) {
        text += static_cast<char>(c);
    }
    std::fclose(log);
    // Two malformed datagrams stay unmentioned, because the number held back is only told with the
    // next line of the same kind.
    EXPECT_EQ(text,
              "velmora: OSC: a message to the unknown address /velmora/b?[2Jad from "
              "127.0.0.1:5000 was dropped\n"
              "velmora: OSC: a malformed datagram from 127.0.0.1:5000 was dropped\n"
              "velmora: OSC: a message to the unknown address /velmora/b?[2Jad from "
              "127.0.0.1:5000 was dropped (and 3 more since the last such line)\n");
    // The counters miss nothing, whether a line was written or not: 3 + 1 + 1 unknown and 3
    // malformed.
    EXPECT_EQ(remote->GetCounters().Dropped(Drop::UnknownAddress), 5u);
    EXPECT_EQ(remote->GetCounters().Dropped(Drop::Malformed), 3u);
}

TEST(RemoteSettings, OptionsAreCheckedBeforeAnythingOpens) {
    // A bare port needs no allow list and neither does a loopback address, but listening on every
    // interface does. The refused rows each break one rule: no allow list, a prefix above 32, a
    // feedback target without a host, a port above 65535.
    const struct {
        const char* osc;
        const char* allow;
        const char* feedback;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"9000", "", "", nullptr},
        {"127.0.0.5:9000", "", "", nullptr},
        {"0.0.0.0:9000", "", "", "needs --osc-allow"},
        {"0.0.0.0:9000", "192.168.1.0/24", "", nullptr},
        {"0.0.0.0:9000", "any", "localhost:9001", nullptr},
        {"9000", "192.168.1.0/33", "", "--osc-allow takes"},
        {"9000", "", "9001", "not HOST:PORT"},
        {"70000", "", "", "not a number from 0 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.osc) + " " + c.allow + " " + c.feedback);
        RemoteSettings settings;
        std::string error;
        const int result =
            CRemoteControl::ParseSettings(c.osc, c.allow, c.feedback, false, settings, error);
        if (c.error == nullptr) {
            EXPECT_EQ(result, 0) << error;
        } else {
            EXPECT_EQ(result, -1);
            // Only a part of the message is compared, so the words around it may change.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

// The remote's options go with --osc and with the live program only.
TEST(RemoteSettings, CommandLineOptionsGoWithOscAndTheLiveProgram) {
    // Values are given both behind an equals sign and as the next argument; both forms must be
    // read. The lone --osc has nothing after it to take as its port.
    const struct {
        std::vector<const char*> args;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {{"--osc", "9000", "--osc-allow=10.0.0.0/8", "--osc-feedback", "h:1", "--osc-allow-quit"},
         nullptr},
        {{"--osc-allow", "any"}, "go with --osc"},
        {{"--osc-feedback=h:1"}, "go with --osc"},
        {{"--osc-allow-quit"}, "go with --osc"},
        {{"--osc"}, "--osc needs PORT"},
        {{"--osc", "9000", "--render", "--source", "c.mp4", "--background", "first", "--mode",
          "blue", "--record", "o.webm"},
         "not with --render"},
    };
    for (const auto& c : cases) {
        // The parser gets the arguments as main does, with the program's name in front.
        std::vector<const char*> argv = {"velmora"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front());
        CommandLine line;
        std::string error;
        const int result =
            ParseCommandLine(static_cast<int>(argv.size()), argv.data(), line, error);
        if (c.error == nullptr) {
            ASSERT_EQ(result, 0) << error;
            // The expected values are those of the one accepted row; another accepted row would
            // need its own.
            EXPECT_EQ(line.osc, "9000");
            EXPECT_EQ(line.oscAllow, "10.0.0.0/8");
            EXPECT_EQ(line.oscFeedback, "h:1");
            EXPECT_TRUE(line.oscAllowQuit);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    // An option the parser takes must also be found in the help text.
    const std::string usage = CommandLineUsage("velmora");
    for (const char* option :
         {"--osc [ADDRESS:]PORT", "--osc-allow", "--osc-feedback HOST:PORT", "--osc-allow-quit"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

TEST(RemoteSettings, FaderIsASquareRootScale) {
    // The threshold is the fader squared times 10000, rounded: 0.1414 gives 199.94 and so 200,
    // where cutting off would give 199. Going back, the root of 0.02 is 0.141421, within the
    // tolerance of 0.1414.
    const struct {
        double fader;
        int threshold;
    } cases[] = {{0.0, 0},    {0.01, 1},   {0.1, 100},  {0.1414, 200},
                 {0.5, 2500}, {0.9, 8100}, {1.0, 10000}};
    for (const auto& c : cases) {
        EXPECT_EQ(CRemoteControl::FaderToThreshold(c.fader), c.threshold) << c.fader;
        EXPECT_NEAR(CRemoteControl::ThresholdToFader(c.threshold), c.fader, 1e-4);
    }
}

// The real program: a taken port ends the start with status 2 and a line saying so, before
// any camera is asked about (there is no camera at all here).
TEST(RemoteStart, ATakenPortEndsTheStartWithStatus2BeforeTheDeviceQuestion) {
    // Holds its port for the whole test, so that the program finds it taken.
    OscServer holder;
    std::string error;
    ASSERT_EQ(holder.Open({OSC_LOOPBACK, 0}, OscAllowList::Loopback(), error), 0);
    // The environment variable must be set: a std::string cannot be made from the null pointer
    // getenv gives otherwise.
    const std::string program = std::string(std::getenv("VELMORA_BINARY_DIR")) + "/velmora";
    // The second option is refused for another reason, listening on every interface without an
    // allow list, and must end the start in the same way.
    for (const std::string& option :
         {"--osc " + std::to_string(holder.Bound().port), std::string("--osc 0.0.0.0:9")}) {
        SCOPED_TRACE(option);
        // The pipe carries standard output only, so the error lines are sent there too. A program
        // that hangs is ended after 20 seconds, and timeout's own status 124 then fails the check
        // for 2.
        const std::string command = "timeout 20 " + program + " " + option + " 2>&1";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        const int status = ::pclose(pipe);
        // pclose returns a wait status; the exit code in it has a meaning only if the program
        // ended by itself.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << output;
        EXPECT_NE(output.find("velmora: "), std::string::npos) << output;
        EXPECT_EQ(output.find("camera"), std::string::npos) << output;
    }
}

// The real program with the demo scene and a recording: it answers the state over the
// network, and /velmora/quit ends it as 終 does (status 0, the recording finished).
TEST(RemoteStart, TheProgramAnswersAndQuitsWithItsRecordingFinished) {
    // The process id keeps test runs at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmora-osc-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::uint16_t port = 0;
    {
        // The block ends the probe's life, and with it its hold on the port, before the program is
        // started on that port.
        OscServer probe;  // a free port, given back at once
        std::string error;
        ASSERT_EQ(probe.Open({OSC_LOOPBACK, 0}, OscAllowList::Loopback(), error), 0);
        port = probe.Bound().port;
    }
    // Started from inside the folder, so the recording's relative name lands there. The timeout
    // also bounds the join below should the program never quit.
    const std::string command = "cd " + folder.string() + " && timeout 60 " +
                                std::getenv("VELMORA_BINARY_DIR") + "/velmora --demo --yes --osc " +
                                std::to_string(port) + " --osc-allow-quit --record show.webm 2>&1";
    int status = -1;
    std::string output;
    // Reading the pipe blocks until the program ends, so it needs a thread of its own while this
    // one talks to the program. Output and status are written there and must not be read here
    // before the join.
    std::thread program([&] {
        std::FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[256];
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        status = pipe != nullptr ? ::pclose(pipe) : -1;
    });
    // Left unbound: the first send gives it a port, and the answers come back to that port.
    const int client = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(OSC_LOOPBACK);
    target.sin_port = htons(port);
    const auto send = [&](const char* address) {
        const std::vector<std::uint8_t> datagram = EncodeOscMessage({address, {}});
        ::sendto(client, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target),
                 sizeof target);
    };
    std::vector<OscMessage> reply;
    std::vector<std::uint8_t> buffer(4096);
    // The program may not be listening yet, and a datagram sent too early is lost, so the request
    // is repeated, up to 200 times 100 ms or some 20 seconds. The loop ends as soon as an answer
    // has been decoded.
    for (int attempt = 0; attempt < 200 && reply.empty(); ++attempt) {
        send("/velmora/state");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Does not wait: with nothing there it returns -1 and the next round asks again.
        const ssize_t got = ::recv(client, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            DecodeOscPacket(buffer.data(), static_cast<std::size_t>(got), reply);
        }
    }
    // Sent even if no answer came, so that a program that is running can still end.
    send("/velmora/quit");
    // Must come before the first ASSERT: one that failed would return with the thread still
    // joinable, and destroying such a thread terminates the whole test program.
    program.join();
    ::close(client);
    ASSERT_EQ(reply.size(), 7u) << output;
    // The same seven messages in the same order as the dialog's state reply: the fourth tells that
    // a recording is running, the last names the source.
    EXPECT_EQ(reply[3].address, "/velmora/recording");
    EXPECT_EQ(reply[3].arguments.at(0).intValue, 1);
    EXPECT_EQ(reply[6].arguments.at(0).text.empty(), false);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    // A program stopped by the timeout would give 124 here instead.
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_TRUE(std::filesystem::exists(folder / "show.webm")) << output;
    // A .part file left behind would mean that the recording had not been finished.
    EXPECT_FALSE(std::filesystem::exists(folder / "show.webm.part")) << output;
    std::filesystem::remove_all(folder);
}

}  // namespace
