// JSON forms of the records (stored in the library and in session notes) and of a launch command.
// Every record type reads the same text; what reads must write and read back unchanged.

#include <string>

#include "FuzzSupport.hpp"
#include "VantleLaunch/LaunchCommand.hpp"
#include "VantleModels/JSONForm.hpp"
#include "VantleModels/LiveContinuity.hpp"
#include "VantleModels/Records.hpp"

namespace {

// Decodes the text, encodes the record and decodes that again, comparing records rather than
// texts, so input whose spacing differs from the encoder's is no finding. Record must be
// default-constructible and comparable with ==.
template <typename Record>
void roundTrip(std::string_view text) {
    Record record;
    try {
        record = vantle::decodeJSON<Record>(text);
    } catch (const vantle::ModelsError&) {
        // Text that does not fit this type is an ordinary refusal; only this type's check ends,
        // and the caller goes on to the next.
        return;
    }
    std::string encoded;
    try {
        encoded = vantle::encodeJSON(record);
    } catch (const vantle::ModelsError&) {
        // The record came from decodeJSON itself, so a ModelsError from here on is a finding.
        // broken() does not return, which means the second decode runs only on a completed
        // encoding.
        vantle::fuzz::broken("a record read from JSON can be written again");
    }
    try {
        vantle::fuzz::require(vantle::decodeJSON<Record>(encoded) == record, "a written record reads back unchanged");
    } catch (const vantle::ModelsError&) {
        vantle::fuzz::broken("a written record can be read again");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = vantle::fuzz::text(data, size);
    roundTrip<vantle::Device>(text);
    roundTrip<vantle::Game>(text);
    roundTrip<vantle::LaunchRecipe>(text);
    roundTrip<vantle::Session>(text);
    roundTrip<vantle::Shelf>(text);
    roundTrip<vantle::ShelfItem>(text);
    roundTrip<vantle::SaveBackup>(text);
    roundTrip<vantle::PlayEvent>(text);
    roundTrip<vantle::ConfigObservation>(text);
    roundTrip<vantle::ContinuityStatus>(text);
    roundTrip<vantle::ContinuitySnapshot>(text);
    roundTrip<vantle::ProgressMarker>(text);
    roundTrip<vantle::RunningTaskObservation>(text);
    roundTrip<vantle::TransferResult>(text);
    roundTrip<vantle::DeviceDockRow>(text);

    // Refusal here is an empty result, not an exception. If the second fromJSON refuses what
    // toJSON wrote, its empty result differs from command and the check fails.
    if (const auto command = vantle::LaunchCommand::fromJSON(text)) {
        vantle::fuzz::require(vantle::LaunchCommand::fromJSON(command->toJSON()) == command,
                              "a launch command written reads back unchanged");
    }
    return 0;
}
