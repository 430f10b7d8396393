#pragma once

#include <functional>
#include <string_view>

namespace vantle {

// Plain diagnostic lines on standard error, each "<tag><message>\n", written whole even when
// several threads log at once. Tags are bracketed with a trailing space: "[stream] ", "[dec] ".
namespace logtag {
inline constexpr std::string_view stream = "[stream] ";
inline constexpr std::string_view decoder = "[dec] ";
inline constexpr std::string_view audio = "[audio] ";
inline constexpr std::string_view control = "[control] ";
inline constexpr std::string_view session = "[session] ";
}  // namespace logtag

void logLine(std::string_view tag, std::string_view message);

// A line for tracing what went wrong, such as a failure a step dropped because nothing that follows
// depends on it. Written like `logLine` when debug lines are on: with VANTLE_LOG_DEBUG=1 in the
// environment, or after setDebugLogging(true); dropped otherwise.
void logDebug(std::string_view tag, std::string_view message);
bool debugLogging();
// Overrides the environment's choice for the rest of the run (tests turn debug lines on).
void setDebugLogging(bool on);

// Tests can capture lines instead of writing them; pass an empty function to restore stderr.
void setLogSink(std::function<void(std::string_view line)> sink);

}  // namespace vantle
