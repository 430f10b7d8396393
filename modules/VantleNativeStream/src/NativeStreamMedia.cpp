// The socket readers of a stream session: video and audio into the decoder and the player, and
// the control socket's drain.

#include <cstring>

#include "VantleNativeStream/NativeStreamSession.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {
namespace {

// This caps a single read, not a unit: one read may bring many packets or just part of one, and
// the parser carries the rest over to the next feed.
constexpr std::size_t mediaReadSize = 1024 * 1024;
constexpr std::size_t controlReadSize = 65536;

// Joins several lambdas into one visitor, so std::visit picks the call operator by the event's
// type. An event type without a lambda fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// Runs until the socket ends, fails or is cancelled, or its bytes stop parsing. The bytes in
// `initial` were already taken off the socket, so they go through the parser before the first
// read.
void NativeStreamSession::runMediaReader(std::shared_ptr<TcpConnection> connection, std::vector<std::uint8_t> initial,
                                         bool video) {
    using ScrcpyWire::MediaParser;
    MediaParser parser(video ? MediaParser::Role::video : MediaParser::Role::audio);
    std::vector<ScrcpyWire::Event> events;
    std::optional<std::string> fault;

    // Returns false once the parser has thrown, which ends the read loop. The event list is reused
    // from one call to the next, so it is cleared first.
    const auto feed = [&](std::span<const std::uint8_t> bytes) {
        events.clear();
        bool ok = true;
        try {
            parser.feed(bytes, events);
        } catch (const ScrcpyWire::MediaStreamError& error) {
            fault = error.message();
            ok = false;
        }
        // Units completed before a fault still count.
        for (auto& event : events) handleEvent(event, video);
        return ok;
    };

    bool open = initial.empty() || feed(initial);
    initial = {};
    std::vector<std::uint8_t> buffer(mediaReadSize);
    while (open) {
        const auto read = connection->read(buffer);
        if (read.outcome == TcpConnection::ReadOutcome::bytes) {
            open = feed(std::span<const std::uint8_t>(buffer.data(), read.count));
            continue;
        }
        // Only an orderly end asks the parser to finish, which can still raise a fault. A
        // cancelled or failed read leaves `fault` empty.
        if (read.outcome == TcpConnection::ReadOutcome::endOfStream) {
            try {
                parser.finish();
            } catch (const ScrcpyWire::MediaStreamError& error) {
                fault = error.message();
            }
        }
        break;
    }
    if (fault) {
        logLine(logtag::stream, std::string(video ? "video" : "audio") + " socket ended: " + *fault);
        // After a parse fault the socket may still be open, so it is closed from this side.
        connection->cancel();
    }
    if (!video) return;

    std::function<void()> onEnd;
    bool held = false;
    {
        // The handler is copied under the lock and called after it is released, so it may itself
        // call setOnVideoEnd or videoEndError, which take the same lock.
        std::lock_guard lock(handlerMutex_);
        if (fault) videoEndError_ = fault;
        onEnd = onVideoEnd_;
        // While the start still decides about an end, it tells it (or drops it) itself.
        held = holdVideoEnd_;
        if (held && !videoEnded_.load()) videoEndHeld_ = true;
    }
    // The exchange lets one caller at most report the end. A held end is still marked as ended
    // here, but its handler is not called.
    if (!videoEnded_.exchange(true) && onEnd && !held) onEnd();
}

void NativeStreamSession::handleEvent(ScrcpyWire::Event& event, bool video) {
    const auto report = [this](StreamEvent streamEvent) {
        std::function<void(const StreamEvent&)> handler;
        {
            std::lock_guard lock(handlerMutex_);
            handler = onEvent_;
        }
        if (handler) handler(streamEvent);
    };
    std::visit(Overloaded{
                   [&](ScrcpyWire::DeviceMeta& meta) { report(meta); },
                   [&](ScrcpyWire::CodecMeta& meta) { report(meta); },
                   [&](ScrcpyWire::SessionMeta& meta) {
                       // Both sizes share one atomic, so videoSize never pairs a new width with an
                       // old height. 1920x1080 is stored as 1920 * 2^32 + 1080. The inner casts
                       // keep a negative height from spilling into the width's bits.
                       videoSize_.store((static_cast<std::uint64_t>(static_cast<std::uint32_t>(meta.width)) << 32) |
                                        static_cast<std::uint32_t>(meta.height));
                       report(meta);
                   },
                   [&](ScrcpyWire::Packet& packet) {
                       if (!video) {
                           audioPacketCount_.fetch_add(1);
                           audio_->feed(packet.data);
                           return;
                       }
                       packetCount_.fetch_add(1);
                       // A negative value means no keyframe yet. With a start at 5,000,000 us and
                       // the first keyframe at 5,420,000 us, 420,000 is stored; later keyframes
                       // leave it alone. The floor of 0 keeps a clock that stepped back from
                       // storing a value that reads as unset.
                       if (packet.isKeyframe && launchToFirstFrameUs_.load() < 0) {
                           const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                                        options_.clock->now().time_since_epoch())
                                                        .count();
                           std::int64_t none = -1;
                           launchToFirstFrameUs_.compare_exchange_strong(none, std::max<std::int64_t>(0, now - startedAtUs_.load()));
                       }
                       decoder_->decode(packet.data, packet.isConfig, packet.pts);
                   },
               },
               event);
}

// Reading and discarding keeps the socket's receive buffer from filling up, which would in time
// block the server's writes.
void NativeStreamSession::runControlDrain(std::shared_ptr<TcpConnection> connection) {
    std::vector<std::uint8_t> buffer(controlReadSize);
    for (;;) {
        const auto read = connection->read(buffer);
        if (read.outcome == TcpConnection::ReadOutcome::bytes) continue;  // nothing the server sends is used
        const bool complete = read.outcome == TcpConnection::ReadOutcome::endOfStream;
        std::string error = "nil";
        if (read.outcome == TcpConnection::ReadOutcome::cancelled) error = "cancelled";
        if (read.outcome == TcpConnection::ReadOutcome::failed) error = std::strerror(read.errorNumber);
        logLine(logtag::control,
                std::string("socket ended (complete=") + (complete ? "true" : "false") + " error=" + error + ")");
        return;
    }
}

}  // namespace vantle
