#include "VantleSupport/Log.hpp"

#include <cstdio>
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
}  // namespace

void logLine(std::string_view tag, std::string_view message) {
    std::string line;
    line.reserve(tag.size() + message.size() + 1);
    line.append(tag).append(message);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::lock_guard lock(logMutex());
    if (auto& sink = logSink()) {
        sink(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void setLogSink(std::function<void(std::string_view line)> sink) {
    std::lock_guard lock(logMutex());
    logSink() = std::move(sink);
}

}  // namespace vantle
