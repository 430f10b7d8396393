// Bringing the emulator down at the end of a session: the graceful request, the waits that decide
// whether it has really gone (its activity, then its process) and the last-resort force-stop. Every
// adb failure on the way out is ignored; only the final yes or no is used.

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
        try {
            client.sendKey(key, keyDisplay);
        } catch (const std::exception&) {
        }
    };
    press("KEYCODE_WAKEUP");
    if (display) {
        try {
            client.focusDisplay(static_cast<int>(*display));
        } catch (const std::exception&) {
        }
        pause(timings_.refrontSettle);
    }
    const auto emulator = adapter();
    if (emulator->supportsKeyboardEscapeExit()) {
        bool sent = false;
        try {
            sent = stream_->sendEscapeForGracefulExit();
        } catch (const std::exception&) {
        }
        if (sent) {
            try {
                if (!emulator->isRunning(client)) return;
            } catch (const std::exception&) {
            }
        }
    }
    try {
        emulator->requestGracefulExit(client, device ? quitHost(*device) : std::nullopt);
    } catch (const std::exception&) {
    }
    // The keys go in one call, in order: each call costs the handheld a start of its input tool.
    try {
        client.sendKeys(emulator->gracefulExitKeyEvents(), keyDisplay);
    } catch (const std::exception&) {
    }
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
        try {
            running = emulatorRunsIn(client, look);
        } catch (const std::exception&) {
        }
        if (!running) {
            if (look.dump && !look.pid) return true;
            return waitForProcessDeath(client);
        }
        const auto keys = emulator->gracefulExitKeyEvents();
        if (!nudged && elapsed >= timings_.confirmQuitAfter && !keys.empty()) {
            const auto display = snapshot().activeDisplayID;
            try {
                client.sendKey(keys.back(), display ? std::optional<int>(static_cast<int>(*display)) : std::nullopt);
            } catch (const std::exception&) {
            }
            nudged = true;
        }
        if (monotonicNow() >= deadline) return false;
    }
}

bool SessionManager::lastResortKill(ADBClientProtocol& client) {
    const auto display = snapshot().activeDisplayID;
    try {
        client.sendKey("KEYCODE_HOME", display ? std::optional<int>(static_cast<int>(*display)) : std::nullopt);
    } catch (const std::exception&) {
    }
    pause(timings_.forceStopPauseDelay);
    try {
        const std::string package = adapter()->packageName();
        shell::requireSafePackageName(package);
        client.shell("am force-stop " + shell::quoted(package, "package name"));
    } catch (const std::exception&) {
    }
    return waitForExit(client);
}

bool SessionManager::ensureEmulatorDown(ADBClientProtocol& client, const std::optional<Device>& device,
                                        Duration budget) {
    gracefulExit(client, device);
    const MonotonicTime deadline = monotonicNow() + budget;
    while (true) {
        if (monotonicNow() >= deadline) return lastResortKill(client);
        try {
            if (!adapter()->isRunning(client)) return true;
        } catch (const std::exception&) {
        }
        pause(std::chrono::milliseconds(500));
    }
}

}  // namespace vantle
