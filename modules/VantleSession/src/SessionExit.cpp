// Bringing the emulator down at the end of a session: the graceful request, the waits that decide
// whether it has really gone (its activity, then its process) and the last-resort force-stop. Every
// adb failure on the way out is logged and passed over; only the final yes or no is used.

#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "VantleSession/SessionManager.hpp"

namespace vantle {
namespace {

std::vector<std::string> splitDropEmpty(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : text) {
        if (c == separator) {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

}  // namespace

std::optional<std::string> SessionManager::quitHost(const Device& device) {
    const auto parts = splitDropEmpty(device.serial, ':');
    const std::string first = parts.empty() ? std::string() : parts.front();
    if (splitDropEmpty(first, '.').size() == 4) return first;
    return device.lastHost;
}

void SessionManager::gracefulExit(ADBClientProtocol& client, const std::optional<Device>& device) {
    const auto display = snapshot().activeDisplayID;
    const std::optional<int> keyDisplay = display ? std::optional<int>(static_cast<int>(*display)) : std::nullopt;
    const auto press = [&](const std::string& key) {
        attempt("press " + key + " for the emulator's exit", [&] { client.sendKey(key, keyDisplay); });
    };
    press("KEYCODE_WAKEUP");
    if (display) {
        attempt("focus the game's display for the emulator's exit",
                [&] { client.focusDisplay(static_cast<int>(*display)); });
        pause(timings_.refrontSettle);
    }
    const auto emulator = adapter();
    if (emulator->supportsKeyboardEscapeExit()) {
        bool sent = false;
        attempt("send Escape for the emulator's exit", [&] { sent = stream_->sendEscapeForGracefulExit(); });
        bool running = true;
        if (sent) attempt("ask whether the emulator runs after Escape", [&] { running = emulator->isRunning(client); });
        if (!running) return;
    }
    attempt("ask the emulator to exit",
            [&] { emulator->requestGracefulExit(client, device ? quitHost(*device) : std::nullopt); });
    // The keys go in one call, in order: each call costs the handheld a start of its input tool.
    attempt("send the emulator's exit keys", [&] { client.sendKeys(emulator->gracefulExitKeyEvents(), keyDisplay); });
}

bool SessionManager::waitForExit(ADBClientProtocol& client) {
    const MonotonicTime deadline = monotonicNow() + timings_.exitTimeout;
    if (monotonicNow() >= deadline) return false;
    Duration elapsed{};
    bool nudged = false;
    while (true) {
        pause(timings_.exitPollInterval);
        elapsed += timings_.exitPollInterval;
        const auto emulator = adapter();
        // One shell call reads the activities and then asks for the process: when the activities
        // say the emulator has gone, the process answer of the same call is the first look at
        // whether its process has ended too.
        const ActivityLook look = lookAtActivities(client, emulator->packageName());
        bool running = true;
        attempt("tell from the activities whether the emulator runs", [&] { running = emulatorRunsIn(client, look); });
        if (!running) {
            if (look.dump && !look.pid) return true;
            return waitForProcessDeath(client);
        }
        const auto keys = emulator->gracefulExitKeyEvents();
        if (!nudged && elapsed >= timings_.confirmQuitAfter && !keys.empty()) {
            const auto display = snapshot().activeDisplayID;
            attempt("confirm the emulator's quit", [&] {
                client.sendKey(keys.back(), display ? std::optional<int>(static_cast<int>(*display)) : std::nullopt);
            });
            nudged = true;
        }
        if (monotonicNow() >= deadline) return false;
    }
}

bool SessionManager::lastResortKill(ADBClientProtocol& client) {
    const auto display = snapshot().activeDisplayID;
    attempt("press Home before forcing the emulator closed", [&] {
        client.sendKey("KEYCODE_HOME", display ? std::optional<int>(static_cast<int>(*display)) : std::nullopt);
    });
    pause(timings_.forceStopPauseDelay);
    attempt("force the emulator closed", [&] {
        const std::string package = adapter()->packageName();
        shell::requireSafePackageName(package);
        client.shell("am force-stop " + shell::quoted(package, "package name"));
    });
    return waitForExit(client);
}

bool SessionManager::ensureEmulatorDown(ADBClientProtocol& client, const std::optional<Device>& device,
                                        Duration budget) {
    gracefulExit(client, device);
    const MonotonicTime deadline = monotonicNow() + budget;
    while (true) {
        if (monotonicNow() >= deadline) return lastResortKill(client);
        bool running = true;
        attempt("ask whether the emulator still runs", [&] { running = adapter()->isRunning(client); });
        if (!running) return true;
        pause(std::chrono::milliseconds(500));
    }
}

}  // namespace vantle
