#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace vantle {

// One TCP connection to a port on this machine (an adb forward to the handheld). Blocking
// operations wait with a deadline and wake at once when their stop token is triggered or the
// connection is cancelled. Reads come from one thread at a time; writes from one thread at a time
// (the stream session's control writer holds its own mutex); cancel() may come from any thread.
class TcpConnection {
public:
    using Milliseconds = std::chrono::milliseconds;

    enum class ReadOutcome { bytes, endOfStream, cancelled, timedOut, failed };
    struct ReadResult {
        ReadOutcome outcome = ReadOutcome::failed;
        std::size_t count = 0;  // bytes read, for `bytes`
        int errorNumber = 0;    // for `failed`
    };

    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Connects to 127.0.0.1:`port` within `timeout`. Throws SocketError when the network refuses
    // (the system's error), StreamError "connect timeout" when the time runs out, and
    // CancellationError when `stop` is triggered first.
    static std::unique_ptr<TcpConnection> connect(int port, Milliseconds timeout, std::stop_token stop = {});

    // Reads at most `buffer.size()` bytes, waiting at most `timeout` (none: no limit).
    ReadResult read(std::span<std::uint8_t> buffer, std::optional<Milliseconds> timeout = std::nullopt,
                    std::stop_token stop = {});
    // Waits up to `timeout` for the peer to fail or close the connection without reading any byte:
    // true when it is still open at the end (bytes waiting to be read count as open).
    bool staysOpen(Milliseconds timeout, std::stop_token stop = {});
    // Writes all of `bytes` (never raising SIGPIPE), giving up after `timeout` of no progress.
    // False when the connection failed, was cancelled or stalled; the stream may then hold part of
    // the message, so the caller must not write to it again.
    bool writeAll(std::span<const std::uint8_t> bytes, Milliseconds timeout = Milliseconds(2000));

    // Ends the connection in both directions: pending and later reads and writes return at once.
    // Idempotent; the descriptor itself closes with the object.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

private:
    explicit TcpConnection(int fd);
    // Waits for `events` on the socket; 1 ready, 0 timed out, -1 cancelled or stopped.
    int waitFor(short events, std::optional<Milliseconds> timeout, const std::stop_token& stop);

    int fd_ = -1;
    int wake_ = -1;  // eventfd written by cancel()
    std::atomic<bool> cancelled_{false};
};

}  // namespace vantle
