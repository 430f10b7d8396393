// The handheld's own pause button: the manager registers the stream with the companion under a
// fresh token, renews that registration while the stream lives, and turns the companion's log
// lines for that token into pause toggles and pause-sheet navigation.

#include <algorithm>
#include <cctype>
#include <future>
#include <thread>
#include <utility>

#include "NativeStreamWindow.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/AndroidCompanion.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleNativeStream/HandheldPauseButton.hpp"

namespace vantle {

// The task that renews the registration: a thread of its own, ended through its stop source.
struct NativeStreamManager::PauseLease {
    std::stop_source stop;
    std::thread thread;

    void end() {
        stop.request_stop();
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
    ~PauseLease() { end(); }
};

namespace {

std::string newPauseToken() {
    std::string token;
    for (const char c : crypto::randomUUID())
        if (c != '-') token.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return token;
}

std::optional<MenuEdge> pressEdge(const std::string& word) {
    if (word == "up") return MenuEdge::up;
    if (word == "down") return MenuEdge::down;
    if (word == "left") return MenuEdge::left;
    if (word == "right") return MenuEdge::right;
    if (word == "confirm") return MenuEdge::confirm;
    if (word == "cancel") return MenuEdge::cancel;
    return std::nullopt;
}

void sendRegistration(ADBServing& adb, const std::string& serial, const std::map<std::string, std::string>& values) {
    try {
        adb.client(serial)->shell(AndroidCompanion::command(AndroidCompanion::Action::pauseButton, values, false));
    } catch (const std::exception&) {
        // The next renewal repeats it; a release that fails is left to the companion's own expiry.
    }
}

}  // namespace

std::optional<std::int64_t> NativeStreamManager::handheldPauseReaderPID() const {
    std::shared_ptr<HandheldPauseButton> reader;
    {
        std::lock_guard lock(mutex_);
        reader = handheldPauseButton_;
    }
    return reader ? reader->processID() : std::nullopt;
}

void NativeStreamManager::startHandheldPauseButton(const std::string& serial) {
    const std::string token = newPauseToken();
    // The log reader needs the adb executable itself.
    auto concrete = std::dynamic_pointer_cast<ADB>(adb_);
    if (!concrete) return;
    std::weak_ptr<NativeStreamManager> weak = weak_from_this();
    std::shared_ptr<HandheldPauseButton> reader;
    try {
        reader = std::make_shared<HandheldPauseButton>(
            concrete->runner(), concrete->executablePath(), serial, token, [weak, token](const std::string& word) {
                if (auto self = weak.lock())
                    self->post([token, word](NativeStreamManager& m) { m.handheldPausePressed(token, word); });
            });
    } catch (const std::exception&) {
        return;  // the stream runs without the handheld's button
    }
    auto lease = std::make_shared<PauseLease>();
    Sleeper* sleeper = options_.pauseLeaseSleeper;
    const Duration interval = options_.pauseLeaseInterval;
    // The lease thread sends the first registration itself, once the token is stored (a renewal
    // before that would find no token and end the lease for good), and renews after each interval:
    // the stream's start does not wait for the companion.
    std::promise<bool> decided;
    lease->thread = std::thread([weak, token, sleeper, interval, stop = lease->stop.get_token(),
                                 kept = decided.get_future()]() mutable {
        if (!kept.get()) return;
        for (;;) {
            if (stop.stop_requested()) return;
            {
                auto self = weak.lock();
                if (!self || !self->renewHandheldPauseButton(token)) return;
            }
            if (!sleeper->sleepFor(interval, stop) || stop.stop_requested()) return;
        }
    });
    bool stored = false;
    {
        std::lock_guard lock(mutex_);
        // A stop that came meanwhile ended this stream: its button is not kept.
        if (streamLive_ && !passiveMirror_ && serial_ == serial && !handheldPauseToken_) {
            handheldPauseButton_ = reader;
            handheldPauseToken_ = token;
            handheldPauseLease_ = lease;
            stored = true;
        }
    }
    decided.set_value(stored);
    if (!stored) {
        lease->end();
        reader->stop();
    }
}

bool NativeStreamManager::renewHandheldPauseButton(const std::string& token) {
    std::string serial;
    bool menu = false;
    {
        std::lock_guard lock(mutex_);
        if (!streamLive_ || passiveMirror_ || handheldPauseToken_ != token || !handheldPauseButton_ ||
            !handheldPauseButton_->isRunning() || !serial_)
            return false;
        serial = *serial_;
        menu = menuOpen_;
    }
    sendRegistration(*adb_, serial, {{"session", token}, {"menu", menu ? "true" : "false"}});
    return true;
}

void NativeStreamManager::handheldPausePressed(const std::string& token, const std::string& command) {
    bool open = false;
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(mutex_);
        if (!streamLive_ || passiveMirror_ || handheldPauseToken_ != token) return;
        open = menuOpen_;
        window = window_;
    }
    if (command == "menu") {
        setGamePaused(!open);
        return;
    }
    const auto edge = pressEdge(command);
    if (!edge || !open || !window) return;
    const MenuEdge e = *edge;
    onMain([window, e] {
        if (window->surface) window->surface->model().handleControllerEdge(e);
    });
}

void NativeStreamManager::stopHandheldPauseButton(bool waitForRelease) {
    std::optional<std::string> token, serial;
    std::shared_ptr<PauseLease> lease;
    std::shared_ptr<HandheldPauseButton> reader;
    {
        std::lock_guard lock(mutex_);
        token = std::move(handheldPauseToken_);
        handheldPauseToken_.reset();
        lease = std::move(handheldPauseLease_);
        handheldPauseLease_.reset();
        reader = std::move(handheldPauseButton_);
        handheldPauseButton_.reset();
        serial = serial_;
    }
    if (lease) lease->end();
    if (reader) reader->stop();
    if (!token || !serial) return;
    const std::map<std::string, std::string> release = {{"session", *token}, {"release", "true"}};
    if (waitForRelease) {
        sendRegistration(*adb_, *serial, release);
        return;
    }
    // The manager owns the thread: the next release, and the manager's end, wait for it.
    std::thread sending([adb = adb_, serial = *serial, release] { sendRegistration(*adb, serial, release); });
    std::thread earlier;
    {
        std::lock_guard lock(mutex_);
        earlier = std::exchange(pauseRelease_, std::move(sending));
    }
    if (earlier.joinable()) earlier.join();
}

void NativeStreamManager::endPauseButtonThreads() {
    std::shared_ptr<PauseLease> lease;
    std::shared_ptr<HandheldPauseButton> reader;
    {
        std::lock_guard lock(mutex_);
        lease = handheldPauseLease_;
        reader = handheldPauseButton_;
    }
    if (lease) lease->end();
    if (reader) reader->stop();
}

void NativeStreamManager::joinPauseRelease() {
    std::thread sending;
    {
        std::lock_guard lock(mutex_);
        sending = std::move(pauseRelease_);
    }
    if (sending.joinable()) sending.join();
}

}  // namespace vantle
