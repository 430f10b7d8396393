// The control channel of a stream session, its virtual devices, and stop.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleNativeStream/NativeStreamSession.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"
#include "ServerRegistry.hpp"

namespace vantle {

using ScrcpyWire::ControlMessage;

void NativeStreamSession::writeLocked(const ControlMessage& message) {
    if (!controlConnection_ || controlFailed_) return;
    // Cut texts on character boundaries before the wire format's byte limits apply.
    ControlMessage safe = message;
    if (auto* text = std::get_if<ControlMessage::InjectText>(&safe.value)) text->text = utf8Prefix(text->text, 300);
    if (auto* create = std::get_if<ControlMessage::UhidCreate>(&safe.value)) create->name = utf8Prefix(create->name, 254);
    const auto bytes = safe.serialized();
    if (!controlConnection_->writeAll(bytes)) {
        // The stream may now hold part of a message: nothing more is written to it.
        controlFailed_ = true;
        if (!controlConnection_->isCancelled()) logLine(logtag::control, "write failed; later messages are dropped");
    }
}

void NativeStreamSession::send(const ControlMessage& message) {
    std::lock_guard lock(controlMutex_);
    writeLocked(message);
}

void NativeStreamSession::sendKey(std::int32_t keycode) {
    std::lock_guard lock(controlMutex_);
    writeLocked(ControlMessage::injectKeycode(ControlMessage::Action::down, keycode));
    writeLocked(ControlMessage::injectKeycode(ControlMessage::Action::up, keycode));
}

void NativeStreamSession::sendKey(std::int32_t keycode, ControlMessage::Action action) {
    send(ControlMessage::injectKeycode(action, keycode));
}

void NativeStreamSession::setDisplayPower(bool on) { send(ControlMessage::setDisplayPower(on)); }

void NativeStreamSession::writeAllLocked(const std::vector<ControlMessage>& messages) {
    for (const auto& message : messages) writeLocked(message);
}

void NativeStreamSession::chooseInputSink() {
    std::lock_guard lock(controlMutex_);
    inputSink_ = gamepadRefused_ ? InputSink::keyEvents(gameKeys_) : InputSink::gamepad();
    writeAllLocked(inputSink_->prepareGamepad());
}

InputSink::Kind NativeStreamSession::inputSinkKind() const {
    std::lock_guard lock(controlMutex_);
    return inputSink_->kind();
}

void NativeStreamSession::switchGameKeys(const std::optional<GameKeys>& keys) {
    std::lock_guard lock(controlMutex_);
    if (gameKeys_ == keys) return;
    gameKeys_ = keys;
    if (inputSink_->kind() == InputSink::Kind::gamepad) return;
    writeAllLocked(inputSink_->teardown());
    inputSink_ = InputSink::keyEvents(gameKeys_);
}

void NativeStreamSession::ensureGamepad() {
    std::lock_guard lock(controlMutex_);
    writeAllLocked(inputSink_->prepareGamepad());
}

void NativeStreamSession::sendGamepad(const ScrcpyWire::GamepadReport& report) {
    std::lock_guard lock(controlMutex_);
    writeAllLocked(inputSink_->pad(report));
}

void NativeStreamSession::ensureKeyboard() {
    std::lock_guard lock(controlMutex_);
    writeAllLocked(inputSink_->prepareKeyboard());
}

void NativeStreamSession::sendKeyboard(const ScrcpyWire::KeyboardReport& report) {
    std::lock_guard lock(controlMutex_);
    writeAllLocked(inputSink_->keyboard(report));
}

void NativeStreamSession::stop(bool displayWasOff) {
    // A start in progress gives up at its next step and undoes whatever it makes from now on.
    {
        std::lock_guard lock(mutex_);
        startStop_.request_stop();
        startedBefore_ = false;
    }

    // 1: the screen back on, with a moment for the server to apply it.
    if (displayWasOff) {
        setDisplayPower(true);
        options_.sleeper->sleepFor(options_.timings.stopDisplaySettle);
    }

    // 2, 3: the virtual devices (or the keys still held).
    {
        std::lock_guard lock(controlMutex_);
        writeAllLocked(inputSink_->teardown());
    }

    // 4: sound.
    audio_->stop();

    release();
}

void NativeStreamSession::halt() {
    {
        std::lock_guard lock(mutex_);
        startStop_.request_stop();
        startedBefore_ = false;
    }
    const auto began = std::chrono::steady_clock::now();
    release(false);
    const auto released = std::chrono::steady_clock::now();
    audio_->end();
    const auto ms = [](auto d) { return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
    if (std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(250))
        logLine(logtag::control, "halt: the sockets, the forward and the server's command took " + ms(released - began) +
                                     " ms, the sound " + ms(std::chrono::steady_clock::now() - released) + " ms");
}

void NativeStreamSession::release(bool onHandheld) {
    // 5, 6: the sockets and their readers, and the server's launch command.
    std::vector<std::thread> readers;
    std::jthread server;
    std::shared_ptr<TcpConnection> video, audio, control;
    int port = 0;
    bool forwarded = false;
    std::uint32_t scid = 0;
    {
        std::lock_guard lock(mutex_);
        video = videoConnection_;
        audio = audioConnection_;
        readers = std::move(readers_);
        readers_.clear();
        server = std::move(serverTask_);
        port = localPort_;
        forwarded = std::exchange(forwardActive_, false);
        scid = scid_;
    }
    {
        std::lock_guard lock(controlMutex_);
        control = controlConnection_;
    }
    for (const auto& connection : {video, audio, control}) {
        if (connection) connection->cancel();
    }
    if (server.joinable()) server.request_stop();

    const auto slow = [](std::string_view what, std::chrono::steady_clock::time_point began) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        if (took >= std::chrono::milliseconds(250))
            logLine(logtag::control, "release: " + std::string(what) + " took " + std::to_string(took.count()) + " ms");
    };
    auto began = std::chrono::steady_clock::now();
    // 7: the forward.
    if (forwarded) {
        try {
            client_->removeForward(port);
        } catch (const std::exception& error) {
            logDropped(logtag::control, "remove the control socket's forward", error);
        }
    }

    // 8: this session's server, and nothing else, on the handheld.
    if (scid != 0 && onHandheld) {
        char command[40];
        std::snprintf(command, sizeof command, "pkill -f 'scid[=]%08x'", scid);
        try {
            boundedShell(command, {});
            sessionregistry::noteEnded(client_->serial(), scid);
        } catch (const ADBError& error) {
            // pkill's status 1 means no process matched: the server is gone all the same.
            if (error.kind() == ADBError::Case::commandFailed && error.exitCode() == 1)
                sessionregistry::noteEnded(client_->serial(), scid);
        } catch (const std::exception& error) {
            logDropped(logtag::control, "stop the stream server on the handheld", error);
        }
    }

    slow("the forward's removal and the server's end on the handheld", began);
    began = std::chrono::steady_clock::now();
    // The readers and the server's launch command end by themselves once cancelled; they are
    // waited for only here, so the handheld's clean-up above does not queue behind their ends.
    for (auto& reader : readers) {
        if (reader.get_id() == std::this_thread::get_id()) {
            reader.detach();  // stop() called from a reader's own handler: it ends by itself
        } else if (reader.joinable()) {
            reader.join();
        }
    }
    slow("the sockets' readers", began);
    began = std::chrono::steady_clock::now();
    if (server.joinable()) server.join();
    slow("the server's launch command", began);

    // 9.
    {
        std::lock_guard lock(controlMutex_);
        inputSink_->forget();
    }
    std::lock_guard lock(mutex_);
    displayID_.reset();
    contentPreservationLatched_ = false;
}

}  // namespace vantle
