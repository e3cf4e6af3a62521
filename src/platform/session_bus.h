// The session bus address of a window process.
#pragma once

#include <string>

namespace blv::platform {

// The D-Bus address of a Unix socket path, with every byte outside the address's plain set
// written as %xx.
std::string UnixBusAddress(const std::string& path);

// When DBUS_SESSION_BUS_ADDRESS is unset or empty, sets it to the socket "bus" of the user's runtime
// folder ($XDG_RUNTIME_DIR, else the program's own runtime folder): where a session bus listens,
// that is its address; where none does, GLib in this process and in the processes it starts fails
// at once instead of trying to start a bus with dbus-launch. Call before any thread starts.
void SetSessionBusAddress();

}  // namespace blv::platform
