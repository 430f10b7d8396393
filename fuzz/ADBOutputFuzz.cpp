// The readers of what adb and the handheld's tools print: every reader gets the same text, so any
// real capture is a seed for all of them.

#include <chrono>
#include <string>

#include "FuzzSupport.hpp"
#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ADBOutputParser.hpp"

using vantle::ADBOutputParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto output = vantle::fuzz::text(data, size);
    // A fixed "now" keeps a run repeatable (it decides the year of a "Mar 7 09:15" date).
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'000));

    const std::string normalized = vantle::adbNormalizedOutput(output);
    vantle::fuzz::require(normalized.size() <= output.size(), "normalizing never adds text");
    vantle::fuzz::require(normalized.empty() || normalized.back() != '\n', "no trailing line feed is left");

    (void)ADBOutputParser::parseDevices(output);
    (void)ADBOutputParser::parseMDNSServices(output);
    for (const auto& name : ADBOutputParser::parsePackages(output)) {
        vantle::fuzz::require(name.find('\n') == std::string::npos, "a package name is one line");
    }
    (void)ADBOutputParser::parseLS(output, "/sdcard/ROMs", now);
    for (const auto& file : ADBOutputParser::parseEscapedLS(output, "/sdcard/ROMs", now).files) {
        vantle::fuzz::require(file.path.find('\0') == std::string::npos, "an escaped listing never yields a NUL");
    }
    (void)ADBOutputParser::parseStat(output);
    std::size_t total = 0;
    for (const auto line : ADBOutputParser::lines(output)) {
        total += line.size();
        (void)ADBOutputParser::parseLSLine(line, "/storage/1234-ABCD/Roms/", now);
        (void)ADBOutputParser::parseStatBatchLine(line);
        (void)ADBOutputParser::readInteger(line);
        (void)ADBOutputParser::unescapedName(line);
        (void)vantle::ADBClient::isActivityManagerErrorLine(line);
    }
    vantle::fuzz::require(total <= output.size(), "lines are pieces of the text");
    return 0;
}
