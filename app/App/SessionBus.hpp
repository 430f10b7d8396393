// Where this process looks for the user's session bus.
#pragma once

#include <sys/types.h>

#include <string>

namespace vantle::app {

// The address of the session bus a desktop session runs at its usual place: the socket "bus" in the
// user's runtime folder (`runtimeFolder`, XDG_RUNTIME_DIR; /run/user/<uid> when that is unset or not
// an absolute path), written as a D-Bus address (bytes outside the address's plain set escaped).
std::string standardSessionBusAddress(const char* runtimeFolder, uid_t uid);

// With no session bus address in the environment, names the standard one there (above), so that no
// part of the program ever has the bus library start a bus of its own. That start forks the thread
// that first asks for the bus, and the child allocates before it runs dbus-launch: once threads are
// running, as they are at the first ask (the start-up warm-ups, the library opened ahead, the X
// event reader), a lock another thread held at the fork is never released in the child, the child
// waits on it forever, and so does the asking thread on the child's pipe and the main thread on the
// bus (the first accessibility check asks for it while the main window is made): a start that hangs
// before its window. A bus at the standard place is used as before; with none there the program runs
// without one (the screen-reader bridge, the portal's colour scheme and the D-Bus tray are then off,
// as when a bus cannot be reached). Call before anything starts a thread: it changes the environment.
void settleSessionBusAddress();

}  // namespace vantle::app
