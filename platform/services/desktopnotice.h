// Notices on the desktop: short texts shown by the desktop's notification
// service (org.freedesktop.Notifications on the D-Bus session bus), for
// what the program's own window cannot show because it is not in view.
//
// The bus is the one DBUS_SESSION_BUS_ADDRESS names when a notice is sent;
// a changed address is connected anew. Without a bus, or without the
// service on it, nothing is shown and the answer is 0.
//
// Main thread only; the answer arrives later on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace plat {

struct DesktopNotice {
    std::string app;     // the sending program's name
    std::string summary; // the notice's title
    std::string body;    // its text (shown as plain text)
    uint32_t replaces = 0; // an earlier notice to replace (0: a new one)
    int timeoutMs = -1;  // -1: the service decides
};

// Sends the notice; `done` (may be empty) gets the id the service gave it,
// or 0 when it could not be shown. False when there is no bus (done is
// then not called).
bool SendDesktopNotice(DesktopNotice const& notice, std::function<void(uint32_t id)> done);

} // namespace plat
