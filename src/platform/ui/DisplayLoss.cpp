// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/DisplayLoss.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <unistd.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// What the watch, the handler and the exit paths share, under one mutex.
struct State {
    std::mutex mutex;
    std::condition_variable handled;
    std::function<void()> handler;
    bool watching = false;
    bool exitFunctionRegistered = false;
    bool started = false;  // the handler has been taken to run
    bool done = false;     // and has returned
    std::thread::id uiThread;
    // Read without the mutex: Qt may hold a lock of its own while it calls the filter.
    std::atomic<QtMessageHandler> previousMessageHandler = nullptr;
};

// Never destroyed: an exit may come from any thread at any moment of the process's end.
State& TheState() {
    static State* const state = new State;
    return *state;
}

bool Armed(State& s) {
    std::lock_guard lock(s.mutex);
    return s.watching && s.handler && !s.started;
}

[[noreturn]] void EndProcess() {
    std::fflush(nullptr);
    _exit(1);
}

// On the user-interface thread: the handler once, then the end. Returns at once, ending
// nothing, when the handler has already been taken (a nested event loop inside the handler
// must not cut it short).
void RunHandlerAndEnd() {
    State& s = TheState();
    std::function<void()> handler;
    {
        std::lock_guard lock(s.mutex);
        if (s.started || !s.watching || !s.handler) {
            return;
        }
        s.started = true;
        handler = s.handler;
    }
    handler();
    {
        std::lock_guard lock(s.mutex);
        s.done = true;
    }
    s.handled.notify_all();
    EndProcess();
}

// The user-interface thread's part of the watch: exit destroys the calling thread's
// thread-local objects before any static object and before any atexit function.
struct UiThreadExit {
    ~UiThreadExit() {
        if (Armed(TheState())) {
            RunHandlerAndEnd();
        }
    }
};

// An exit on another thread: the handler belongs on the user-interface thread, which is
// asked to run it from its event loop while this thread waits.
void OnExit() {
    State& s = TheState();
    std::thread::id uiThread;
    {
        std::lock_guard lock(s.mutex);
        if (!s.watching || !s.handler || s.started) {
            return;
        }
        uiThread = s.uiThread;
    }
    if (std::this_thread::get_id() == uiThread) {
        RunHandlerAndEnd();
        return;
    }
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(application, &RunHandlerAndEnd, Qt::QueuedConnection);
    std::unique_lock lock(s.mutex);
    s.handled.wait_for(lock, std::chrono::milliseconds(DISPLAY_LOST_DEADLINE_MS),
                       [&] { return s.done; });
    EndProcess();
}

// Qt's xcb platform says "The X11 connection broke ..." right before its exit; with a handler
// set the program says it in its own words instead. Everything else goes on as before.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    State& s = TheState();
    if (text.startsWith(QLatin1String("The X11 connection broke"))) {
        std::lock_guard lock(s.mutex);
        if (s.handler) {
            return;
        }
    }
    if (const QtMessageHandler previous = s.previousMessageHandler; previous != nullptr) {
        previous(type, context, text);
    }
}

}  // namespace

void SetDisplayLostHandler(std::function<void()> handler) {
    State& s = TheState();
    bool registerExitFunction = false;
    {
        std::lock_guard lock(s.mutex);
        s.handler = std::move(handler);
        if (s.handler && !s.exitFunctionRegistered) {
            s.exitFunctionRegistered = registerExitFunction = true;
        }
    }
    // As late as possible: atexit functions run in the reverse order of registration, mixed
    // with the destructors of the static objects made before them.
    if (registerExitFunction) {
        std::atexit(&OnExit);
    }
}

CDisplayLossWatch::CDisplayLossWatch() {
    assert(QCoreApplication::instance());
    static thread_local UiThreadExit uiThreadExit;
    (void)uiThreadExit;
    State& s = TheState();
    s.previousMessageHandler = qInstallMessageHandler(&FilterMessages);
    std::lock_guard lock(s.mutex);
    assert(!s.watching && "one watch at a time");
    s.watching = true;
    s.started = false;
    s.done = false;
    s.uiThread = std::this_thread::get_id();
}

CDisplayLossWatch::~CDisplayLossWatch() {
    State& s = TheState();
    {
        std::lock_guard lock(s.mutex);
        s.watching = false;
    }
    qInstallMessageHandler(s.previousMessageHandler);
}
