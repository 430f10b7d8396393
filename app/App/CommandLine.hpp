#pragma once

#include <cstdio>
#include <optional>

namespace vantle::app {

// The options Vantle answers itself, before the application starts (no display is needed):
// --version and --help (-h) print on `out` and the program ends with the returned status. Any other
// argument is left to Qt (-platform, -display, -style, …): nullopt, and the application starts.
// --version wins when both are given.
std::optional<int> answerCommandLine(int argc, const char* const* argv, std::FILE* out);

}  // namespace vantle::app
