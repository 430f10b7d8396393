#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "VantleNativeStream/ScrcpyWire.hpp"
#include "VantleSupport/Error.hpp"

namespace vantle::ScrcpyWire {

// Bytes on a media socket that no stream server sends: the stream they came on cannot go on.
class MediaStreamError : public Error {
public:
    enum class Case { payloadTooLarge, unknownCodec, truncated };

    static MediaStreamError payloadTooLarge(std::uint64_t length);
    static MediaStreamError unknownCodec(std::uint32_t codecID);
    static MediaStreamError truncated(std::size_t pendingBytes);

    Case errorCase() const { return case_; }

private:
    MediaStreamError(Case errorCase, const std::string& message) : Error(message), case_(errorCase) {}
    Case case_;
};

struct DeviceMeta {
    std::string name;
    bool operator==(const DeviceMeta&) const = default;
};
// Width and height are always 0: the picture size comes in session packets.
struct CodecMeta {
    std::uint32_t codecID = 0;
    int width = 0;
    int height = 0;
    bool operator==(const CodecMeta&) const = default;
};
struct SessionMeta {
    int width = 0;
    int height = 0;
    bool resized = false;
    bool operator==(const SessionMeta&) const = default;
};
struct Packet {
    std::uint64_t pts = 0;  // microseconds, 61 bits
    bool isConfig = false;
    bool isKeyframe = false;
    std::vector<std::uint8_t> data;
    bool operator==(const Packet&) const = default;
};

using Event = std::variant<DeviceMeta, CodecMeta, SessionMeta, Packet>;

// The incremental reader of one media socket. It yields the same events however the bytes are
// split across feed() calls; a unit is emitted by the call that delivers its last byte.
class MediaParser {
public:
    enum class Role { video, audio };
    enum class Phase { dummyByte, deviceName, codecMeta, frames };

    // No stream server sends a media payload this large; a header announcing more is corrupt.
    static constexpr std::uint32_t maxPayloadLength = 16u * 1024 * 1024;

    explicit MediaParser(Role role);

    // Appends `bytes` and returns the events they complete, in stream order. Throws
    // MediaStreamError for a payload over the cap or a codec the role does not carry (video: H.264;
    // audio: raw PCM, or the server's "audio disabled" mark); the stream cannot continue after that.
    std::vector<Event> feed(std::span<const std::uint8_t> bytes);
    // The same, appending the events to `events`: when it throws, `events` keeps those that came
    // before the fault.
    void feed(std::span<const std::uint8_t> bytes, std::vector<Event>& events);
    // The socket closed: throws MediaStreamError::truncated when part of a unit is still waiting.
    // After a fault, feed() and finish() throw that same fault again.
    void finish() const;

    Phase phase() const { return phase_; }
    std::size_t pendingBytes() const { return buffer_.size() - readOffset_; }

private:
    bool step(std::vector<Event>& events);
    void compact();

    Role role_;
    Phase phase_;
    bool emitsSessionPackets_;
    std::optional<MediaStreamError> failure_;
    std::vector<std::uint8_t> buffer_;
    std::size_t readOffset_ = 0;
};

}  // namespace vantle::ScrcpyWire
