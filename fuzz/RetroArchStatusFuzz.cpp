// RetroArch's replies to the network command GET_STATUS.

#include <optional>
#include <string>

#include "FuzzSupport.hpp"
#include "VantleLaunch/RetroArchStatusReport.hpp"
#include "VantleSupport/Text.hpp"

using Report = vantle::RetroArchStatusReport;

// Report::parse is called without a try, so each reply, however malformed, has to yield a report;
// an exception is a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(vantle::fuzz::text(data, size));
    const Report report = Report::parse(reply);
    if (report.hasContent()) {
        vantle::fuzz::require(!report.contentName.empty(), "a game's name is not empty");
        // The system id may be absent even when there is content, but one that is present must
        // hold text.
        if (report.systemID) vantle::fuzz::require(!report.systemID->empty(), "a system id is not empty");
    } else {
        vantle::fuzz::require(!report.systemID && report.contentName.empty() && !report.crc32,
                              "only a game's report carries its details");
    }
    // Independent of the input: nullopt means no reply came, unlike the empty string that a
    // zero-size input passes above.
    vantle::fuzz::require(Report::parse(std::nullopt).kind == Report::Kind::silent, "no reply is silence");
    return 0;
}
