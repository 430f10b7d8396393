/*
 * Runs a logcat child through adb on its own thread and reports the button words found in its
 * output. Output chunks are gathered in a buffer, cut into lines by takePresses() and handed to
 * the press handler one word at a time. mutex_ guards the buffer, process id and delivering flag,
 * while deliveryMutex_ is held during delivery so that stop() can wait for it.
 */
#include "VantleNativeStream/HandheldPauseButton.hpp"

#include <array>
#include <cmath>
#include <future>
#include <limits>

#include "VantleADB/CommandRunning.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

constexpr std::array<std::string_view, 7> words = {"menu", "up", "down", "left", "right", "confirm", "cancel"};

}  // namespace

// Raw format leaves just the message text, and the closing filter silences all other tags.
std::vector<std::string> HandheldPauseButton::arguments(const std::string& serial) {
    return {"-s", serial, "logcat", "-v", "raw", "-T", "1", "VantlePause:I", "*:S"};
}

// Accepts only lines made of the token, one space and a known word: with token "ab12", "ab12 up"
// gives "up" and "ab12 jump" gives nothing. An unfinished last line stays in the buffer for the
// next call, and an empty token matches nothing.
std::vector<std::string> HandheldPauseButton::takePresses(std::string& buffer, std::string_view data,
                                                          const std::string& token) {
    std::vector<std::string> presses;
    buffer.append(data);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = buffer.find('\n', start);
        if (end == std::string::npos) break;
        const std::string line = text::trimmed(decodeUTF8Lossy(buffer.substr(start, end - start)));
        start = end + 1;
        if (token.empty() || line.size() <= token.size() + 1) continue;
        if (line.compare(0, token.size(), token) != 0 || line[token.size()] != ' ') continue;
        const std::string_view word = std::string_view(line).substr(token.size() + 1);
        for (const auto known : words)
            if (word == known) presses.emplace_back(word);
    }
    buffer.erase(0, start);
    // Only an unfinished line is left here, so this bounds memory when no newline arrives.
    if (buffer.size() > maximumPartialLine) buffer.clear();
    return presses;
}

HandheldPauseButton::HandheldPauseButton(std::shared_ptr<CommandRunning> runner, const std::string& adbPath,
                                         const std::string& serial, std::string token, PressHandler onPress)
    : token_(std::move(token)), onPress_(std::move(onPress)) {
    // Carries the launch result to the constructor, which blocks until the child has started or
    // failed to start.
    auto started = std::make_shared<std::promise<void>>();
    auto outcome = started->get_future();
    thread_ = std::jthread([this, runner, adbPath, args = arguments(serial), started](std::stop_token stop) mutable {
        RunOptions options;
        options.stop = stop;
        // The child's error output is not wanted; only a short tail is kept while it runs.
        options.keepLastBytes = 4096;
        options.onStarted = [this, &started](std::int64_t pid) {
            {
                std::lock_guard lock(mutex_);
                pid_ = pid;
            }
            started->set_value();
            // An empty pointer marks a successful launch, so a later exception is treated as the
            // end of the child.
            started.reset();
        };
        options.onStandardOutput = [this](std::string_view bytes) {
            std::vector<std::string> presses;
            {
                std::lock_guard lock(mutex_);
                if (!delivering_) return;
                presses = takePresses(buffer_, bytes, token_);
            }
            if (presses.empty()) return;
            // The handler runs without mutex_, so it can call stop() or processID() without
            // deadlocking.
            std::lock_guard delivery(deliveryMutex_);
            for (const auto& word : presses) {
                {
                    std::lock_guard lock(mutex_);
                    // Checked before each word, so a stop during one press drops the rest of the
                    // batch.
                    if (!delivering_) return;
                }
                if (onPress_) onPress_(word);
            }
        };
        bool stopped = false;
        try {
            runner->run(adbPath, args, std::numeric_limits<double>::infinity(), options);
        } catch (...) {
            if (started) {
                // The child never started: the constructor throws this.
                started->set_exception(std::current_exception());
                started.reset();
                running_ = false;
                return;
            }
            stopped = stop.stop_requested();
        }
        stopped = stopped || stop.stop_requested();
        running_ = false;
        if (!stopped) logLine(logtag::stream, endedLine);
    });
    try {
        outcome.get();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the thread is joined here.
        thread_.join();
        throw;
    }
}

HandheldPauseButton::~HandheldPauseButton() { stop(); }

void HandheldPauseButton::stop() {
    {
        // Cleared first, so output that arrives during shutdown is ignored.
        std::lock_guard lock(mutex_);
        delivering_ = false;
    }
    // A thread cannot join itself, and the press handler already runs under deliveryMutex_, so
    // this case must come before both waits.
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Called from the reader's own callback: the child ends when the runner sees the request.
        thread_.request_stop();
        thread_.detach();
        return;
    }
    {
        // A press being delivered finishes before stop returns; none follows.
        std::lock_guard delivery(deliveryMutex_);
    }
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

bool HandheldPauseButton::isRunning() const { return running_.load(); }

std::optional<std::int64_t> HandheldPauseButton::processID() const {
    std::lock_guard lock(mutex_);
    // The id remains set after the child ends; isRunning() tells whether it is still being read.
    return pid_;
}

}  // namespace vantle
