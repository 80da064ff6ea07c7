// SPDX-License-Identifier: GPL-2.0-or-later
// SIGINT, SIGTERM and SIGHUP as messages of the user-interface thread, so that an interrupt,
// a kill or a closed terminal ends the program the orderly way its own close command does.
//
// CatchTerminationSignals, called once early in main, replaces the signals' default action
// (ending the process on the spot) by a handler that only writes the signal's number into a
// pipe. A handler set with SetTerminationHandler runs on the user-interface thread from the
// event loop (also inside modal loops) for each signal that arrived, including those caught
// before it was set.
#pragma once

#include <functional>

// 0, or -1 when the pipe cannot be made (the signals then keep their default action).
int CatchTerminationSignals();

// For a program without an event loop: the number of a signal that arrived and was not taken
// yet (taking it), or 0. Never waits.
int TakeTerminationSignal();

// Needs the framework running (inside AfxWinMain). An empty function removes the handler;
// signals arriving without a handler wait in the pipe.
//
// Once a signal has been taken from the pipe the program is ending: every message box that is
// open is closed with its Escape answer (No for a question, OK otherwise), and every later one
// gives that answer at once without showing, so nobody has to answer a question before the
// handler's orderly end can proceed.
void SetTerminationHandler(std::function<void(int signalNumber)> handler);

// True once a termination signal has been taken on the user-interface thread.
bool AfxTerminationRequested();
