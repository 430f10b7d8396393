// The start road of a stream session: stale servers, push, forward, launch, sockets, display.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <tuple>

#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleNativeStream/NativeStreamSession.hpp"
#include "VantleNativeStream/SocketError.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Regex.hpp"
#include "VantleSupport/Text.hpp"
#include "ServerRegistry.hpp"

namespace vantle {
namespace {

std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace

// The server's launch command, watched: how it ended, and a stop source triggered when it does.
struct NativeStreamSession::LaunchWatch {
    std::mutex mutex;
    std::optional<LaunchEnd> end;
    std::stop_source ended;
    // What the server said so far, read as it comes; triggered once it said it refused the gamepad,
    // which a server may say seconds before its command ends (its runtime still shutting down).
    std::string said;
    std::stop_source refused;
};

// What one start owns while it runs: its stop token; once the server is launched, its launch
// command's watch and a token for the waits on the server, triggered by a stop and by the launch
// command's end; the server file pushed.
struct NativeStreamSession::StartScope {
    using Callback = std::stop_callback<std::function<void()>>;
    std::stop_token stop;
    std::optional<Callback> onHalt;  // the caller's halt stops this start as stop() does
    std::uint32_t scid = 0;
    std::set<std::int64_t> displaysBefore;  // virtual displays that exist before the launch
    int port = 0;
    bool latch = false;  // the virtual display keeps its content when the stream ends
    std::shared_ptr<LaunchWatch> launch;
    std::stop_token waits;
    std::optional<Callback> waitsOnStop, waitsOnEnd;
    std::string serverPath;
    std::string serverDigest;
    Preferences* preferences = nullptr;
    void check() const { throwIfCancelled(stop); }
    std::optional<LaunchEnd> ended() const {
        if (!launch) return std::nullopt;
        std::lock_guard lock(launch->mutex);
        return launch->end;
    }
    // A wait on the server that gave up: a stop, or the server's launch command ending first,
    // which becomes the start's error in the server's own words.
    void throwIfOver() const {
        check();
        if (const auto end = ended()) throw launchRefusal(*end, serverPath, serverDigest, preferences);
    }
};

std::optional<std::string> NativeStreamSession::serverErrorLine(const std::string& output) {
    constexpr std::string_view prefix = "[server] ERROR: ";
    std::optional<std::string> exception, last;
    std::size_t begin = 0;
    while (begin < output.size()) {
        std::size_t end = output.find('\n', begin);
        if (end == std::string::npos) end = output.size();
        std::string line = text::trimmed(output.substr(begin, end - begin));
        begin = end + 1;
        if (line.empty()) continue;
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        if (!exception && line.find("Exception") != std::string::npos && line.rfind("at ", 0) != 0) exception = line;
        last = line;
    }
    return exception ? exception : last;
}

bool NativeStreamSession::isGamepadRefusal(const std::string& output) {
    // The server's controller failed to open the handheld's UHID device as the gamepad was made
    // (closed to the shell, missing, or its creation request refused), which ends the server. Its
    // controller says every failure in the same words ("Controller error" and the exception's
    // stack); only one thrown from UhidManager.open is the opening's. A report that could not be
    // written later (UhidManager.writeInput) is a failure of a gamepad the handheld took.
    const auto has = [&](std::string_view part) { return output.find(part) != std::string::npos; };
    return has("Controller error") && (has("UhidManager.open(") || has("open failed: EACCES") || has("open failed: ENOENT"));
}

void NativeStreamSession::noteGamepadVerdict(bool refused) {
    if (options_.onGamepadVerdict) options_.onGamepadVerdict(refused);
}

std::optional<NativeStreamSession::LaunchEnd> NativeStreamSession::launchEnded() const {
    std::shared_ptr<LaunchWatch> watch;
    {
        std::lock_guard lock(mutex_);
        watch = launch_;
    }
    if (!watch) return std::nullopt;
    std::lock_guard lock(watch->mutex);
    return watch->end;
}

std::optional<NativeStreamSession::LaunchEnd> NativeStreamSession::awaitLaunchEnd() {
    std::shared_ptr<LaunchWatch> watch;
    std::stop_token stopped;
    {
        std::lock_guard lock(mutex_);
        watch = launch_;
        stopped = startStop_.get_token();
    }
    if (!watch) return std::nullopt;
    std::stop_source wake;
    std::stop_callback onEnd(watch->ended.get_token(), [wake]() mutable { wake.request_stop(); });
    std::stop_callback onStop(stopped, [wake]() mutable { wake.request_stop(); });
    options_.sleeper->sleepFor(options_.timings.serverEndWait, wake.get_token());
    std::lock_guard lock(watch->mutex);
    return watch->end;
}

StreamError NativeStreamSession::launchRefusal(const LaunchEnd& end, const std::string& serverPath,
                                               const std::string& serverDigest, Preferences* preferences) {
    static const Regex mismatch(R"(The server version \(([^)]*)\) does not match the client \(([^)]*)\))");
    if (const auto match = mismatch.firstMatch(end.output)) {
        const std::string found = match->group(1).value_or(std::string());
        // The file's version, as the handheld's server read it: known from now on for this file,
        // also in later runs.
        if (!serverDigest.empty()) StreamServerFile::noteVersion(serverPath, serverDigest, found, preferences);
        return StreamError::serverFileMismatch(found, serverVersion, serverPath);
    }
    if (const auto line = serverErrorLine(end.output)) return StreamError::serverStartFailed(*line);
    return StreamError::serverStartFailed("the server ended at once, status " + std::to_string(end.status));
}

void NativeStreamSession::step(StartStep s) {
    if (options_.onStep) options_.onStep(s);
}

void NativeStreamSession::start(const StartParameters& parameters, std::stop_token halt) {
    std::unique_lock lock(mutex_);
    startFinished_.wait(lock, [&] { return !starting_; });
    starting_ = true;
    const bool leftovers = startedBefore_;
    lock.unlock();
    struct Finish {
        NativeStreamSession* session;
        ~Finish() {
            std::lock_guard guard(session->mutex_);
            session->starting_ = false;
            session->startFinished_.notify_all();
        }
    } finish{this};

    // An earlier start that was never stopped: end it first, so that nothing of it is overwritten.
    if (leftovers) stop(false);
    {
        std::lock_guard writer(controlMutex_);
        gameKeys_ = parameters.gameKeys;
    }

    if (parameters.gamepadRefused.value_or(false)) gamepadRefused_ = true;
    if (startOnce(parameters, halt)) return;
    // The server died of the gamepad: the stream is made again without it. The game itself was
    // not touched by either start.
    logLine(logtag::stream, "the handheld refused the virtual gamepad; the stream starts again without it");
    startOnce(parameters, halt, true);
}

// A video end met while the start decides about it (the server dying of the gamepad) is told only
// once the start is done with it, and not at all when the stream is made again.
struct NativeStreamSession::HeldVideoEnd {
    explicit HeldVideoEnd(NativeStreamSession& session) : session(session) {
        std::lock_guard guard(session.handlerMutex_);
        session.holdVideoEnd_ = true;
        session.videoEndHeld_ = false;
    }
    ~HeldVideoEnd() {
        std::function<void()> onEnd;
        {
            std::lock_guard guard(session.handlerMutex_);
            session.holdVideoEnd_ = false;
            if (std::exchange(session.videoEndHeld_, false) && !discard) onEnd = session.onVideoEnd_;
        }
        if (onEnd) onEnd();
    }
    HeldVideoEnd(const HeldVideoEnd&) = delete;
    HeldVideoEnd& operator=(const HeldVideoEnd&) = delete;
    NativeStreamSession& session;
    bool discard = false;
};

bool NativeStreamSession::startOnce(const StartParameters& parameters, std::stop_token halt, bool again) {
    StartScope scope;
    beginTry(scope, halt, again);
    endStaleServers(parameters, scope);
    snapshotDisplays(parameters, scope);
    pushServer(scope);
    forwardPort(scope);
    latchContentPreservation(parameters, scope);
    launchServer(parameters, scope);
    settle(parameters, scope);
    HeldVideoEnd held(*this);
    connectSockets(scope.port, scope);
    // The gamepad, on a handheld not yet known to take it: the server opens the handheld's UHID
    // device as the gamepad is created, and where that is refused the server ends.
    const bool judged = !gamepadRefused_ && !parameters.gamepadRefused.has_value();
    if (judged && !judgeGamepad(parameters, scope, held)) return false;
    discoverDisplay(parameters, scope);
    // A refusal that came after the gamepad was judged taken, while the display was looked for:
    // nothing was launched into this stream yet, so it is made again without the gamepad.
    if (judged && refusedGamepad(scope)) return dropRefusedTry(held);
    return true;
}

void NativeStreamSession::beginTry(StartScope& scope, std::stop_token halt, bool again) {
    const std::uint32_t scid = 0x10000000u + crypto::uniformRandom(0x70000000u);
    {
        std::lock_guard lock(mutex_);
        // A stop (or halt) that came while the first try was being ended stops this start for good:
        // checked in the hold that replaces the stop source, so no stop falls between the two.
        if (again && (startStop_.stop_requested() || halt.stop_requested())) throw CancellationError();
        startStop_ = std::stop_source();
        scope.stop = startStop_.get_token();
        scope.scid = scid;
        // The caller's halt stops this start as stop() does, at its next step or wait.
        scope.onHalt.emplace(halt, [source = startStop_]() mutable { source.request_stop(); });
        startedBefore_ = true;
        startedAtUs_ = std::chrono::duration_cast<std::chrono::microseconds>(options_.clock->now().time_since_epoch()).count();
        videoEnded_ = false;
        contentPreservationLatched_ = false;
        scid_ = scid;
    }
    std::lock_guard guard(handlerMutex_);
    videoEndError_.reset();
}

// Only servers this program launched on the handheld are ended: a pattern on their own session
// ids, never every stream server on it.
void NativeStreamSession::endStaleServers(const StartParameters& parameters, StartScope& scope) {
    if (parameters.replaceExistingServer) {
        std::string command;
        auto ids = unreapedServers(client_->serial());
        ids.push_back(scope.scid);
        for (const auto id : ids) {
            if (!command.empty()) command += "; ";
            command += "pkill -f 'scid[=]" + hex8(id) + "'";
        }
        try {
            boundedShell(command, scope.stop);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            // Nothing matched, or the handheld did not answer: the forward step will tell.
            logDropped(logtag::stream, "end stale stream servers (the forward will tell)", error);
        }
    } else {
        // Every process's whole command line: the plain listing shows a stream server only as
        // "app_process", never its class name.
        const std::string processes = boundedShell("ps -A -o ARGS", scope.stop);
        if (processes.find("com.genymobile.scrcpy.Server") != std::string::npos)
            throw StreamError::serverStartFailed("scrcpy server already running");
    }
    scope.check();
    step(StartStep::staleServers);
}

void NativeStreamSession::snapshotDisplays(const StartParameters& parameters, StartScope& scope) {
    if (!parameters.newDisplaySize) return;
    try {
        const auto ids = parseVirtualDisplayIDs(boundedShell("dumpsys display", scope.stop));
        scope.displaysBefore.insert(ids.begin(), ids.end());
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logDropped(logtag::stream, "list the virtual displays before the launch", error);
    }
    scope.check();
    step(StartStep::displaySnapshot);
}

// The server file, checked, then pushed.
void NativeStreamSession::pushServer(StartScope& scope) {
    const std::string serverPath = options_.serverPath ? *options_.serverPath : StreamServerFile::locate(options_.preferences).string();
    scope.serverPath = serverPath;
    scope.serverDigest = StreamServerFile::verify(serverPath, options_.preferences);
    scope.preferences = options_.preferences;
    scope.check();
    client_->push(serverPath, StreamServerFile::handheldPath, scope.stop);
    scope.check();
    step(StartStep::push);
}

// The forward runs to its end even when stop() comes meanwhile, so that its port is known and can
// be removed here.
void NativeStreamSession::forwardPort(StartScope& scope) {
    const int port = client_->forward(0, "localabstract:scrcpy_" + hex8(scope.scid));
    std::unique_lock lock(mutex_);
    if (scope.stop.stop_requested() || port < 1 || port > 65535) {
        lock.unlock();
        client_->removeForward(port);
        scope.check();
        throw StreamError::serverStartFailed("adb forwarded port " + std::to_string(port));
    }
    localPort_ = port;
    forwardActive_ = true;
    lock.unlock();
    scope.port = port;
    step(StartStep::forward);
}

void NativeStreamSession::latchContentPreservation(const StartParameters& parameters, StartScope& scope) {
    scope.latch = parameters.preserveContentOnTeardown && parameters.newDisplaySize && !parameters.newDisplaySize->empty();
    if (!scope.latch) return;
    {
        std::lock_guard lock(mutex_);
        contentPreservationLatched_ = true;
    }
    logLine(logtag::stream, "vd_destroy_content=false latched");
}

// The server launched and its launch command watched: from here on every wait on the server ends
// when the start is stopped or when the launch command ends.
void NativeStreamSession::launchServer(const StartParameters& parameters, StartScope& scope) {
    const auto arguments =
        ScrcpyWire::ServerArg::launch(scope.scid, parameters.maxSize, parameters.bitRate, parameters.maxFPS, enableAudio_,
                                      std::nullopt, parameters.newDisplaySize, parameters.logLevel, scope.latch);
    runLaunchCommand(ScrcpyWire::ServerArg::serverCommand(StreamServerFile::handheldPath, serverVersion, arguments), scope);
    step(StartStep::launch);
    {
        std::lock_guard lock(mutex_);
        scope.launch = launch_;
    }
    std::stop_source waits;
    scope.waitsOnStop.emplace(scope.stop, [waits]() mutable { waits.request_stop(); });
    scope.waitsOnEnd.emplace(scope.launch->ended.get_token(), [waits]() mutable { waits.request_stop(); });
    scope.waits = waits.get_token();
}

// The server is given a moment to listen; whatever takes the stream's first bytes is readied.
void NativeStreamSession::settle(const StartParameters& parameters, StartScope& scope) {
    if (!options_.sleeper->sleepFor(options_.timings.launchSettle, scope.waits)) scope.throwIfOver();
    step(StartStep::settle);
    if (parameters.beforeConnecting) parameters.beforeConnecting(scope.stop);
    scope.throwIfOver();
}

// False when the server died of the gamepad (this try then ends, to be made again without it). A
// server whose launch command ended while it was judged is gone for another reason (the handheld
// unplugged, a failure of its own): the start fails with that end, its stream's end told as part
// of the failure only.
bool NativeStreamSession::judgeGamepad(const StartParameters& parameters, StartScope& scope, HeldVideoEnd& held) {
    if (!serverTookGamepad(scope, parameters.newDisplaySize.has_value())) return dropRefusedTry(held);
    if (scope.ended()) {
        held.discard = true;
        scope.throwIfOver();
    }
    return true;
}

// The virtual display the server made.
void NativeStreamSession::discoverDisplay(const StartParameters& parameters, StartScope& scope) {
    if (!parameters.newDisplaySize) return;
    const auto found = discoverVirtualDisplayID(scope.displaysBefore, scope.stop);
    {
        std::lock_guard lock(mutex_);
        if (scope.stop.stop_requested()) throw CancellationError();
        displayID_ = found;
    }
    step(StartStep::discovery);
}

bool NativeStreamSession::refusedGamepad(const StartScope& scope) {
    if (scope.launch && scope.launch->refused.stop_requested()) return true;
    const auto end = scope.ended();
    return end && isGamepadRefusal(end->output);
}

// The handheld refused the gamepad: known from now on, and the readers of this try end here, and
// their end with them. Answers false, the try's outcome.
bool NativeStreamSession::dropRefusedTry(HeldVideoEnd& held) {
    gamepadRefused_ = true;
    noteGamepadVerdict(true);
    step(StartStep::gamepadRefused);
    release();
    held.discard = true;
    {
        std::lock_guard lock(mutex_);
        videoEnded_ = false;
    }
    return false;
}

bool NativeStreamSession::serverTookGamepad(StartScope& scope, bool newDisplay) {
    const auto& t = options_.timings;
    // The server reads the gamepad's creation as soon as it streams; its first picture takes
    // longer, so the server still running a moment after that picture has taken the gamepad.
    constexpr Milliseconds poll{20};
    for (auto waited = Milliseconds(0); waited < t.firstPictureWait; waited += poll) {
        if (launchToFirstFrameUs_.load() >= 0 || videoEnded_.load() || refusedGamepad(scope)) break;
        if (!options_.sleeper->sleepFor(poll, scope.waits)) break;
    }
    // A server slow to its first picture (a slow handheld, a busy PC, a handheld that waits for a
    // new display before its first virtual device) is as slow to read the gamepad's creation, which
    // a thread of its own reads beside the video's: the grace follows its pace.
    const std::int64_t toFirst = launchToFirstFrameUs_.load();
    Milliseconds grace = t.gamepadGrace;
    if (toFirst > 0)
        grace = std::clamp(Milliseconds(toFirst / 2000), t.gamepadGrace, std::max(t.gamepadGrace, t.gamepadGraceLimit));
    // The server's controller reads nothing before it is ready: on the handheld's own screen, found
    // off, it turns it on and waits half a second first; on Android 15 it waits up to a second for a
    // new display before it makes its first virtual device. The grace comes on top of that pause.
    grace += newDisplay ? t.newDisplayControllerPause : t.screenOnControllerPause;
    // The waits below end early when the server says it refused the gamepad.
    std::stop_source heard;
    std::stop_callback onWaits(scope.waits, [heard]() mutable { heard.request_stop(); });
    std::optional<std::stop_callback<std::function<void()>>> onRefusal;
    if (scope.launch)
        onRefusal.emplace(scope.launch->refused.get_token(), std::function<void()>([heard]() mutable { heard.request_stop(); }));
    if (!scope.ended() && !refusedGamepad(scope)) options_.sleeper->sleepFor(grace, heard.get_token());
    logLine(logtag::stream, (toFirst < 0 ? std::string("no first picture") : "first picture " + std::to_string(toFirst / 1000) +
                                                                                  " ms after the launch") +
                                "; the server was given " + std::to_string(grace.count()) + " ms more to be judged on the gamepad");
    // A server that closed its stream is ending: what it died of is in its words, read as they
    // come; they are on their way when its stream closes, its command's end may come seconds later.
    if (videoEnded_.load() && !scope.ended() && !refusedGamepad(scope))
        options_.sleeper->sleepFor(t.serverEndWait, heard.get_token());
    scope.check();
    if (refusedGamepad(scope)) return false;
    if (!scope.ended() && !videoEnded_.load()) noteGamepadVerdict(false);
    return true;
}

void NativeStreamSession::runLaunchCommand(const std::string& command, StartScope& scope) {
    std::jthread previous;
    {
        std::lock_guard lock(mutex_);
        scope.check();
        previous = std::move(serverTask_);
        sessionregistry::noteLaunched(client_->serial(), scid_);
        auto client = client_;
        auto onGamepadVerdict = options_.onGamepadVerdict;
        const double limit = options_.timings.serverLimitSeconds;
        auto watch = std::make_shared<LaunchWatch>();
        launch_ = watch;
        serverTask_ = std::jthread([client, command, limit, watch, onGamepadVerdict](std::stop_token stop) {
            // The command runs as long as the server does. How it ends is kept, with what the
            // server printed, for a start still waiting on the server and for the log.
            LaunchEnd end;
            try {
                // Both streams, whatever the status: a real server that ends on its own (a refused
                // gamepad, a display it cannot make) returns 0 and says why on standard error.
                // Its words are read as they come: a refusal of the gamepad is known once said.
                const auto hear = [&watch](std::string_view bytes) {
                    bool refused = false;
                    {
                        std::lock_guard lock(watch->mutex);
                        watch->said.append(bytes);
                        refused = isGamepadRefusal(watch->said);
                    }
                    if (refused) watch->refused.request_stop();
                };
                auto* concrete = dynamic_cast<ADBClient*>(client.get());
                const CommandResult result = concrete ? concrete->shellOutcomeAsItComes(command, limit, hear, stop)
                                                      : client->shellOutcome(command, stop);
                end.status = result.exitCode;
                end.output = result.stdoutText;
                if (!end.output.empty() && !result.stderrText.empty()) end.output += '\n';
                end.output += result.stderrText;
            } catch (const ADBError& error) {
                end.status = error.exitCode() != 0 ? error.exitCode() : -1;
                end.output = error.kind() == ADBError::Case::commandFailed ? error.stderrText() : error.what();
            } catch (const std::exception& error) {
                end.status = -1;
                end.output = error.what();
            } catch (...) {
                end.status = -1;
            }
            if (stop.stop_requested()) return;  // ended by this program: not the server's own end
            // A server that died of the gamepad is known from now on, whatever the start that
            // launched it concluded in the time it gave the server.
            const bool refused = isGamepadRefusal(end.output);
            if (refused && onGamepadVerdict) onGamepadVerdict(true);
            logLine(logtag::stream, "server ended (status " + std::to_string(end.status) + "): " + text::trimmed(end.output));
            {
                std::lock_guard lock(watch->mutex);
                watch->end = std::move(end);
            }
            if (refused) watch->refused.request_stop();
            watch->ended.request_stop();
        });
    }
    // A server task of an earlier start is cancelled, never left running unseen.
    if (previous.joinable()) {
        previous.request_stop();
        previous.join();
    }
}

void NativeStreamSession::connectSockets(int port, StartScope& scope) {
    // Video: verified by its first bytes, which become the reader's first input.
    // A wait on the server that gave up says why: a stop, or the server's own end.
    const auto onServer = [&](auto connect) {
        try {
            return connect();
        } catch (const CancellationError&) {
            scope.throwIfOver();
            throw;
        } catch (const std::exception&) {
            scope.throwIfOver();
            throw;
        }
    };
    std::vector<std::uint8_t> first;
    auto video = onServer([&] { return connectVerified(port, true, first, scope.waits); });
    {
        std::lock_guard lock(mutex_);
        if (scope.stop.stop_requested()) {
            video->cancel();
            throw CancellationError();
        }
        videoConnection_ = video;
        readers_.emplace_back([self = shared_from_this(), video, first = std::move(first)]() mutable {
            self->runMediaReader(std::move(video), std::move(first), true);
        });
    }
    step(StartStep::video);

    // Audio (when wanted) and control. The server takes its sockets in this order and streams
    // nothing until it has them all, so with audio the two are connected back to back and watched
    // together: the audio socket's liveness wait no longer holds the control socket back.
    std::shared_ptr<TcpConnection> audio, control;
    if (enableAudio_) {
        std::tie(audio, control) = onServer([&] { return connectAudioAndControl(port, scope.waits); });
    } else {
        std::vector<std::uint8_t> none;
        control = onServer([&] { return connectVerified(port, false, none, scope.waits); });
    }
    if (audio) {
        std::lock_guard lock(mutex_);
        if (scope.stop.stop_requested()) {
            audio->cancel();
            control->cancel();
            throw CancellationError();
        }
        audioConnection_ = audio;
        readers_.emplace_back([self = shared_from_this(), audio]() mutable {
            self->runMediaReader(std::move(audio), {}, false);
        });
    }
    if (audio) step(StartStep::audio);

    {
        std::lock_guard lock(mutex_);
        if (scope.stop.stop_requested()) {
            control->cancel();
            throw CancellationError();
        }
        {
            std::lock_guard writer(controlMutex_);
            controlConnection_ = control;
            controlFailed_ = false;
        }
        readers_.emplace_back(&NativeStreamSession::runControlDrain, control);
    }
    chooseInputSink();
    step(StartStep::control);
}

std::shared_ptr<TcpConnection> NativeStreamSession::connectVerified(int port, bool verifyBytes,
                                                                    std::vector<std::uint8_t>& firstBytes,
                                                                    std::stop_token stop) {
    const auto& t = options_.timings;
    std::exception_ptr lastError;
    for (int attempt = 1; attempt <= std::max(1, t.connectAttempts); ++attempt) {
        try {
            std::shared_ptr<TcpConnection> connection = TcpConnection::connect(port, t.connectTimeout, stop);
            if (verifyBytes) {
                std::vector<std::uint8_t> buffer(65536);
                const auto read = connection->read(buffer, t.firstBytesTimeout, stop);
                throwIfCancelled(stop);
                if (read.outcome == TcpConnection::ReadOutcome::bytes) {
                    buffer.resize(read.count);
                    firstBytes = std::move(buffer);
                    return connection;
                }
            } else {
                const bool open = connection->staysOpen(t.livenessWait, stop);
                throwIfCancelled(stop);
                if (open) return connection;
            }
            throw StreamError::serverStartFailed("dead forward");
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            lastError = std::current_exception();
        }
        if (!options_.sleeper->sleepFor(t.retryPause, stop)) throw CancellationError();
    }
    throwUnanswered(lastError);
}

void NativeStreamSession::throwUnanswered(std::exception_ptr lastError) const {
    try {
        std::rethrow_exception(lastError);
    } catch (const StreamError& error) {
        // A forward that took every connection and closed it, or held it without a word: the
        // server never listened in the time the scrcpy client also gives it.
        if (error.errorCase() != StreamError::Case::serverStartFailed) throw;
        const auto& t = options_.timings;
        const auto given = std::chrono::duration_cast<std::chrono::seconds>(t.retryPause * std::max(1, t.connectAttempts));
        logLine(logtag::stream, "the server never answered on its socket: " + error.reason());
        throw StreamError::serverSilent(static_cast<int>(std::max<std::int64_t>(1, given.count())));
    }
}

std::pair<std::shared_ptr<TcpConnection>, std::shared_ptr<TcpConnection>> NativeStreamSession::connectAudioAndControl(
    int port, std::stop_token stop) {
    const auto& t = options_.timings;
    std::exception_ptr lastError;
    for (int attempt = 1; attempt <= std::max(1, t.connectAttempts); ++attempt) {
        std::shared_ptr<TcpConnection> audio, control;
        try {
            audio = TcpConnection::connect(port, t.connectTimeout, stop);
            control = TcpConnection::connect(port, t.connectTimeout, stop);
            // The audio socket is watched on a thread of its own while this one watches control.
            auto audioOpen = std::async(std::launch::async, [&] { return audio->staysOpen(t.livenessWait, stop); });
            const bool controlOpen = control->staysOpen(t.livenessWait, stop);
            const bool bothOpen = audioOpen.get() && controlOpen;
            throwIfCancelled(stop);
            if (bothOpen) return {audio, control};
            throw StreamError::serverStartFailed("dead forward");
        } catch (const CancellationError&) {
            if (audio) audio->cancel();
            if (control) control->cancel();
            throw;
        } catch (const std::exception&) {
            lastError = std::current_exception();
        }
        if (audio) audio->cancel();
        if (control) control->cancel();
        if (!options_.sleeper->sleepFor(t.retryPause, stop)) throw CancellationError();
    }
    throwUnanswered(lastError);
}

std::optional<std::int64_t> NativeStreamSession::discoverVirtualDisplayID(const std::set<std::int64_t>& excluded,
                                                                          std::stop_token stop) {
    for (int attempt = 0; attempt < options_.timings.discoveryAttempts; ++attempt) {
        if (stop.stop_requested()) return std::nullopt;
        try {
            std::optional<std::int64_t> best;
            for (const auto id : parseVirtualDisplayIDs(boundedShell("dumpsys display", stop))) {
                if (excluded.count(id) == 0 && (!best || id > *best)) best = id;
            }
            if (best) return best;
        } catch (const std::exception& error) {
            // A failed attempt; the next one comes after the pause.
            logDropped(logtag::stream, "look for the stream's virtual display", error);
        }
        options_.sleeper->sleepFor(options_.timings.discoveryPause, stop);
    }
    return std::nullopt;
}

}  // namespace vantle
