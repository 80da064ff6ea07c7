// SPDX-License-Identifier: GPL-2.0-or-later
#include "remote/RemoteControl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include "platform/remote/OscPacket.h"
#include "platform/ui/DialogItems.h"
#include "resource.h"

namespace {

// Lets OSC messages operate the dialog and reports the dialog's state back over OSC. Open stores
// the settings and opens the server, Start connects it to a dialog and hooks, and Stop cuts both
// off again. Receive passes each message of an accepted datagram to Apply, which clicks buttons,
// fills the threshold box or calls a hook; failures end in CountDrop, which limits the log lines.
// ReadState takes its values mostly from the controls, so changes made by hand are reported too,
// and m_sent remembers what feedback last reported.
constexpr std::string_view PREFIX = "/velmora/";
// Starts with PREFIX, so an address matching it has already passed the first check in Apply.
constexpr std::string_view STEADY_PREFIX = "/velmora/steady/";
// How much of an address or type list a drop line quotes.
constexpr std::size_t QUOTED_BYTES = 64;

// Parallel to MODE_NAMES: index i stands for mode i + 1 in both, so "green" at index 1 is mode 2.
// The two must keep the same order.
constexpr int MODE_IDS[] = {IDC_MODE_BLUE, IDC_MODE_GREEN, IDC_MODE_TRANSLUCENT};
constexpr const char* MODE_NAMES[] = {"blue", "green", "translucent"};

// Holds the object between SetPendingRemoteControl and TakePendingRemoteControl. As a
// function-local static it is created on first use, whatever the order of other static objects.
std::unique_ptr<CRemoteControl>& Pending() {
    static std::unique_ptr<CRemoteControl> pending;
    return pending;
}

// A steady clock does not jump when the system time is set. Its zero point is arbitrary, so only
// differences between two readings mean anything.
std::int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Text from the network as one printable line: other bytes become '?', and it is cut short.
std::string Quote(std::string_view text) {
    std::string out(text.substr(0, QUOTED_BYTES));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            c = '?';
        }
    }
    // Tests the original length, since out is already cut; the result is at most 67 bytes.
    if (text.size() > QUOTED_BYTES) {
        out += "...";
    }
    return out;
}

std::string TypeList(const OscMessage& message) {
    // Written like an OSC type tag string: an int and a string give ",is".
    std::string types = ",";
    for (const OscArgument& argument : message.arguments) {
        types += argument.typeTag;
    }
    return Quote(types);
}

// An argument as a whole number: an int, or a float rounded to the nearest one.
bool AsInt(const OscArgument& argument, int& value) {
    if (argument.kind == OscArgument::Kind::Int) {
        value = argument.intValue;
        return true;
    }
    // NaN and infinities are refused, and the bound keeps the rounded value within int. Halves
    // round away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (argument.kind == OscArgument::Kind::Float && std::isfinite(argument.floatValue) &&
        std::fabs(argument.floatValue) < 2147483647.0) {
        value = static_cast<int>(std::lround(argument.floatValue));
        return true;
    }
    return false;
}

// Ints are accepted as well, because many controllers send whole numbers without a decimal part.
// Strings and non-finite floats fail and leave value as it was.
bool AsFloat(const OscArgument& argument, double& value) {
    if (argument.kind == OscArgument::Kind::Float && std::isfinite(argument.floatValue)) {
        value = argument.floatValue;
        return true;
    }
    if (argument.kind == OscArgument::Kind::Int) {
        value = argument.intValue;
        return true;
    }
    return false;
}

// A switch's one argument: 0 or 1.
bool AsSwitch(const OscMessage& message, bool& on) {
    int value = 0;
    // Floats pass through AsInt, so 1.0 switches on and 0.4 rounds to off, while 2 is refused.
    if (message.arguments.size() != 1 || !AsInt(message.arguments[0], value) ||
        (value != 0 && value != 1)) {
        return false;
    }
    on = value == 1;
    return true;
}

// A trigger (run, snapshot, ...) takes no argument, or one number: a button that sends 1 when
// pressed and 0 when released triggers once, on the press. -1: wrong arguments, 0: released,
// 1: trigger.
int AsTrigger(const OscMessage& message) {
    if (message.arguments.empty()) {
        return 1;
    }
    double value = 0.0;
    // Read as a float and not rounded: a pressure of 0.3 still triggers, where AsInt would make it
    // 0.
    if (message.arguments.size() != 1 || !AsFloat(message.arguments[0], value)) {
        return -1;
    }
    return value != 0.0 ? 1 : 0;
}

OscMessage IntMessage(const char* address, int value) {
    return {address, {OscArgument::Int(value)}};
}

OscMessage FloatMessage(const char* address, double value) {
    return {address, {OscArgument::Float(value)}};
}

// Shifts the kind by one because 0 means applied; Receive subtracts the one again.
constexpr int DropResult(CRemoteControl::Drop kind) {
    return 1 + static_cast<int>(kind);
}

}  // namespace

int CRemoteControl::ParseSettings(const std::string& osc, const std::string& allow,
                                  const std::string& feedback, bool allowQuit,
                                  RemoteSettings& settings, std::string& error) {
    // Filled separately and copied only at the end, so settings stays unchanged when any part
    // fails.
    RemoteSettings parsed;
    if (ParseOscListenAddress(osc, parsed.listen, error) != 0) {
        return -1;
    }
    // Without an allow list only a loopback listen address is accepted; listening on any other one
    // requires the senders to be named.
    if (!allow.empty()) {
        if (parsed.allow.Parse(allow, error) != 0) {
            return -1;
        }
    } else if (!IsOscLoopback(parsed.listen.address)) {
        error = "listening for OSC on " + FormatOscEndpoint(parsed.listen) +
                " needs --osc-allow (networks such as 192.168.1.0/24, or any)";
        return -1;
    }
    if (!feedback.empty()) {
        if (ResolveOscEndpoint(feedback, parsed.feedbackTo, error) != 0) {
            return -1;
        }
        parsed.feedback = true;
    }
    parsed.allowQuit = allowQuit;
    settings = parsed;
    return 0;
}

// A square curve gives finer control at the low end: fader 0.5 yields a quarter of MAX_THRESHOLD.
// Values outside 0 to 1 are clamped first.
int CRemoteControl::FaderToThreshold(double fader) {
    const double f = std::clamp(fader, 0.0, 1.0);
    return static_cast<int>(std::lround(MAX_THRESHOLD * f * f));
}

// Inverse of FaderToThreshold: a quarter of MAX_THRESHOLD gives 0.5. The clamp keeps out-of-range
// values from producing a fader above 1.
double CRemoteControl::ThresholdToFader(int threshold) {
    return std::sqrt(static_cast<double>(std::clamp(threshold, MIN_THRESHOLD, MAX_THRESHOLD)) /
                     MAX_THRESHOLD);
}

// The tick rate and the log interval read the time through m_nowMs, so replacing that function
// replaces their clock.
CRemoteControl::CRemoteControl() : m_nowMs(SteadyNowMs) {}

CRemoteControl::~CRemoteControl() {
    // The server and timer callbacks capture this, so they have to be stopped before the members
    // go.
    Stop();
}

int CRemoteControl::Open(const RemoteSettings& settings, std::string& error) {
    // Kept for Start, which takes the feedback setting from here, and for Receive and Apply later.
    m_settings = settings;
    return m_server.Open(settings.listen, settings.allow, error);
}

void CRemoteControl::Start(CDialog& dialog, RemoteHooks hooks) {
    // Dialog, hooks and the cleared stop flag must be in place before the server starts, since
    // Receive relies on all three.
    m_pDialog = &dialog;
    m_hooks = std::move(hooks);
    m_stopped = false;
    m_server.Start([this](const OscReceived& received) { Receive(received); });
    if (m_settings.feedback) {
        // The first report goes out at once; the timer then polls, which is how changes made in
        // the dialog itself get noticed.
        SendFeedback();
        m_feedbackTimer.Start(FEEDBACK_POLL_MS, [this] { SendFeedback(); });
    }
}

void CRemoteControl::Stop() {
    // Can run twice, once for a quit message and again from the destructor. The flag and the
    // cleared dialog pointer also end a Receive loop that is still in progress.
    m_stopped = true;
    m_server.Stop();
    m_feedbackTimer.Stop();
    m_countdownTimer.Stop();
    m_pDialog = nullptr;
}

void CRemoteControl::Receive(const OscReceived& received) {
    // Counts every datagram, including those refused or malformed, while applied and dropped
    // messages are counted one by one.
    ++m_counters.datagrams;
    if (received.kind == OscReceived::Kind::Refused) {
        CountDrop(Drop::Refused, "", received.from);
        return;
    }
    if (received.kind == OscReceived::Kind::Malformed) {
        CountDrop(Drop::Malformed, "", received.from);
        return;
    }
    for (const OscMessage& message : received.messages) {
        // A quit ends the dialog: what follows it in the bundle is not applied.
        if (m_stopped || m_pDialog == nullptr) {
            return;
        }
        const int result = Apply(message, received.from);
        if (result == 0) {
            ++m_counters.applied;
            continue;
        }
        // Undoes the shift of DropResult.
        const auto kind = static_cast<Drop>(result - 1);
        std::string detail = Quote(message.address);
        if (kind == Drop::BadArguments) {
            detail += " " + TypeList(message);
        }
        CountDrop(kind, detail, received.from);
    }
    // Answers without waiting for the next poll, and once per datagram: a bundle that sets mode
    // and threshold causes a single report.
    if (m_settings.feedback && !m_stopped) {
        SendFeedback();
    }
}

// Returns 0 when the message was accepted, otherwise a DropResult code. Accepted does not mean
// that something changed: a button release or a click on a disabled button also gives 0. Names are
// compared exactly, without OSC address patterns.
int CRemoteControl::Apply(const OscMessage& message, const OscEndpoint& from) {
    const std::string_view address = message.address;
    if (!address.starts_with(PREFIX)) {
        return DropResult(Drop::UnknownAddress);
    }
    const std::string_view name = address.substr(PREFIX.size());
    // Runs the action on a press only; a release is accepted without effect, so it does not show
    // up as a drop.
    const auto trigger = [&](auto action) {
        const int pressed = AsTrigger(message);
        if (pressed < 0) {
            return DropResult(Drop::BadArguments);
        }
        if (pressed > 0) {
            action();
        }
        return 0;
    };
    // Arguments are checked before the hook, so a bad value is reported as such even where the
    // switch is unavailable. An empty hook and one returning nonzero both count as unavailable.
    const auto toggleSwitch = [&](const std::function<int(bool)>& hook) {
        bool on = false;
        if (!AsSwitch(message, on)) {
            return DropResult(Drop::BadArguments);
        }
        return hook && hook(on) == 0 ? 0 : DropResult(Drop::Unavailable);
    };
    HWND hwnd = m_pDialog->GetSafeHwnd();

    if (name == "run") {
        return trigger([&] { ClickButton(IDC_RUN); });
    }
    if (name == "stop") {
        return trigger([&] { ClickButton(IDC_STOP); });
    }
    if (name == "toggle") {
        return trigger([&] {
            CWnd* run = m_pDialog->GetDlgItem(IDC_RUN);
            // An enabled run button means nothing is running, the same test ReadState uses.
            ClickButton(run && IsWindowEnabled(run->GetSafeHwnd()) ? IDC_RUN : IDC_STOP);
        });
    }
    if (name == "background") {
        return trigger([&] { ClickButton(IDC_GET_BACKGROUND); });
    }
    if (name == "countdown") {
        return trigger([&] {
            // The hook has the first chance; a result of 0 means it took the countdown over.
            // Otherwise the countdown runs here, and another trigger sets it back to
            // COUNTDOWN_FROM.
            if (m_hooks.startCountdown && m_hooks.startCountdown() == 0) {
                return;
            }
            m_countdown = COUNTDOWN_FROM;
            m_countdownTimer.Start(COUNTDOWN_STEP_MS, [this] { CountdownStep(); });
        });
    }
    if (name == "snapshot") {
        return trigger([&] { ClickButton(IDC_SNAPSHOT); });
    }
    if (name == "mode") {
        if (message.arguments.size() != 1) {
            return DropResult(Drop::BadArguments);
        }
        const OscArgument& argument = message.arguments[0];
        int mode = 0;
        if (argument.kind == OscArgument::Kind::String) {
            for (int i = 0; i < 3; ++i) {
                // "translucent" matches at i = 2 and gives 3. An unknown name leaves 0, which the
                // range check below refuses.
                mode = argument.text == MODE_NAMES[i] ? i + 1 : mode;
            }
        } else if (!AsInt(argument, mode)) {
            mode = 0;
        }
        if (mode < 1 || mode > 3) {
            return DropResult(Drop::BadArguments);
        }
        ClickButton(MODE_IDS[mode - 1]);
        return 0;
    }
    if (name == "threshold") {
        int threshold = 0;
        // A value out of range is refused here, whereas threshold/step clamps its result to the
        // limits.
        if (message.arguments.size() != 1 || !AsInt(message.arguments[0], threshold) ||
            threshold < MIN_THRESHOLD || threshold > MAX_THRESHOLD) {
            return DropResult(Drop::BadArguments);
        }
        SetThreshold(threshold);
        return 0;
    }
    if (name == "threshold/fader") {
        double fader = 0.0;
        // Checked here although FaderToThreshold clamps, so that a wrong value is reported as a
        // drop instead of being applied as the nearest limit.
        if (message.arguments.size() != 1 || !AsFloat(message.arguments[0], fader) || fader < 0.0 ||
            fader > 1.0) {
            return DropResult(Drop::BadArguments);
        }
        SetThreshold(FaderToThreshold(fader));
        return 0;
    }
    if (name == "threshold/step") {
        int step = 0;
        if (message.arguments.size() != 1 || !AsInt(message.arguments[0], step)) {
            return DropResult(Drop::BadArguments);
        }
        BOOL valid = FALSE;
        const int current = static_cast<int>(GetDlgItemInt(hwnd, IDC_THRESHOLD, &valid, TRUE));
        // When the box holds no valid number there is nothing to step from; the message is then
        // accepted without effect.
        if (valid) {
            // Widened first: a step of INT_MIN must not wrap.
            const std::int64_t next = std::clamp<std::int64_t>(std::int64_t(current) + step,
                                                               MIN_THRESHOLD, MAX_THRESHOLD);
            SetThreshold(static_cast<int>(next));
        }
        return 0;
    }
    if (name == "show/fullscreen") {
        return toggleSwitch(m_hooks.setShowFullScreen);
    }
    if (name == "mirror") {
        return toggleSwitch(m_hooks.setMirror);
    }
    // The size test sends an address with nothing after the prefix on to the unknown-address
    // result.
    if (address.starts_with(STEADY_PREFIX) && address.size() > STEADY_PREFIX.size()) {
        const std::string steady(address.substr(STEADY_PREFIX.size()));
        // The inner lambda borrows steady and the hooks by reference, which holds because
        // toggleSwitch calls it before returning. Without a setSteady hook an empty function is
        // passed, which toggleSwitch reports as unavailable.
        return toggleSwitch(m_hooks.setSteady ? std::function<int(bool)>([&](bool on) {
            return m_hooks.setSteady(steady, on);
        })
                                              : std::function<int(bool)>());
    }
    if (name == "state") {
        // Goes to the sender of the request, not to the feedback address, and works with feedback
        // off. Arguments are ignored.
        ReplyState(from);
        return 0;
    }
    if (name == "quit") {
        // Tested before the arguments, so a quit that is not allowed is reported as unavailable
        // whatever it carries.
        if (!m_settings.allowQuit) {
            return DropResult(Drop::Unavailable);
        }
        return trigger([&] {
            // 終's own click: the dialog ends as the button ends it, and nothing after this
            // message is taken.
            ClickButton(IDCANCEL);
            // Has to follow the click, because Stop clears the dialog pointer that ClickButton
            // uses.
            Stop();
        });
    }
    return DropResult(Drop::UnknownAddress);
}

// The dialog's buttons are clicked as the show window's keys click them: a disabled button
// ignores the click, as it ignores the mouse.
void CRemoteControl::ClickButton(int id) {
    // A button the dialog does not have is skipped silently.
    if (CWnd* button = m_pDialog->GetDlgItem(id)) {
        button->SendMessage(BM_CLICK);
    }
}

// The box's text is the threshold: the dialog's own handling of the change applies it.
void CRemoteControl::SetThreshold(int threshold) {
    // The final TRUE has the value written as signed, so the cast to UINT does not alter a
    // negative number.
    SetDlgItemInt(m_pDialog->GetSafeHwnd(), IDC_THRESHOLD, static_cast<UINT>(threshold), TRUE);
}

void CRemoteControl::CountdownStep() {
    // With a count of 3 the first two steps only lower it to 2 and 1; the third reaches 0, stops
    // the timer and takes the background.
    if (--m_countdown > 0 || m_pDialog == nullptr) {
        return;
    }
    m_countdownTimer.Stop();
    ClickButton(IDC_GET_BACKGROUND);
}

CRemoteControl::State CRemoteControl::ReadState() const {
    // Starts from the last reported state, so whatever cannot be read now, such as a half-typed
    // threshold, keeps its reported value.
    State state = m_sent;
    if (m_pDialog == nullptr) {
        return state;
    }
    const HWND hwnd = m_pDialog->GetSafeHwnd();
    CWnd* run = m_pDialog->GetDlgItem(IDC_RUN);
    // Running is inferred from the run button being disabled; a missing button counts as not
    // running.
    state.running = run && !IsWindowEnabled(run->GetSafeHwnd()) ? 1 : 0;
    state.mode = 0;
    // Counts down so that the lowest index is written last: with the first and third checked, mode
    // becomes 3 and then 1.
    for (int i = 2; i >= 0; --i) {
        CWnd* button = m_pDialog->GetDlgItem(MODE_IDS[i]);
        if (button && button->SendMessage(BM_GETCHECK) == BST_CHECKED) {
            state.mode = i + 1;  // the first checked button wins, as in the dialog
        }
    }
    BOOL valid = FALSE;
    const int threshold = static_cast<int>(GetDlgItemInt(hwnd, IDC_THRESHOLD, &valid, TRUE));
    if (valid && threshold >= MIN_THRESHOLD && threshold <= MAX_THRESHOLD) {
        state.threshold = threshold;  // otherwise the last valid value stays in use
    }
    state.recording = m_hooks.status && m_hooks.status().recording ? 1 : 0;
    return state;
}

void CRemoteControl::SendFeedback() {
    if (!m_settings.feedback || m_pDialog == nullptr) {
        return;
    }
    const State state = ReadState();
    // Nothing changed since the last report, so no packet is sent; the very first report always
    // goes out.
    if (m_sentAny && state == m_sent) {
        return;
    }
    std::vector<OscMessage> changes;
    if (!m_sentAny || state.running != m_sent.running) {
        changes.push_back(IntMessage("/velmora/running", state.running));
    }
    if (!m_sentAny || state.mode != m_sent.mode) {
        changes.push_back(IntMessage("/velmora/mode", state.mode));
    }
    // One change gives two messages, the number and its fader position, so both kinds of control
    // can follow it.
    if (!m_sentAny || state.threshold != m_sent.threshold) {
        changes.push_back(IntMessage("/velmora/threshold", state.threshold));
        changes.push_back(
            FloatMessage("/velmora/threshold/fader", ThresholdToFader(state.threshold)));
    }
    if (!m_sentAny || state.recording != m_sent.recording) {
        changes.push_back(IntMessage("/velmora/recording", state.recording));
    }
    // Becomes the reference for the next comparison and the fallback values of ReadState.
    m_sent = state;
    m_sentAny = true;
    m_server.Send(m_settings.feedbackTo, EncodeOscBundle(changes));
}

// Sends the full state whether or not it changed, and leaves m_sent alone, so a request does not
// hide a change from the regular feedback.
void CRemoteControl::ReplyState(const OscEndpoint& to) {
    const State state = ReadState();
    const RemoteStatus status = m_hooks.status ? m_hooks.status() : RemoteStatus{};
    // An OSC int has 32 bits, so a larger count is reported as INT32_MAX.
    const std::int64_t dropped = std::clamp<std::int64_t>(status.droppedFrames, 0, INT32_MAX);
    const std::vector<OscMessage> reply = {
        IntMessage("/velmora/running", state.running),
        IntMessage("/velmora/mode", state.mode),
        IntMessage("/velmora/threshold", state.threshold),
        IntMessage("/velmora/recording", status.recording ? 1 : 0),
        IntMessage("/velmora/dropped", static_cast<int>(dropped)),
        FloatMessage("/velmora/fps", FramesPerSecond()),
        {"/velmora/source", {OscArgument::String(status.source)}},
    };
    m_server.Send(to, EncodeOscBundle(reply));
}

void CRemoteControl::NoteTick() {
    const std::int64_t now = m_nowMs();
    m_lastTickMs = now;
    // A negative start means no window is open yet. The first tick only opens one and is not
    // counted, so intervals are counted, not ticks.
    if (m_tickWindowStartMs < 0) {
        m_tickWindowStartMs = now;
        m_ticksInWindow = 0;
        return;
    }
    ++m_ticksInWindow;
    const std::int64_t elapsed = now - m_tickWindowStartMs;
    if (elapsed >= 1000) {
        // Divides by the time that really passed: ticks every 40 ms give 25 intervals in 1000 ms,
        // so 25.0, and 25 intervals in 1250 ms give 20.0. The closing tick also opens the next
        // window.
        m_fps = m_ticksInWindow * 1000.0 / static_cast<double>(elapsed);
        m_tickWindowStartMs = now;
        m_ticksInWindow = 0;
    }
}

// The rate of the last full second of ticks; 0 once no tick came for a second (stopped).
double CRemoteControl::FramesPerSecond() const {
    if (m_lastTickMs < 0 || m_nowMs() - m_lastTickMs > 1000) {
        return 0.0;
    }
    return m_fps;
}

// The first drop of a kind is told at once; later ones only once a minute has passed since
// that kind's last line, with the number dropped in between.
void CRemoteControl::CountDrop(Drop kind, const std::string& detail, const OscEndpoint& from) {
    const int k = static_cast<int>(kind);
    // Counted before the log limit applies, so the counters include drops that get no line.
    ++m_counters.dropped[k];
    const std::int64_t now = m_nowMs();
    // The limit is separate for each kind. After a line at 0 s, drops at 10 s and 20 s only raise
    // m_unreported; one at 61 s prints a line ending in "(and 2 more since the last such line)".
    if (m_lineShown[k] && now - m_lastLineMs[k] < LOG_INTERVAL_MS) {
        ++m_unreported[k];
        return;
    }
    const std::string sender = FormatOscEndpoint(from);
    std::string line;
    switch (kind) {
        case Drop::Malformed:
            line = "a malformed datagram from " + sender + " was dropped";
            break;
        case Drop::UnknownAddress:
            line =
                "a message to the unknown address " + detail + " from " + sender + " was dropped";
            break;
        case Drop::BadArguments:
            line = "a message " + detail + " from " + sender +
                   " was dropped: wrong arguments or a value out of range";
            break;
        case Drop::Refused:
            line = "a datagram from " + sender + " was dropped: the sender is not in --osc-allow";
            break;
        case Drop::Unavailable:
            line = "a message " + detail + " from " + sender + " was dropped: " +
                   (detail == "/velmora/quit" ? "quitting needs --osc-allow-quit"
                                              : "not available here");
            break;
    }
    if (m_unreported[k] > 0) {
        line += " (and " + std::to_string(m_unreported[k]) + " more since the last such line)";
    }
    // Without a log the bookkeeping below still runs as if the line had been written.
    if (m_log != nullptr) {
        std::fprintf(m_log, "velmora: OSC: %s\n", line.c_str());
    }
    m_lineShown[k] = true;
    m_lastLineMs[k] = now;
    m_unreported[k] = 0;
}

void SetPendingRemoteControl(std::unique_ptr<CRemoteControl> remote) {
    // An object still waiting here is destroyed and replaced.
    Pending() = std::move(remote);
}

std::unique_ptr<CRemoteControl> TakePendingRemoteControl() {
    // Moving out leaves the holder null, so a second call returns nullptr until another object is
    // set. Ownership passes to the caller.
    return std::move(Pending());
}
