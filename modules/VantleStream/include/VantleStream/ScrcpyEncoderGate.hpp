#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantle {

// Which handheld, by adb serial, has the one live scrcpy encoder session this program started.
// Process-wide; any thread may call any operation. The newest claim owns the gate.
class ScrcpyEncoderGate {
public:
    ScrcpyEncoderGate() = delete;

    static constexpr std::int64_t capacity = 1;

    static void claim(const std::string& serial);
    // Clears the gate only when `serial` is present and equals the recorded one exactly.
    static void release(const std::optional<std::string>& serial);
    static void reset();
    static std::int64_t liveCount();
    static std::optional<std::string> liveSerial();
};

// The one scrcpy version this program works with.
struct ScrcpyPin {
    static constexpr const char* expectedVersion = "4.1";
};

}  // namespace vantle
