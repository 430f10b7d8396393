// Socket helpers shared by the simulator's programs.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// Writes all bytes; false when the peer is gone.
bool sendAll(int fd, const void* data, size_t size);

// Connects to the stream socket file `name` in the open folder `folder`; -1 when nothing listens
// there. The socket file is reached through the folder's descriptor and is never a followed link.
int connectSocketIn(int folder, const std::string& name);

}  // namespace sim
