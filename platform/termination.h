// SPDX-License-Identifier: GPL-3.0-or-later
// Requests to end the program from outside: SIGTERM (logout, shutdown, `kill`) and SIGHUP (the
// terminal or the session went away). Each reaches the event loop as a call, so that the window
// can close the way its own close button does and write its settings once, whole, instead of
// the process ending where it stands.
#pragma once

#include <functional>

namespace platform {

// Catches both signals from now on (once; later calls do nothing). Called first thing in
// main, so that a signal that arrives while the program starts is kept for the window instead
// of ending the process.
void CatchTerminationSignals();

// Makes onRequest the call each signal leads to, on the thread of the Qt event loop, a signal
// caught before included; an empty function drops the requests (the program is ending
// anyway). Catches the signals if that is not done yet. Needs the Qt application object.
void OnTerminationRequest(std::function<void()> onRequest);

}  // namespace platform
