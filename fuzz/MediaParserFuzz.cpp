// The media socket reader, for both roles. Its promise: the same events, and the same fault,
// however the bytes are split across feed() calls.

#include <optional>
#include <vector>

#include "FuzzSupport.hpp"
#include "VantleNativeStream/MediaParser.hpp"

using vantle::ScrcpyWire::Event;
using vantle::ScrcpyWire::MediaParser;
using vantle::ScrcpyWire::MediaStreamError;

namespace {

struct Outcome {
    std::vector<Event> events;
    std::optional<MediaStreamError::Case> fault;
    std::size_t pending = 0;
};

// Feeds the bytes in pieces of the given sizes, cycling through them, then closes the stream.
Outcome run(MediaParser::Role role, std::span<const std::uint8_t> bytes, std::span<const std::size_t> pieces) {
    MediaParser parser(role);
    Outcome outcome;
    std::size_t offset = 0;
    std::size_t piece = 0;
    try {
        while (offset < bytes.size()) {
            const std::size_t size = std::min(pieces[piece++ % pieces.size()], bytes.size() - offset);
            parser.feed(bytes.subspan(offset, size), outcome.events);
            offset += size;
        }
        outcome.pending = parser.pendingBytes();
        parser.finish();
    } catch (const MediaStreamError& error) {
        outcome.fault = error.errorCase();
        // A fault is kept: the stream cannot go on.
        try {
            parser.finish();
            vantle::fuzz::broken("finish() after a fault throws the fault again");
        } catch (const MediaStreamError& again) {
            vantle::fuzz::require(again.errorCase() == error.errorCase(), "the fault is thrown again unchanged");
        }
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = vantle::fuzz::bytes(data, size);
    static constexpr std::size_t whole[] = {SIZE_MAX};
    static constexpr std::size_t uneven[] = {1, 3, 64, 2, 13, 4096, 5};
    for (const auto role : {MediaParser::Role::video, MediaParser::Role::audio}) {
        const Outcome a = run(role, bytes, whole);
        const Outcome b = run(role, bytes, uneven);
        vantle::fuzz::require(a.fault == b.fault, "the same fault however the bytes are split");
        vantle::fuzz::require(a.events == b.events, "the same events however the bytes are split");
        if (!a.fault) vantle::fuzz::require(a.pending == b.pending, "the same bytes left waiting");
    }
    return 0;
}
