/*
 * Joins a tag and a message into one newline-terminated line and hands it to the installed sink,
 * or to stderr when there is none. One mutex covers both the sink and the write, while the debug
 * switch is an atomic that is read without that lock.
 */
#include "VantleSupport/Log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace vantle {
namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
std::function<void(std::string_view)>& logSink() {
    static std::function<void(std::string_view)> sink;
    return sink;
}
std::atomic<bool>& debugSwitch() {
    // The environment is read once, on first use, and just the exact value "1" turns debugging on.
    static std::atomic<bool> on = [] {
        const char* value = std::getenv("VANTLE_LOG_DEBUG");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return on;
}
}  // namespace

void logLine(std::string_view tag, std::string_view message) {
    std::string line;
    line.reserve(tag.size() + message.size() + 1);
    line.append(tag).append(message);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::lock_guard lock(logMutex());
    if (auto& sink = logSink()) {
        // The sink runs with the mutex held, so it must not call logLine or setLogSink itself.
        sink(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void logDebug(std::string_view tag, std::string_view message) {
    if (debugLogging()) logLine(tag, message);
}

bool debugLogging() { return debugSwitch().load(std::memory_order_relaxed); }

void setDebugLogging(bool on) { debugSwitch().store(on, std::memory_order_relaxed); }

void setLogSink(std::function<void(std::string_view line)> sink) {
    std::lock_guard lock(logMutex());
    logSink() = std::move(sink);
}

}  // namespace vantle
