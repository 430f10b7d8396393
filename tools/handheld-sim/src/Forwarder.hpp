// The processes behind `adb forward`: each listens on its host port and relays every connection to
// the handheld's socket (README: the stream server).
#pragma once

#include "Sim.hpp"

namespace sim {

// Starts the forwarder of one forward, listening on `listenFd`; returns its process id (or -1).
int startForwarder(const Home& home, const std::string& serial, const std::string& local, const std::string& remote,
                   int listenFd);
// Ends the forwarder `pid` (when it is one of this state folder's) and waits until its port is closed.
void stopForwarder(const Home& home, int pid);
// The forwarder process itself (`handheld-sim sim-forwarder HOME SERIAL LOCAL REMOTE`, port on fd 3).
int forwarderMain(int argc, char** argv);

}  // namespace sim
