// SPDX-License-Identifier: GPL-3.0-or-later
// A desktop notification through the session bus (org.freedesktop.Notifications), for the
// station's alarms.
#pragma once

#include <optional>
#include <string>

namespace cli {

// Whether this process has a session bus to reach: $DBUS_SESSION_BUS_ADDRESS, or the bus socket
// in $XDG_RUNTIME_DIR.
bool SessionBusPresent();

// Shows summary and body as a notification of vistrel-cli, marked critical; waits at most two
// seconds for the notification server. The reason when it could not be shown.
std::optional<std::string> NotifyDesktop(const std::string& summary, const std::string& body);

}  // namespace cli
