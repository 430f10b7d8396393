#pragma once

#include <functional>
#include <string>

namespace vantle::app {

// The display going away under a running Vantle: the X server ended (a logout, an X crash, a
// dropped `ssh -X`). Qt's X11 platform says so with the warning "The X11 connection broke (error
// <n>). Did the X11 server die?" on the GUI thread and then calls exit(): the exit handlers would
// destroy the process's statics while the stream's and the session's threads still use them.
//
// watchForDisplayLoss chains a message handler in front of Qt's: the first such warning runs
// `leave` with its text, on the thread that heard it, before Qt's exit() is reached. `leave` must
// end the process itself (it is not meant to return). Other messages go on to the handler that was
// installed before. Call once, on the GUI thread, after the QApplication is made.
void watchForDisplayLoss(std::function<void(const std::string& what)> leave);

// Whether a Qt message is the X11 platform's word that the display went away.
bool isDisplayLoss(const std::string& message);

}  // namespace vantle::app
