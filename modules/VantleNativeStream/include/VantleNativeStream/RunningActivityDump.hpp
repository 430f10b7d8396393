#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "VantleModels/LiveContinuity.hpp"

namespace vantle {

// The display transfer's own reading of "dumpsys activity activities" and of the small command
// outputs it uses as evidence. Pure functions: they never fail, text they do not understand is
// skipped, and any thread may call them.
class RunningActivityDump {
public:
    RunningActivityDump() = delete;

    // The task, process and display of one package's activity. Only history lines inside a
    // "Display #n" section count; several distinct records give an ambiguous observation, none gives
    // nothing. `pidofOutput` supplies the pid when the one record printed none.
    static std::optional<RunningTaskObservation> parse(std::string_view dumpsys, std::string_view packageName,
                                                       const std::optional<std::string>& pidofOutput = std::nullopt);
    // The last line that mentions loading content (any letter case), cut to 500 characters, as a
    // marker of kind "logcat.contentLoad".
    static std::optional<ProgressMarker> contentLoadMarker(std::string_view logText);
    // The first run of 64 hexadecimal digits in the text, lower-cased.
    static std::optional<std::string> sha256Hex(std::string_view text);
    // "1280x720" or "1280x720/240": a positive width and height, with an optional density.
    static bool isGameAspectSize(std::string_view size);
    // Not empty, and only ASCII letters, digits, "." and "_": safe to put into a shell command.
    static bool isSafePackageName(std::string_view name);

    // The largest excerpt an observation carries, in bytes.
    static constexpr std::size_t excerptLimit = 2048;
};

}  // namespace vantle
