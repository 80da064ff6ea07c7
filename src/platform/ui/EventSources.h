// SPDX-License-Identifier: GPL-2.0-or-later
// Two small ways into the framework's event loop for code that has no window of its own: a
// callback whenever a file descriptor is readable (a socket, a pipe), and a callback at a
// fixed period. Both run on the user-interface thread, also inside modal loops (the device
// question, message boxes), and stop when their object is stopped or destroyed.
#pragma once

#include <functional>
#include <memory>

#include "platform/WinTypes.h"

// Calls its callback from the event loop each time the descriptor has data to read. The
// callback must read what is there (or the loop calls it again at once); the descriptor stays
// the caller's.
class CReadableNotifier {
public:
    CReadableNotifier();
    ~CReadableNotifier();
    CReadableNotifier(const CReadableNotifier&) = delete;
    CReadableNotifier& operator=(const CReadableNotifier&) = delete;

    // Needs the framework running. Replaces an earlier watch. 0, or -1 for a negative fd.
    int Start(int fd, std::function<void()> onReadable);
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Calls its callback from the event loop every periodMs milliseconds.
class CCallbackTimer {
public:
    CCallbackTimer();
    ~CCallbackTimer();
    CCallbackTimer(const CCallbackTimer&) = delete;
    CCallbackTimer& operator=(const CCallbackTimer&) = delete;

    // Needs the framework running. Restarts the timer with the new period and callback.
    void Start(UINT periodMs, std::function<void()> onTimer);
    void Stop();
    bool IsActive() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
