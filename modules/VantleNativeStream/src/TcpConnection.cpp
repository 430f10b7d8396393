/*
 * Carries a TCP connection to a port on this machine's loopback address, with waits that a
 * timeout, a stop token or cancel() can end. Reading, writing and connecting all sleep in
 * waitFor(), which polls the socket together with one eventfd for cancel() and another for the
 * stop token. cancel() is permanent: its flag is never cleared, and it is checked before socket
 * readiness so that a cancelled wait isn't taken for data or a closed peer.
 */
#include "VantleNativeStream/TcpConnection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "VantleNativeStream/SocketError.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Cancellation.hpp"

namespace vantle {
namespace {

using SteadyClock = std::chrono::steady_clock;

// An eventfd that becomes readable when `stop` is triggered, for the life of one wait.
class StopWake {
public:
    explicit StopWake(const std::stop_token& stop) {
        // A token that can never stop needs no descriptor; fd() stays -1 and waitFor() leaves the
        // entry out.
        if (!stop.stop_possible()) return;
        fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd_ < 0) return;
        const int fd = fd_;
        // If stop was already requested, the callback runs right here during construction, so the
        // eventfd is readable before the first poll.
        callback_.emplace(stop, std::function<void()>([fd] {
                              const std::uint64_t one = 1;
                              [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
                          }));
    }
    ~StopWake() {
        // Must come before the close: destroying the callback waits for one running on another
        // thread, so its write can't land on a closed or reused descriptor.
        callback_.reset();
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::optional<std::stop_callback<std::function<void()>>> callback_;
};

int remainingMs(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // The cap keeps the value within int for poll(). A fraction of a millisecond is cut to 0,
    // which counts as expired.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000'000));
}

}  // namespace

TcpConnection::TcpConnection(int fd) : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TcpConnection::~TcpConnection() {
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
}

std::unique_ptr<TcpConnection> TcpConnection::connect(int port, Milliseconds timeout, std::stop_token stop) {
    throwIfCancelled(stop);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw SocketError("socket", errno);
    // The connection owns the socket from here, so each throw below closes it.
    std::unique_ptr<TcpConnection> connection(new TcpConnection(fd));
    if (connection->wake_ < 0) throw SocketError("eventfd", errno);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Tested on the original int, since the 16-bit cast above would turn 65537 into port 1.
    if (port < 1 || port > 65535) throw SocketError("connect", EINVAL);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) throw SocketError("connect", errno);
        const int ready = connection->waitFor(POLLOUT, timeout, stop);
        if (ready < 0) {
            throwIfCancelled(stop);
            throw CancellationError();
        }
        if (ready == 0) throw StreamError::serverStartFailed("connect timeout");
        int error = 0;
        socklen_t length = sizeof error;
        // A writable socket only means that the attempt has ended; SO_ERROR tells whether it
        // succeeded.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) throw SocketError("connect", error);
    }
    // Blocking from here on: every wait goes through poll() first, and writes block with a limit.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return connection;
}

// Returns -1 when cancelled or stopped, 0 on timeout and 1 when the socket call should be tried.
// No timeout means waiting without limit.
int TcpConnection::waitFor(short events, std::optional<Milliseconds> timeout, const std::stop_token& stop) {
    StopWake stopWake(stop);
    const auto deadline = timeout ? SteadyClock::now() + *timeout : SteadyClock::time_point::max();
    for (;;) {
        if (cancelled_.load() || stop.stop_requested()) return -1;
        pollfd fds[3] = {{fd_, events, 0}, {wake_, POLLIN, 0}, {stopWake.fd(), POLLIN, 0}};
        const nfds_t count = stopWake.fd() >= 0 ? 3 : 2;
        const int result = ::poll(fds, count, timeout ? remainingMs(deadline) : -1);
        if (result < 0) {
            if (errno == EINTR) continue;
            return 1;  // let the caller's own call report the failure
        }
        // Comes before the socket test because the shutdown in cancel() makes the socket ready
        // too.
        if (cancelled_.load() || stop.stop_requested()) return -1;
        // Any event counts, hang-ups and errors included, so the caller's own call finds out what
        // happened.
        if (fds[0].revents != 0) return 1;
        if (result == 0 || (timeout && remainingMs(deadline) == 0)) return 0;
    }
}

TcpConnection::ReadResult TcpConnection::read(std::span<std::uint8_t> buffer, std::optional<Milliseconds> timeout,
                                              std::stop_token stop) {
    for (;;) {
        const int ready = waitFor(POLLIN, timeout, stop);
        if (ready < 0) return {ReadOutcome::cancelled, 0, 0};
        if (ready == 0) return {ReadOutcome::timedOut, 0, 0};
        // The socket is in blocking mode, so MSG_DONTWAIT keeps a false readiness from blocking
        // past the timeout. The buffer must not be empty: a zero-length receive returns 0 and
        // would be reported as end of stream.
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) return {ReadOutcome::bytes, static_cast<std::size_t>(n), 0};
        // The shutdown in cancel() also ends the stream with 0 bytes; the flag tells it from the
        // peer's close.
        if (n == 0) return {cancelled_.load() ? ReadOutcome::cancelled : ReadOutcome::endOfStream, 0, 0};
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        if (cancelled_.load()) return {ReadOutcome::cancelled, 0, 0};
        return {ReadOutcome::failed, 0, errno};
    }
}

bool TcpConnection::staysOpen(Milliseconds timeout, std::stop_token stop) {
    // Fixed once, so repeated waits share a single time limit.
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        const int ready = waitFor(POLLIN, Milliseconds(remainingMs(deadline)), stop);
        if (ready < 0) return false;
        // Silence for the whole time counts as open; a cancelled wait counts as not open.
        if (ready == 0) return true;
        std::uint8_t probe = 0;
        const ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return true;  // the peer is talking: alive, and its bytes stay for the reader
        if (n == 0) return false;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return false;
    }
}

bool TcpConnection::writeAll(std::span<const std::uint8_t> bytes, Milliseconds timeout) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (cancelled_.load()) return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error here, where SIGPIPE would by
        // default end the process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The limit applies to each stall, not to the whole write, and only cancel() can cut
            // it short as no stop token is passed. After false, part of the bytes may already have
            // been sent.
            if (waitFor(POLLOUT, timeout, {}) != 1) return false;
            continue;
        }
        return false;
    }
    return true;
}

void TcpConnection::cancel() {
    // The flag is set before the shutdown and the wake, so a waiter they rouse already sees it.
    // Later calls do nothing.
    if (cancelled_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    // The eventfd is never read back, so it stays readable for every later poll.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
}

}  // namespace vantle
