// SPDX-License-Identifier: GPL-2.0-or-later
// CRemoteControl: the program's Open Sound Control remote (--osc). It maps each message onto
// the capture dialog's own controls (a click of a button, a check of a mode button, a new text
// in the threshold box), as the show window's keys do, so the dialog and the show window show
// whatever a control surface did and the dialog keeps its own rules. It answers
// /velmora/state with a bundle, sends each change of state to the feedback target, counts what
// it drops and tells standard error at most one line a minute for each kind of drop.
//
// What the dialog's other parts offer (the show window, the mirror, the steady switches, the
// recording's state) comes in through RemoteHooks: an empty entry means "not available here".
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/remote/OscServer.h"
#include "platform/ui/Afx.h"
#include "platform/ui/EventSources.h"

// What the dialog knows beyond its controls, for the state reply and the feedback.
struct RemoteStatus {
    bool recording = false;
    std::int64_t droppedFrames = 0;
    std::string source;
};

// Each entry returns 0 when done, -1 when the thing is not there (no show window, no mirror).
struct RemoteHooks {
    std::function<int(bool on)> setShowFullScreen;
    std::function<int(bool on)> setMirror;
    // name: the last part of /velmora/steady/NAME.
    std::function<int(const std::string& name, bool on)> setSteady;
    // The show window's countdown; -1 (or none) and the remote counts down by itself.
    std::function<int()> startCountdown;
    std::function<RemoteStatus()> status;
};

struct RemoteSettings {
    OscEndpoint listen;
    OscAllowList allow = OscAllowList::Loopback();
    bool allowQuit = false;
    bool feedback = false;
    OscEndpoint feedbackTo;
};

class CRemoteControl {
public:
    // The kinds of dropped input, each counted and told on its own.
    enum class Drop { Malformed, UnknownAddress, BadArguments, Refused, Unavailable };
    static constexpr int DROP_KINDS = 5;

    struct Counters {
        std::uint64_t datagrams = 0;  // every datagram taken from the socket
        std::uint64_t applied = 0;    // messages acted on
        std::array<std::uint64_t, DROP_KINDS> dropped{};
        std::uint64_t Dropped(Drop kind) const { return dropped[static_cast<int>(kind)]; }
    };

    // What the dialog shows: whether it runs, the mode (1 blue, 2 green, 3 translucent, 0
    // none), the threshold in its box, whether it records.
    struct State {
        int running = 0;
        int mode = 0;
        int threshold = 0;
        int recording = 0;
        bool operator==(const State&) const = default;
    };

    static constexpr int MIN_THRESHOLD = 0;
    static constexpr int MAX_THRESHOLD = 10000;
    static constexpr std::int64_t LOG_INTERVAL_MS = 60'000;
    static constexpr UINT FEEDBACK_POLL_MS = 100;
    static constexpr UINT COUNTDOWN_STEP_MS = 1000;
    static constexpr int COUNTDOWN_FROM = 3;

    // The checks of the options, before anything opens: osc is PORT or ADDRESS:PORT, allow
    // "" or a list (needed when listening beyond the loopback), feedback "" or HOST:PORT.
    static int ParseSettings(const std::string& osc, const std::string& allow,
                             const std::string& feedback, bool allowQuit, RemoteSettings& settings,
                             std::string& error);

    // A fader's position (0 ... 1) as a threshold: round(10000 * f^2).
    static int FaderToThreshold(double fader);
    static double ThresholdToFader(int threshold);

    CRemoteControl();
    ~CRemoteControl();
    CRemoteControl(const CRemoteControl&) = delete;
    CRemoteControl& operator=(const CRemoteControl&) = delete;

    // Binds the socket; 0, or -1 with a message in error.
    int Open(const RemoteSettings& settings, std::string& error);
    OscEndpoint Bound() const { return m_server.Bound(); }

    // Needs the framework running and the dialog's controls made: takes datagrams from now
    // on and sends the first feedback (the whole state).
    void Start(CDialog& dialog, RemoteHooks hooks);
    void Stop();

    // One datagram's worth, as the server delivers it (the fuzz test calls it directly).
    void Receive(const OscReceived& received);
    // A tick of the dialog's pipeline, for the frames-per-second figure.
    void NoteTick();

    const Counters& GetCounters() const { return m_counters; }
    State ReadState() const;
    // Sends the changed part of the state to the feedback target (also done every 100 ms).
    void SendFeedback();

    // Where the drop lines go (standard error by default) and the clock they are timed by.
    void SetLog(std::FILE* log) { m_log = log; }
    void SetClock(std::function<std::int64_t()> nowMs) { m_nowMs = std::move(nowMs); }

private:
    // 0 when the message was taken, or the kind of its drop (as 1 + the Drop value).
    int Apply(const OscMessage& message, const OscEndpoint& from);
    void CountDrop(Drop kind, const std::string& detail, const OscEndpoint& from);
    void ClickButton(int id);
    void SetThreshold(int threshold);
    void ReplyState(const OscEndpoint& to);
    void CountdownStep();
    double FramesPerSecond() const;

    OscServer m_server;
    RemoteSettings m_settings;
    CDialog* m_pDialog = nullptr;
    RemoteHooks m_hooks;
    Counters m_counters;
    std::FILE* m_log = stderr;
    std::function<std::int64_t()> m_nowMs;
    std::array<std::int64_t, DROP_KINDS> m_lastLineMs{};
    std::array<std::uint64_t, DROP_KINDS> m_unreported{};
    std::array<bool, DROP_KINDS> m_lineShown{};
    State m_sent;
    bool m_sentAny = false;
    bool m_stopped = false;
    CCallbackTimer m_feedbackTimer;
    CCallbackTimer m_countdownTimer;
    int m_countdown = 0;
    // Ticks counted over the current second, and the rate of the last full one.
    std::int64_t m_tickWindowStartMs = -1;
    int m_ticksInWindow = 0;
    double m_fps = 0.0;
    std::int64_t m_lastTickMs = -1;
};

// main binds the remote before the device question; the capture dialog takes it over.
void SetPendingRemoteControl(std::unique_ptr<CRemoteControl> remote);
std::unique_ptr<CRemoteControl> TakePendingRemoteControl();
