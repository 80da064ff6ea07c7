// The pauses between the tries of one failed stream: the first pause, doubled after each try
// up to the longest (1 s, 2 s, 4 s, 8 s, 16 s, 30 s, 30 s, ...), and the first pause again once
// the stream's frames flow. Pure: the reconnector's retry timers are set from it, and nothing
// in it waits.
#pragma once

// The first pause before a failed stream is opened again, and the longest one.
inline constexpr int RECONNECT_FIRST_PAUSE_MS = 1000;
inline constexpr int RECONNECT_LONGEST_PAUSE_MS = 30000;

class ReconnectSchedule {
public:
    // The pause before the next try, in milliseconds; the pause after it is twice as long,
    // up to the longest.
    int NextPauseMs();
    // Frames flow again: the next pause is the first.
    void Restart();

private:
    int m_pauseMs = RECONNECT_FIRST_PAUSE_MS;
};
