#pragma once

#include <optional>
#include <string>

namespace vantle {

// RetroArch's answer to the network command "GET_STATUS", e.g.
// "GET_STATUS PLAYING nes,Super Mario Bros. 3 (USA),crc32=a0b0839" or "GET_STATUS CONTENTLESS".
// Parsing never fails: every reply, including none, gives exactly one report.
struct RetroArchStatusReport {
    enum class Kind {
        playing,      // state word "PLAYING"
        paused,       // state word "PAUSED"
        silent,       // no reply, or only white space and NUL characters
        contentless,  // RetroArch runs without content
        unreadable,   // anything else
    };

    Kind kind = Kind::silent;
    // Only for playing and paused: the system identifier (non-empty, trimmed), the content name
    // (non-empty, trimmed) and the checksum's hexadecimal digits exactly as received.
    std::optional<std::string> systemID;
    std::string contentName;
    std::optional<std::string> crc32;

    static RetroArchStatusReport parse(const std::optional<std::string>& reply);

    static RetroArchStatusReport playing(std::optional<std::string> systemID, std::string contentName,
                                         std::optional<std::string> crc32 = std::nullopt);
    static RetroArchStatusReport paused(std::optional<std::string> systemID, std::string contentName,
                                        std::optional<std::string> crc32 = std::nullopt);
    static RetroArchStatusReport of(Kind kind) { return RetroArchStatusReport{kind, std::nullopt, {}, std::nullopt}; }

    bool hasContent() const { return kind == Kind::playing || kind == Kind::paused; }
    bool operator==(const RetroArchStatusReport&) const = default;
};

}  // namespace vantle
