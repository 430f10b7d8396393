#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantleADB/ADBDeviceState.hpp"
#include "VantleADB/ADBServiceEndpoint.hpp"
#include "VantleADB/RemoteFile.hpp"

namespace vantle {

// Shell output with a uniform line ending: every CR LF becomes LF, then trailing LFs are removed.
// Nothing else changes (leading white space, trailing spaces and a lone trailing CR stay).
std::string adbNormalizedOutput(std::string_view text);

// Pure readers of what adb and the handheld's tools print. None fails: what cannot be read gives an
// empty list or nothing. Dates are read in the PC's local time zone.
class ADBOutputParser {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    struct StatLine {
        std::string path;
        std::int64_t sizeBytes = 0;
        TimePoint mtime;
        friend bool operator==(const StatLine&, const StatLine&) = default;
    };
    struct Stat {
        std::int64_t sizeBytes = 0;
        TimePoint mtime;
        friend bool operator==(const Stat&, const Stat&) = default;
    };

    // `adb devices`: the handhelds in state device, unauthorized or offline, in output order.
    static std::vector<ADBDeviceState> parseDevices(std::string_view output);
    // `adb mdns services`: the _adb-tls-connect and _adb-tls-pairing services, in output order.
    static std::vector<ADBServiceEndpoint> parseMDNSServices(std::string_view output);
    // `pm list packages`: the names without their "package:" prefix, in output order.
    static std::vector<std::string> parsePackages(std::string_view output);
    // The first IPv4 address of `ip -f inet addr show IFACE` ("    inet 192.168.1.42/24 brd … scope
    // global wlan0"); none when the interface has none.
    static std::optional<std::string> parseInetAddress(std::string_view output);
    // `ls -la` of `directory`, both toybox's ISO dates and the "Mar 7 2021" / "Mar 7 09:15" form;
    // "." and ".." are left out. `now` decides the year of a "Mar 7 09:15" date.
    static std::vector<RemoteFile> parseLS(std::string_view output, std::string_view directory,
                                           TimePoint now = std::chrono::system_clock::now());
    static std::optional<RemoteFile> parseLSLine(std::string_view line, std::string_view directory,
                                                 TimePoint now = std::chrono::system_clock::now());
    // `ls -lab` of `directory`, the form the client lists folders with: as parseLS, but every name is
    // written with ls's escapes (toybox's and GNU's "-b": backslash and space for a space, "\n",
    // "\t", two backslashes for one, octal "\NNN" for other unprintable bytes), so a name holding a
    // line break is one entry and never the start of another. A name that does not decode, or decodes to something that is not UTF-8
    // text (a stray byte; toybox writes a C1 control character the same way), is left out with a
    // reason in `skipped`. ls prints a link's target unescaped: its lines are recognised by the link's
    // size (the target's length) and never read as entries.
    struct EscapedListing {
        std::vector<RemoteFile> files;
        std::vector<std::string> skipped;
    };
    static EscapedListing parseEscapedLS(std::string_view output, std::string_view directory,
                                         TimePoint now = std::chrono::system_clock::now());
    // One name as `ls -b` writes it, decoded; nothing for an escape ls does not write or for a raw
    // space, tab or line break (which ls escapes).
    static std::optional<std::string> unescapedName(std::string_view escaped);
    // `stat -c '%s %Y'` of one path.
    static std::optional<Stat> parseStat(std::string_view output);
    // One line of `stat -c '%s %Y %n'`: size, space, seconds, space, path (which may hold spaces).
    static std::optional<StatLine> parseStatBatchLine(std::string_view line);

    // Splits at every line break (LF, VT, FF, CR, U+0085, U+2028, U+2029); empty pieces stay.
    static std::vector<std::string_view> lines(std::string_view text);
    // A decimal integer with an optional leading "+" or "-"; nothing for anything else.
    static std::optional<std::int64_t> readInteger(std::string_view text);
};

}  // namespace vantle
