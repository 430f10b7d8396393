#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantle {

class CommandRunning;

// Follows the handheld's log from this PC for the companion's pause-button lines: one host adb child
// ("-s SERIAL logcat -v raw -T 1 VantlePause:I *:S", an argument list, never a shell) run by the
// process runner on a thread of its own. A line counts only when it is this stream's token, one
// space and one of the seven words ("menu", "up", "down", "left", "right", "confirm", "cancel");
// everything else, earlier streams' lines included, is ignored without a word.
//
// The token is a capability: it is never logged. When the child ends on its own (adb killed, the
// handheld gone), one line says so on the stream log and isRunning() turns false; the reader does
// not start it again (the stream manager then stops renewing the registration).
//
// Threads: onPress is called on the reader's thread, one press at a time, in the order of the
// lines, never after stop() has returned. stop() and the destructor may be called from any thread
// except the reader's own callback.
class HandheldPauseButton {
public:
    using PressHandler = std::function<void(const std::string& word)>;

    // Starts the child. Throws the runner's launch error (ADBError) when it cannot start.
    HandheldPauseButton(std::shared_ptr<CommandRunning> runner, const std::string& adbPath, const std::string& serial,
                        std::string token, PressHandler onPress);
    // stop().
    ~HandheldPauseButton();
    HandheldPauseButton(const HandheldPauseButton&) = delete;
    HandheldPauseButton& operator=(const HandheldPauseButton&) = delete;

    // Removes the read handler (no press is reported after this returns), ends the child when it
    // still runs (SIGTERM) and waits for it to be reaped.
    void stop();
    // Whether the child runs.
    bool isRunning() const;
    // The child's process id once it started; kept after it ended (tests check it is gone).
    std::optional<std::int64_t> processID() const;

    // The adb arguments of the reader.
    static std::vector<std::string> arguments(const std::string& serial);
    // Appends `data` to `buffer`, takes every complete line out and returns the words of the lines
    // that carry `token`; more than `maximumPartialLine` bytes left without a line feed are dropped.
    static std::vector<std::string> takePresses(std::string& buffer, std::string_view data, const std::string& token);

    static constexpr std::size_t maximumPartialLine = 4096;
    static constexpr const char* endedLine = "handheld pause-button reader ended; the handheld's pause button is off for this stream";

private:
    void run(std::stop_token stop, std::shared_ptr<CommandRunning> runner, std::string adbPath,
             std::vector<std::string> arguments);

    const std::string token_;
    const PressHandler onPress_;
    mutable std::mutex mutex_;
    std::string buffer_;
    bool delivering_ = true;
    std::optional<std::int64_t> pid_;
    std::atomic<bool> running_{true};
    std::mutex deliveryMutex_;  // held while a press is delivered, so stop() waits for it
    std::jthread thread_;
};

}  // namespace vantle
