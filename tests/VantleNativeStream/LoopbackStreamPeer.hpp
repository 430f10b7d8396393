#pragma once

// A stream server's sockets on a loopback port, for tests and benchmarks of the session's socket
// side where no simulated server runs: it accepts the video, audio and control connections in that
// order, sends prepared bytes on the media sockets (cut into pieces of random size) and records
// every byte that arrives on the control socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantle::testing {

class LoopbackStreamPeer {
public:
    struct Script {
        std::vector<std::uint8_t> video;
        std::vector<std::uint8_t> audio;
        bool audioSocket = true;
        // Video connections are accepted and then left silent (a forward with no server behind it).
        bool silentVideo = false;
        // Video connections are accepted and closed at once.
        bool closeVideoAtOnce = false;
        // Close the video socket once its bytes are sent.
        bool closeVideoWhenSent = false;
        unsigned seed = 1;
        std::size_t largestPiece = 4096;
    };

    explicit LoopbackStreamPeer(Script script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
            throw std::runtime_error("loopback listener");
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        thread_ = std::thread([this] { run(); });
    }

    ~LoopbackStreamPeer() {
        quit_ = true;
        [[maybe_unused]] const auto n = ::write(wake_[1], "x", 1);
        thread_.join();
        for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : senders_) t.join();
        for (const int fd : connections_) ::close(fd);
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    // Stops accepting: later connections are refused.
    void closeListener() {
        ::shutdown(listener_, SHUT_RDWR);
    }

    std::vector<std::uint8_t> control() const {
        std::lock_guard lock(mutex_);
        return control_;
    }
    // Waits until at least `count` control bytes arrived (or the limit passed).
    bool waitForControl(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return control_.size() >= count; });
    }
    // Waits until the control socket was closed by the other side.
    bool waitForControlEnd(std::chrono::seconds limit = std::chrono::seconds(60)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return controlEnded_; });
    }

private:
    void run() {
        int index = 0;
        for (;;) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (quit_ || fds[1].revents) return;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (fds[0].revents & (POLLHUP | POLLERR)) return;
                continue;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ++accepted_;
            connections_.push_back(fd);
            if (script_.silentVideo) continue;
            if (script_.closeVideoAtOnce) {
                ::shutdown(fd, SHUT_RDWR);
                continue;
            }
            const int role = index++;
            if (role == 0) {
                senders_.emplace_back([this, fd] { sendAll(fd, script_.video, script_.seed, script_.closeVideoWhenSent); });
            } else if (role == 1 && script_.audioSocket) {
                senders_.emplace_back([this, fd] { sendAll(fd, script_.audio, script_.seed + 1, false); });
            } else {
                senders_.emplace_back([this, fd] { readControl(fd); });
            }
        }
    }

    void sendAll(int fd, const std::vector<std::uint8_t>& bytes, unsigned seed, bool closeWhenSent) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::size_t> piece(1, script_.largestPiece);
        std::size_t sent = 0;
        while (sent < bytes.size() && !quit_) {
            const std::size_t n = std::min(piece(random), bytes.size() - sent);
            const ssize_t written = ::send(fd, bytes.data() + sent, n, MSG_NOSIGNAL);
            if (written <= 0) return;
            sent += static_cast<std::size_t>(written);
        }
        if (closeWhenSent) ::shutdown(fd, SHUT_RDWR);
    }

    void readControl(int fd) {
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            std::lock_guard lock(mutex_);
            if (n <= 0) {
                controlEnded_ = true;
                changed_.notify_all();
                return;
            }
            control_.insert(control_.end(), buffer, buffer + n);
            changed_.notify_all();
        }
    }

    Script script_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> quit_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
    std::vector<std::thread> senders_;
    std::vector<int> connections_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::uint8_t> control_;
    bool controlEnded_ = false;
};

}  // namespace vantle::testing
