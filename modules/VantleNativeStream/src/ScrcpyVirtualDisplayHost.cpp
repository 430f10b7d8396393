/*
 * Starts a stream session that creates a new virtual display and hands back that display's id. The
 * current session sits in session_ under mutex_, so another thread can sample its picture or tear
 * it down while open() is still starting it. The session's start() and stop() run with the mutex
 * released, so neither holds up those other calls.
 */
#include "VantleNativeStream/ScrcpyVirtualDisplayHost.hpp"

#include "VantleNativeStream/FrameDigest.hpp"
#include "VantleStream/StreamError.hpp"

namespace vantle {

ScrcpyVirtualDisplayHost::ScrcpyVirtualDisplayHost(NativeStreamSession::Options sessionOptions)
    : sessionOptions_(std::move(sessionOptions)) {}

ScrcpyVirtualDisplayHost::~ScrcpyVirtualDisplayHost() = default;

// Empties session_ under the lock: of two teardowns at once, one gets the session and the other
// gets null.
std::shared_ptr<NativeStreamSession> ScrcpyVirtualDisplayHost::takeSession() {
    std::lock_guard lock(mutex_);
    return std::exchange(session_, nullptr);
}

std::int64_t ScrcpyVirtualDisplayHost::open(std::shared_ptr<ADBClientProtocol> client, const std::string& size,
                                            bool preserveContentOnTeardown) {
    auto session = NativeStreamSession::create(std::move(client), false, sessionOptions_);
    // The decoder keeps its last frame only while a frame callback is installed.
    session->decoder().setOnFrame([](const VideoFrame&) {});
    {
        // Published before start(), so that a teardown() during the start can find the session and
        // stop it.
        std::lock_guard lock(mutex_);
        session_ = session;
    }
    NativeStreamSession::StartParameters parameters;
    parameters.maxSize = maxSize;
    parameters.bitRate = bitRate;
    parameters.maxFPS = maxFPS;
    parameters.newDisplaySize = size;
    parameters.logLevel = "info";
    parameters.preserveContentOnTeardown = preserveContentOnTeardown;
    parameters.replaceExistingServer = false;
    auto dropSession = [&] {
        // Only this open's session: a teardown that came first already stopped it.
        std::unique_lock lock(mutex_);
        if (session_ == session) session_.reset();
        lock.unlock();
        session->stop(false);
    };
    try {
        session->start(parameters);
    } catch (...) {
        dropSession();
        throw;
    }
    // A start that yields no display id counts as a failure, since there would be nothing to
    // return.
    const auto displayID = session->displayID();
    if (!displayID) {
        dropSession();
        throw StreamError::serverStartFailed("virtual display id was not observed");
    }
    return *displayID;
}

std::optional<std::string> ScrcpyVirtualDisplayHost::decoderSampleSHA256() {
    std::shared_ptr<NativeStreamSession> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    // No digest without a session, nor before the decoder has a frame.
    if (!session) return std::nullopt;
    const auto frame = session->decoder().lastFrame();
    if (!frame) return std::nullopt;
    return FrameDigest::sampleSHA256(*frame);
}

bool ScrcpyVirtualDisplayHost::contentPreservationLatched() {
    std::lock_guard lock(mutex_);
    return session_ && session_->contentPreservationLatched();
}

void ScrcpyVirtualDisplayHost::teardown() {
    if (auto session = takeSession()) session->stop(false);
}

}  // namespace vantle
