/*
 * Turns an operation name and errno value into a message; Error reads the name before it is moved.
 */
#include "VantleNativeStream/SocketError.hpp"

#include <cstring>

namespace vantle {

SocketError::SocketError(std::string operation, int errorNumber)
    : Error("The stream connection failed (" + operation + ": " + std::strerror(errorNumber) + ")"),
      operation_(std::move(operation)),
      errorNumber_(errorNumber) {}

}  // namespace vantle
