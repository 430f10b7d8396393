/*
 * Cuts the scrcpy byte stream into events: device name, codec, session and packets. feed() appends
 * bytes to buffer_ and calls step() until the next item is incomplete; step() reads at readOffset_
 * and moves phase_ along, starting at the dummy byte for video and at the codec otherwise. Chunks
 * may split items anywhere, since an item is consumed once it is whole. The first error is kept in
 * failure_ and thrown again by later calls of feed() and finish().
 */
#include "VantleNativeStream/MediaParser.hpp"

#include <cstdio>

namespace vantle::ScrcpyWire {
namespace {

// Most significant byte first: 00 00 01 00 reads as 256.
std::uint32_t readU32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::uint64_t readU64(const std::uint8_t* p) { return (std::uint64_t{readU32(p)} << 32) | readU32(p + 4); }

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decodeUTF8Lossy(const std::uint8_t* p, std::size_t n) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = p[i];
        std::size_t length = 0;
        // The smallest code point that needs this length, used to refuse overlong forms: C0 80
        // would decode to 0, below 0x80.
        std::uint32_t minimum = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000;
        }
        // Maximal-subpart replacement: a broken sequence becomes one U+FFFD covering its lead byte
        // and the continuation bytes that were read before it broke.
        std::size_t matched = 1;
        // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths
        // 2, 3 and 4. E2 82 AC builds up as 0x2, 0x82 and 0x20AC.
        std::uint32_t code = length ? (c & (0x7F >> length)) : 0;
        while (length != 0 && matched < length && i + matched < n && (p[i + matched] & 0xC0) == 0x80) {
            code = (code << 6) | (p[i + matched] & 0x3F);
            ++matched;
        }
        const bool valid = length != 0 && matched == length && code >= minimum && code <= 0x10FFFF &&
                           !(code >= 0xD800 && code <= 0xDFFF);
        if (valid) {
            out.append(reinterpret_cast<const char*>(p + i), length);
        } else {
            out.append(replacement);
        }
        // matched is at least 1, so the loop advances even on a stray byte; the byte that broke a
        // sequence is read again as a new start.
        i += matched;
    }
    return out;
}

// 0x68323634 becomes "h264" (0x68323634). Unprintable bytes are left out, and when no printable
// one is left the hex stands alone.
std::string codecText(std::uint32_t id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((id >> shift) & 0xFF);
        if (c >= 0x20 && c < 0x7F) text.push_back(c);
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", id);
    return text.empty() ? std::string(hex) : "\"" + text + "\" (" + hex + ")";
}

}  // namespace

MediaStreamError MediaStreamError::payloadTooLarge(std::uint64_t length) {
    return MediaStreamError(Case::payloadTooLarge, "The stream sent a packet of " + std::to_string(length) +
                                                       " bytes, more than the 16 MiB a packet may have.");
}

MediaStreamError MediaStreamError::unknownCodec(std::uint32_t codecID) {
    if (codecID == CodecID::configurationError) {
        return MediaStreamError(Case::unknownCodec, "The handheld couldn't set up the stream's encoder.");
    }
    return MediaStreamError(Case::unknownCodec, "The stream uses the codec " + codecText(codecID) +
                                                    ", which this program can't play.");
}

MediaStreamError MediaStreamError::truncated(std::size_t pendingBytes) {
    return MediaStreamError(Case::truncated, "The stream ended in the middle of a packet (" +
                                                 std::to_string(pendingBytes) + " bytes left over).");
}

MediaParser::MediaParser(Role role)
    : role_(role),
      phase_(role == Role::video ? Phase::dummyByte : Phase::codecMeta),
      emitsSessionPackets_(role == Role::video) {}

// If parsing throws, the events found before the error are lost here; the overload below leaves
// them in the caller's vector.
std::vector<Event> MediaParser::feed(std::span<const std::uint8_t> bytes) {
    std::vector<Event> events;
    feed(bytes, events);
    return events;
}

void MediaParser::feed(std::span<const std::uint8_t> bytes, std::vector<Event>& events) {
    if (failure_) throw *failure_;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    try {
        while (step(events)) {
        }
    } catch (const MediaStreamError& error) {
        failure_ = error;
        throw;
    }
    compact();
}

void MediaParser::finish() const {
    if (failure_) throw *failure_;
    // Ending between items is accepted whatever the phase, even before the first byte.
    if (pendingBytes() != 0) throw MediaStreamError::truncated(pendingBytes());
}

// Moves the unread rest once at least half the buffer is read, so no more bytes are moved than
// dropped: with 100 bytes and 60 read, 40 move; with 30 read, nothing does.
void MediaParser::compact() {
    if (readOffset_ == buffer_.size()) {
        buffer_.clear();
        readOffset_ = 0;
    } else if (readOffset_ > 0 && readOffset_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(readOffset_));
        readOffset_ = 0;
    }
}

bool MediaParser::step(std::vector<Event>& events) {
    const std::size_t available = pendingBytes();
    const std::uint8_t* p = buffer_.data() + readOffset_;
    switch (phase_) {
    case Phase::dummyByte:
        if (available < 1) return false;
        readOffset_ += 1;
        phase_ = Phase::deviceName;
        return true;
    case Phase::deviceName: {
        if (available < 64) return false;
        // A name that fills the 64 bytes has no ending zero, so the count stops there too.
        std::size_t length = 0;
        while (length < 64 && p[length] != 0) ++length;
        events.emplace_back(DeviceMeta{decodeUTF8Lossy(p, length)});
        readOffset_ += 64;
        phase_ = Phase::codecMeta;
        return true;
    }
    case Phase::codecMeta: {
        if (available < 4) return false;
        const std::uint32_t codecID = readU32(p);
        const bool known = role_ == Role::video ? codecID == CodecID::h264
                                                : (codecID == CodecID::raw || codecID == CodecID::disabled);
        if (!known) throw MediaStreamError::unknownCodec(codecID);
        events.emplace_back(CodecMeta{codecID, 0, 0});
        readOffset_ += 4;
        phase_ = Phase::frames;
        return true;
    }
    case Phase::frames: {
        if (available < 12) return false;
        // The top three bits are flags and the other 61 the timestamp: 0x2000000000000064 is a
        // keyframe with pts 100.
        const std::uint64_t word = readU64(p);
        const std::uint32_t value = readU32(p + 8);
        constexpr std::uint64_t sessionBit = std::uint64_t{1} << 63;
        if (emitsSessionPackets_ && (word & sessionBit)) {
            // A session header has no payload: its last two 32-bit fields become the two numbers,
            // and the lowest bit of its first field, bit 32 of word, becomes the flag.
            events.emplace_back(SessionMeta{static_cast<int>(readU32(p + 4)), static_cast<int>(value),
                                            (word & (std::uint64_t{1} << 32)) != 0});
            readOffset_ += 12;
            return true;
        }
        // Checked before waiting for the payload, or a huge length would have buffer_ grow until
        // that much had arrived.
        if (value > maxPayloadLength) throw MediaStreamError::payloadTooLarge(value);
        // The header is not consumed yet, so the next feed() reads it again with more bytes behind
        // it.
        if (available < 12 + std::size_t{value}) return false;
        Packet packet;
        packet.pts = word & ~(std::uint64_t{7} << 61);
        packet.isConfig = (word >> 62) & 1;
        packet.isKeyframe = (word >> 61) & 1;
        packet.data.assign(p + 12, p + 12 + value);
        readOffset_ += 12 + std::size_t{value};
        events.emplace_back(std::move(packet));
        return true;
    }
    }
    return false;
}

}  // namespace vantle::ScrcpyWire
