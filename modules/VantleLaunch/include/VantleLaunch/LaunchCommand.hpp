#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// One Android activity start: what the handheld's activity manager is asked to open.
// Also kept as JSON inside a launch recipe's notes (see HandheldLaunchResolver).
struct LaunchCommand {
    // The activity: package, "/", activity class (a class inside the package may start with ".").
    std::string component;
    // String extras of the start intent.
    std::map<std::string, std::string> extras;
    // The Android package that owns the activity.
    std::string packageName;
    std::optional<std::string> data;
    std::optional<std::string> action;
    std::optional<std::string> mimeType;

    bool operator==(const LaunchCommand&) const = default;

    // Compact JSON with the keys "component", "extras", "packageName", then "data", "action" and
    // "mimeType" when present, in that order; extras are written in key order. Slashes are written
    // as "\/", as the stored notes have always had them.
    std::string toJSON() const;

    // Reads the JSON form back. "component", "extras" (an object of strings) and "packageName" are
    // required; "data", "action" and "mimeType" may be missing or null; other keys are ignored.
    // Anything else, including text that is not JSON, gives nothing.
    static std::optional<LaunchCommand> fromJSON(std::string_view json);
};

}  // namespace vantle
