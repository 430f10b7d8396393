#pragma once

#include <string>
#include <string_view>

namespace vantle {

// The "file://" URL of an absolute handheld path, its bytes percent-encoded outside the characters
// a URL path may hold unencoded (letters, digits, "-._~!$&'()*+,;=:@/"). A relative path is taken
// from the root.
std::string fileURLString(std::string_view path);

// Percent-encodes every byte outside `allowed` as "%" and two upper-case hexadecimal digits.
std::string percentEncoded(std::string_view text, std::string_view allowed);

}  // namespace vantle
