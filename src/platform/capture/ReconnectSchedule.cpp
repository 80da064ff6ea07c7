// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/ReconnectSchedule.h"

#include <algorithm>

// Flowing notes when a run starts; NextPauseMs judges that run, forgets it and doubles the stored
// pause, so that 16000 is followed by 30000, not 32000.
int ReconnectSchedule::NextPauseMs(long long nowMs) {
    if (m_flowingSinceMs >= 0 && nowMs - m_flowingSinceMs > RECONNECT_LONGEST_PAUSE_MS) {
        m_pauseMs = RECONNECT_FIRST_PAUSE_MS;
    }
    m_flowingSinceMs = -1;
    const int pauseMs = m_pauseMs;
    m_pauseMs = std::min(2 * m_pauseMs, RECONNECT_LONGEST_PAUSE_MS);
    return pauseMs;
}

void ReconnectSchedule::Flowing(long long nowMs) {
    m_flowingSinceMs = nowMs;
}
