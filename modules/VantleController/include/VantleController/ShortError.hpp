#pragma once

#include <exception>
#include <string>

namespace vantle {

// The one-line text a failure shows in a notice. Errors this system knows get their short
// wording; anything else shows its own message.
std::string shortError(const std::exception& error);

// True exactly when VANTLE_STREAM_DRIVER is "scrcpy" (case-sensitive): the scrcpy program drives
// the stream instead of the built-in engine. Read afresh on every call.
bool useLegacyScrcpy();

}  // namespace vantle
