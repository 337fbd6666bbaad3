// The real message box of the window layer: a modal Qt box with an OK button, captioned as
// the request says (the application title), without an icon unless the request asks for the
// error icon.
#pragma once

#include "platform/message_box.h"

namespace platform {

// Shows the box and returns when it is dismissed. Its event loop keeps timers running.
void ShowQtMessageBox(const MessageBoxRequest& request);

// Makes ShowQtMessageBox the presenter of platform::MessageBox; returns the previous one.
MessageBoxPresenter InstallQtMessagePresenter();

}  // namespace platform
