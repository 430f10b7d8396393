#pragma once

#include <string>

#include "VantleSupport/Error.hpp"

namespace vantle {

// A local TCP connection to the stream server's forward failed in the network layer (refused,
// reset, no such port). Carries the system's error number.
class SocketError : public Error {
public:
    SocketError(std::string operation, int errorNumber);

    const std::string& operation() const { return operation_; }
    int errorNumber() const { return errorNumber_; }

private:
    std::string operation_;
    int errorNumber_;
};

}  // namespace vantle
