#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace vantle {

// The one-line text a failure shows in a notice. Errors this system knows get their short
// wording; anything else shows its own message.
std::string shortError(const std::exception& error);

// True exactly when VANTLE_STREAM_DRIVER is "scrcpy" (case-sensitive): the scrcpy program drives
// the stream instead of the built-in engine. Read afresh on every call.
bool useLegacyScrcpy();

// The stream server file pushed to the handheld: $VANTLE_SCRCPY_SERVER when set (even empty),
// else "scrcpy-server" among the resources when it exists, else Debian's scrcpy-server file.
// Whether the file exists is not checked.
std::filesystem::path streamServerFilePath();

}  // namespace vantle
