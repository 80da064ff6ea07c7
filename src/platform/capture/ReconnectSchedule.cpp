#include "platform/capture/ReconnectSchedule.h"

#include <algorithm>

int ReconnectSchedule::NextPauseMs() {
    const int pauseMs = m_pauseMs;
    m_pauseMs = std::min(2 * m_pauseMs, RECONNECT_LONGEST_PAUSE_MS);
    return pauseMs;
}

void ReconnectSchedule::Restart() {
    m_pauseMs = RECONNECT_FIRST_PAUSE_MS;
}
