// SPDX-License-Identifier: GPL-2.0-or-later
// The pauses between the tries of one failed stream: the first pause, doubled after each try
// up to the longest (1 s, 2 s, 4 s, 8 s, 16 s, 30 s, 30 s, ...). An ending counts as a failure
// like any other, and a stream whose frames flowed again starts the pauses over only once it
// has run for longer than the longest pause: a short stream that ends each time it is opened
// (a finite clip on a server) is fetched less and less often, not every second. Pure: the
// reconnector's retry timers are set from it on its own clock, and nothing in it waits.
#pragma once

// The first pause before a failed stream is opened again, and the longest one.
inline constexpr int RECONNECT_FIRST_PAUSE_MS = 1000;
inline constexpr int RECONNECT_LONGEST_PAUSE_MS = 30000;

class ReconnectSchedule {
public:
    // The stream failed or ended at nowMs (any monotonic clock in milliseconds): the pause
    // before the next try. The pause after it is twice as long, up to the longest, unless the
    // stream ran longer than the longest pause before this failure, which takes the first.
    int NextPauseMs(long long nowMs);
    // Frames flow again from nowMs on.
    void Flowing(long long nowMs);

private:
    int m_pauseMs = RECONNECT_FIRST_PAUSE_MS;
    // When frames began to flow the last time; -1 while they do not.
    long long m_flowingSinceMs = -1;
};
