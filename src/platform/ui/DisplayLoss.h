// SPDX-License-Identifier: GPL-2.0-or-later
// The display server going away while the application runs.
//
// When the connection to its display server breaks, Qt's window-system platform says so and
// ends the process with exit(1), from inside event processing on the user-interface thread.
// exit then destroys static objects while other threads (capture, encoders) may still use
// them, and none of the program's own ending runs: a recording in progress is never finished.
//
// With a handler set, such an exit runs the handler instead, on the user-interface thread,
// and the process then ends at once with status 1 (_exit once the stdio streams are flushed:
// no static destructor and no atexit function runs after it). The handler ends the program's
// work the way its own ending does (finishes its outputs, stops its threads) and says what
// happened; Qt's own line about the broken X11 connection is then left out. It must not use
// windows or message boxes: their display is gone.
#pragma once

#include <functional>

// Acts while a CDisplayLossWatch lives (AfxWinMain keeps one). An empty function removes the
// handler; without one an exit goes on as the caller meant it.
void SetDisplayLostHandler(std::function<void()> handler);

// How long a thread other than the user-interface thread that calls exit waits for the
// handler to run there before the process ends anyway.
inline constexpr int DISPLAY_LOST_DEADLINE_MS = 30000;

// While a watch lives, an exit() called by any thread while a handler is set runs the handler
// once and ends the process with status 1:
// - on the user-interface thread (where Qt calls it) the handler runs first thing in exit,
//   before any static object is destroyed or any atexit function runs: the watch's part of
//   that thread is a thread-local object, and exit destroys the calling thread's thread-local
//   objects before everything else;
// - on another thread, the user-interface thread is asked to run the handler from its event
//   loop and the exiting thread waits for it (up to DISPLAY_LOST_DEADLINE_MS). This runs from
//   an atexit function registered when the first handler was set: static objects first used
//   after that moment may already be destroyed by then.
// Made on the user-interface thread once the QApplication exists; one at a time.
class CDisplayLossWatch {
public:
    CDisplayLossWatch();
    ~CDisplayLossWatch();
    CDisplayLossWatch(const CDisplayLossWatch&) = delete;
    CDisplayLossWatch& operator=(const CDisplayLossWatch&) = delete;
};
