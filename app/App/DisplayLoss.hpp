#pragma once

#include <functional>
#include <string>

namespace vantle::app {

// The display going away under a running Vantle: the X server or the Wayland compositor ended (a
// logout, a crash, a dropped `ssh -X`). Each of Qt's platforms says so with a warning and then ends
// the process by itself, before any of Vantle's stop:
// - X11: "The X11 connection broke (error <n>). Did the X11 server die?" on the GUI thread, then
//   exit(): the exit handlers would destroy the process's statics while the stream's and the
//   session's threads still use them.
// - Wayland (Qt 6.4's plugin): "The Wayland connection broke. Did the Wayland compositor die?" (or,
//   for a connection the compositor closed on an error, "The Wayland connection experienced a fatal
//   error: <what>"), then _exit(1), with nothing logged or written on the way out. It is said by the
//   thread that found the connection dead: the GUI thread, or the plugin's own thread that reads the
//   windows' frame events; both find it, one after the other.
//
// watchForDisplayLoss chains a message handler in front of Qt's: the first such warning runs
// `leave` with its text, on the thread that heard it, before Qt's exit is reached. `leave` must
// end the process itself (it is not meant to return). A thread that hears it after that waits
// there for `leave` to end the process (Qt's exit after it would cut the stop short). Other
// messages go on to the handler that was installed before. Call once, on the GUI thread, after the
// QApplication is made.
void watchForDisplayLoss(std::function<void(const std::string& what)> leave);

// Whether a Qt message is a platform's word that the display went away.
bool isDisplayLoss(const std::string& message);

}  // namespace vantle::app
