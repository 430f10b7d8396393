/*
 * Holds the state of one stream session and the process-wide record of launched servers that have
 * not yet been noted as ended. The session owns its decoder, audio player and reader threads, and
 * its destructor cancels the sockets before it joins those threads. Values the readers write are
 * read through atomics or under a lock: one mutex guards the handlers and the video's end error,
 * another the control connection, a third the rest of the session's state. The helpers at the end
 * bound shell commands, pick display ids out of a dump and cut text without splitting a character.
 */
#include "VantleNativeStream/NativeStreamSession.hpp"

#include <map>

#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleModels/ContinuityRules.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Regex.hpp"
#include "ServerRegistry.hpp"

namespace vantle {
namespace {

// Created on first use, so code running during static initialisation can call this safely in
// regard to order. Hold this mutex for as long as a reference into registry() is in use.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<std::string, std::set<std::uint32_t>>& registry() {
    static std::map<std::string, std::set<std::uint32_t>> launched;
    return launched;
}

}  // namespace

namespace sessionregistry {
void noteLaunched(const std::string& serial, std::uint32_t scid) {
    std::lock_guard lock(registryMutex());
    registry()[serial].insert(scid);
}
void noteEnded(const std::string& serial, std::uint32_t scid) {
    std::lock_guard lock(registryMutex());
    auto found = registry().find(serial);
    if (found == registry().end()) return;
    found->second.erase(scid);
    // Dropping the empty set keeps the map to serials that still have a server noted; ending an
    // unknown serial or scid does nothing.
    if (found->second.empty()) registry().erase(found);
}
}  // namespace sessionregistry

std::vector<std::uint32_t> NativeStreamSession::unreapedServers(const std::string& serial) {
    std::lock_guard lock(registryMutex());
    auto found = registry().find(serial);
    if (found == registry().end()) return {};
    // The result is a copy in ascending order, so it stays valid after the lock is released.
    return {found->second.begin(), found->second.end()};
}

std::shared_ptr<NativeStreamSession> NativeStreamSession::create(std::shared_ptr<ADBClientProtocol> client, bool audio) {
    return create(std::move(client), audio, Options());
}

std::shared_ptr<NativeStreamSession> NativeStreamSession::create(std::shared_ptr<ADBClientProtocol> client, bool audio,
                                                                 Options options) {
    return std::shared_ptr<NativeStreamSession>(new NativeStreamSession(std::move(client), audio, std::move(options)));
}

NativeStreamSession::NativeStreamSession(std::shared_ptr<ADBClientProtocol> client, bool audio, Options options)
    : client_(std::move(client)),
      enableAudio_(audio),
      options_(std::move(options)),
      decoder_(std::make_shared<H264Decoder>()),
      audio_(std::make_shared<AudioPlayer>()) {
    // The defaults must be in place before the start time is read through the clock below.
    if (!options_.clock) options_.clock = &SystemClock::shared();
    if (!options_.sleeper) options_.sleeper = &SystemSleeper::shared();
    startedAtUs_ = std::chrono::duration_cast<std::chrono::microseconds>(options_.clock->now().time_since_epoch()).count();
}

NativeStreamSession::~NativeStreamSession() {
    // Only reached once no reader holds the session: their sockets have ended, or this runs on the
    // last of them as it finishes.
    std::vector<std::thread> readers;
    std::shared_ptr<TcpConnection> control;
    {
        std::lock_guard lock(mutex_);
        startStop_.request_stop();
        // The threads are moved out and joined after mutex_ is released, so a reader waiting for
        // that lock could still finish.
        readers = std::move(readers_);
        if (videoConnection_) videoConnection_->cancel();
        if (audioConnection_) audioConnection_->cancel();
    }
    {
        std::lock_guard lock(controlMutex_);
        control = controlConnection_;
    }
    // Cancelling comes before the joins: a reader blocked in a read would otherwise keep the join
    // waiting.
    if (control) control->cancel();
    for (auto& reader : readers) {
        // A thread cannot join itself, and destroying a joinable std::thread terminates the
        // process, so the reader running this destructor is detached.
        if (reader.get_id() == std::this_thread::get_id()) {
            reader.detach();
        } else if (reader.joinable()) {
            reader.join();
        }
    }
}

void NativeStreamSession::setOnEvent(std::function<void(const StreamEvent&)> handler) {
    std::lock_guard lock(handlerMutex_);
    onEvent_ = std::move(handler);
}

void NativeStreamSession::setOnVideoEnd(std::function<void()> handler) {
    std::lock_guard lock(handlerMutex_);
    onVideoEnd_ = std::move(handler);
}

std::pair<int, int> NativeStreamSession::videoSize() const {
    // One load gives a matching pair; width is in the upper 32 bits, height in the lower.
    const std::uint64_t packed = videoSize_.load();
    return {static_cast<int>(static_cast<std::int32_t>(packed >> 32)),
            static_cast<int>(static_cast<std::int32_t>(packed & 0xFFFFFFFFu))};
}

std::optional<double> NativeStreamSession::launchToFirstFrame() const {
    const std::int64_t us = launchToFirstFrameUs_.load();
    if (us < 0) return std::nullopt;
    return static_cast<double>(us) / 1e6;
}

std::optional<std::string> NativeStreamSession::videoEndError() const {
    std::lock_guard lock(handlerMutex_);
    return videoEndError_;
}

bool NativeStreamSession::contentPreservationLatched() const {
    std::lock_guard lock(mutex_);
    return contentPreservationLatched_;
}

std::optional<std::int64_t> NativeStreamSession::displayID() const {
    std::lock_guard lock(mutex_);
    return displayID_;
}

std::uint32_t NativeStreamSession::scid() const {
    std::lock_guard lock(mutex_);
    return scid_;
}

int NativeStreamSession::localPort() const {
    std::lock_guard lock(mutex_);
    return localPort_;
}

bool NativeStreamSession::hasControlConnection() const {
    std::lock_guard lock(controlMutex_);
    return controlConnection_ != nullptr && !controlConnection_->isCancelled() && !controlFailed_;
}

// A forbidden command throws before anything is sent. The time limit applies only when the client
// is an ADBClient; any other client gets just the stop token.
std::string NativeStreamSession::boundedShell(const std::string& command, std::stop_token stop) {
    if (LiveContinuitySafety::isForbiddenShell(command)) throw StreamError::serverStartFailed("forbidden shell");
    if (auto* concrete = dynamic_cast<ADBClient*>(client_.get()))
        return concrete->shell(command, options_.timings.shellLimitSeconds, std::move(stop));
    return client_->shell(command, std::move(stop));
}

// Takes the first id on each line that names the shell's virtual display: a line with
// virtual:com.android.shell and displayId=12 yields 12. Ids keep the dump's order, duplicates
// included.
std::vector<std::int64_t> NativeStreamSession::parseVirtualDisplayIDs(const std::string& dump) {
    static const Regex displayIdPattern(R"(displayId[ ="]+(\d+))");
    std::vector<std::int64_t> ids;
    std::size_t start = 0;
    // After the last line `start` becomes size + 1, which ends the loop; an empty dump gives one
    // empty line, which is skipped.
    while (start <= dump.size()) {
        std::size_t end = dump.find('\n', start);
        if (end == std::string::npos) end = dump.size();
        const std::string_view line(dump.data() + start, end - start);
        start = end + 1;
        if (line.empty() || line.find("virtual:com.android.shell") == std::string_view::npos) continue;
        const auto match = displayIdPattern.firstMatch(line);
        if (!match) continue;
        std::string digits;
        for (const char c : match->whole()) {
            if (c >= '0' && c <= '9') digits.push_back(c);
        }
        // Any 18-digit number fits in 64 bits, so std::stoll cannot throw for range.
        if (digits.empty() || digits.size() > 18) continue;
        ids.push_back(std::stoll(digits));
    }
    return ids;
}

// Cuts at a character boundary, so the result may be shorter than maxBytes: "aé" is three bytes,
// and a limit of 2 returns "a".
std::string NativeStreamSession::utf8Prefix(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // Walk whole characters; a lead byte announces its length, anything else counts as one byte.
    std::size_t end = 0;
    while (end < text.size()) {
        const auto lead = static_cast<unsigned char>(text[end]);
        std::size_t length = 1;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else if (lead >= 0xE0) {
            // Bytes from 0xF5 up also land in this branch and count as one byte, as do stray
            // continuation bytes, 0xC0 and 0xC1.
            length = lead <= 0xEF ? 3 : 1;
        } else if (lead >= 0xC2) {
            length = 2;
        }
        // A truncated or malformed sequence counts as its lead byte alone.
        for (std::size_t i = 1; i < length; ++i) {
            if (end + i >= text.size() || (static_cast<unsigned char>(text[end + i]) & 0xC0) != 0x80) {
                length = 1;
                break;
            }
        }
        if (end + length > maxBytes) break;
        end += length;
    }
    return text.substr(0, end);
}

}  // namespace vantle
