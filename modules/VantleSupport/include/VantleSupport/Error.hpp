#pragma once

#include <stdexcept>
#include <string>

namespace vantle {

// Base of every error the system raises. The message is user-ready English text.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

}  // namespace vantle
