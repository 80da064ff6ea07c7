// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/TerminationSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

#include "platform/ui/MessageBox.h"

namespace {

// The self-pipe: the handler writes, the notifier on the user-interface thread reads.
int s_pipe[2] = {-1, -1};

void OnSignal(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a wake-up, so a failed write loses nothing that matters.
    [[maybe_unused]] const ssize_t written = write(s_pipe[1], &byte, 1);
    errno = savedErrno;
}

struct Watch {
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(int)> handler;
};

Watch& TheWatch() {
    static Watch watch;
    return watch;
}

bool s_terminationRequested = false;

void Drain() {
    unsigned char byte = 0;
    while (TheWatch().handler && read(s_pipe[0], &byte, 1) == 1) {
        s_terminationRequested = true;
        // A question on screen must not hold the end up: it is answered as Escape would.
        EndOpenMessageBoxes();
        // The handler may end the dialog and start more; it is taken anew for each signal.
        const std::function<void(int)> handler = TheWatch().handler;
        if (handler) {
            handler(byte);
        }
    }
}

}  // namespace

int CatchTerminationSignals() {
    if (s_pipe[0] >= 0) {
        return 0;
    }
    if (pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return -1;
    }
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signalNumber, &action, nullptr);
    }
    return 0;
}

int TakeTerminationSignal() {
    unsigned char byte = 0;
    if (s_pipe[0] < 0 || read(s_pipe[0], &byte, 1) != 1) {
        return 0;
    }
    return byte;
}

void SetTerminationHandler(std::function<void(int signalNumber)> handler) {
    Watch& watch = TheWatch();
    watch.handler = std::move(handler);
    if (s_pipe[0] < 0) {
        return;
    }
    if (!watch.handler) {
        watch.notifier.reset();
        return;
    }
    if (!watch.notifier) {
        watch.notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
        QObject::connect(watch.notifier.get(), &QSocketNotifier::activated, [] { Drain(); });
    }
}

bool AfxTerminationRequested() {
    return s_terminationRequested;
}
