// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

namespace platform {
namespace {

// The pipe from the handler to the event loop: a handler may only write a byte.
int g_pipe[2] = {-1, -1};
std::function<void()> g_onRequest;

void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void CatchTerminationSignals() {
    static const bool caught = [] {
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        return ::sigaction(SIGTERM, &action, nullptr) == 0 &&
               ::sigaction(SIGHUP, &action, nullptr) == 0;
    }();
    (void)caught;
}

void OnTerminationRequest(std::function<void()> onRequest) {
    CatchTerminationSignals();
    g_onRequest = std::move(onRequest);
    static const bool listening = [] {
        if (g_pipe[0] < 0) return false;
        auto* notifier =
            new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, [] {
            char bytes[64];
            while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
            }
            if (g_onRequest) g_onRequest();
        });
        return true;
    }();
    (void)listening;
}

}  // namespace platform
