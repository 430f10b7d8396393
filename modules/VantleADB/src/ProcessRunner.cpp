#include "VantleADB/ProcessRunner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "VantleADB/ADBError.hpp"
#include "VantleSupport/Cancellation.hpp"

extern char** environ;

namespace vantle {

namespace {

// Owns one descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A descriptor below 3 would be overwritten by the child's own standard streams while they are set
// up; such a descriptor (only possible when the application closed one of its standard streams) is
// moved up first.
Fd aboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2) return Fd(fd);
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return Fd(moved);
}

struct Pipe {
    Fd read;
    Fd write;
};

std::optional<Pipe> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    Pipe p{aboveStandardStreams(fds[0]), aboveStandardStreams(fds[1])};
    if (!p.read.valid() || !p.write.valid()) return std::nullopt;
    return p;
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Signals the child while it is known not to have been reaped. With a pidfd the signal can only
// ever reach that one process; without one, the caller guarantees the child is unreaped (a
// zombie keeps its pid), so kill cannot hit a recycled pid either.
void signalChild(int pidfd, pid_t pid, int sig) {
#ifdef SYS_pidfd_send_signal
    if (pidfd >= 0) {
        ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
        return;
    }
#endif
    ::kill(pid, sig);
}

std::string commandLineOf(const std::string& path, const std::vector<std::string>& arguments) {
    std::string line = path;
    for (const auto& a : arguments) {
        line += ' ';
        line += a;
    }
    return line;
}

[[noreturn]] void throwLaunchFailure(int error, const std::string& commandLine) {
    if (error == ENOENT) throw ADBError::adbNotFound();
    throw ADBError::commandFailed(commandLine, -1, std::strerror(error));
}

// Reads whatever is available now; returns false at end of file or on a hard error.
bool drain(int fd, std::string& into) {
    std::array<char, 65536> buffer;
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            into.append(buffer.data(), static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < buffer.size()) return true;
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

std::int32_t exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return -1;
}

std::size_t appendUTF8(std::string& out, std::string_view s, std::size_t i) {
    // Returns the length of the valid sequence at i, or 0 when it is not valid.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    else return 0;
    // Check continuation bytes; on failure report how many bytes form the maximal invalid prefix.
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return 0;
        const unsigned char cc = b(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (cc < l || cc > h) return 0;
    }
    out.append(s.substr(i, len));
    return len;
}

// Length of the maximal prefix of an ill-formed sequence at i (at least 1), as U+FFFD replaces it.
std::size_t invalidPrefixLength(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    else return 1;
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
        const unsigned char cc = b(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (cc < l || cc > h) break;
    }
    return k;
}

}  // namespace

std::string decodeUTF8Lossy(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::string_view s = bytes;
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out.push_back(s[i++]);
            continue;
        }
        const std::size_t n = appendUTF8(out, s, i);
        if (n > 0) {
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalidPrefixLength(s, i);
        }
    }
    return out;
}

CommandResult ProcessRunner::run(const std::string& executablePath, const std::vector<std::string>& arguments,
                                 double timeoutSeconds, const RunOptions& options) {
    const std::string commandLine = commandLineOf(executablePath, arguments);
    // An argument list ends each text at its first NUL: "/sdcard/a\0b" would reach the child as
    // "/sdcard/a", another file. Such a text is refused instead of cut.
    const auto holdsNUL = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    if (holdsNUL(executablePath) || std::any_of(arguments.begin(), arguments.end(), holdsNUL))
        throw ADBError::unsafeValue("adb argument", "it contains a NUL character");
    for (const auto& [name, value] : options.environmentOverrides)
        if (name.empty() || name.find('=') != std::string::npos || holdsNUL(name) || holdsNUL(value))
            throw ADBError::unsafeValue("environment variable", "its name or value cannot be passed to a program");

    auto out = makePipe();
    auto err = makePipe();
    if (!out || !err) throwLaunchFailure(errno ? errno : EMFILE, commandLine);

    Fd stdinChild, stdinOurs;
    if (options.standardInput) {
        // A socket rather than a pipe: send with MSG_NOSIGNAL cannot raise SIGPIPE in the
        // application when the child exits without reading.
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throwLaunchFailure(errno, commandLine);
        stdinChild = aboveStandardStreams(sv[0]);
        stdinOurs = aboveStandardStreams(sv[1]);
        if (!stdinChild.valid() || !stdinOurs.valid()) throwLaunchFailure(EMFILE, commandLine);
        setNonBlocking(stdinOurs.get());
        ::shutdown(stdinOurs.get(), SHUT_RD);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (stdinChild.valid()) posix_spawn_file_actions_adddup2(&actions, stdinChild.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out->write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err->write.get(), 2);
    // Whatever else the application has open, close-on-exec or not, stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executablePath.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    std::vector<char*> envp;
    char** childEnvironment = environ;
    if (!options.environmentOverrides.empty()) {
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string_view text(*entry);
            const std::string_view name = text.substr(0, text.find('='));
            if (!options.environmentOverrides.contains(std::string(name))) environment.emplace_back(text);
        }
        for (const auto& [name, value] : options.environmentOverrides) environment.push_back(name + "=" + value);
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        childEnvironment = envp.data();
    }

    pid_t pid = -1;
    const int spawnError =
        ::posix_spawn(&pid, executablePath.c_str(), &actions, &attributes, argv.data(), childEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Our copies of the child's ends go at once, so end of file arrives when the child (and
    // anything that inherited them) has closed them.
    out->write.reset();
    err->write.reset();
    stdinChild.reset();
    if (spawnError != 0) throwLaunchFailure(spawnError, commandLine);

    Fd pidfd(openPidfd(pid));
    if (options.onStarted) options.onStarted(static_cast<std::int64_t>(pid));
    Fd stopEvent;
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (options.stop.stop_possible()) {
        stopEvent = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (stopEvent.valid()) {
            const int efd = stopEvent.get();
            onStop.emplace(options.stop, std::function<void()>([efd] {
                const std::uint64_t one = 1;
                [[maybe_unused]] const auto n = ::write(efd, &one, sizeof one);
            }));
        }
    }

    Fd killEvent;
    std::optional<std::stop_callback<std::function<void()>>> onKill;
    if (options.kill.stop_possible()) {
        killEvent = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (killEvent.valid()) {
            const int efd = killEvent.get();
            onKill.emplace(options.kill, std::function<void()>([efd] {
                const std::uint64_t one = 1;
                [[maybe_unused]] const auto n = ::write(efd, &one, sizeof one);
            }));
        }
    }
    bool killedOnRequest = false;
    const auto keepTail = [&options](std::string& bytes) {
        if (options.keepLastBytes != 0 && bytes.size() > options.keepLastBytes)
            bytes.erase(0, bytes.size() - options.keepLastBytes);
    };

    setNonBlocking(out->read.get());
    setNonBlocking(err->read.get());
    std::string outBytes, errBytes;
    const std::string& input = options.standardInput ? *options.standardInput : std::string();
    std::size_t inputSent = 0;
    if (stdinOurs.valid() && input.empty()) stdinOurs.reset();

    using Seconds = std::chrono::duration<double>;
    const auto after = [](MonotonicTime t, double seconds) {
        return t + std::chrono::duration_cast<Duration>(Seconds(seconds));
    };
    const bool hasTimeout = std::isfinite(timeoutSeconds) && timeoutSeconds < 1e9;
    const MonotonicTime started = clock_.monotonicNow();
    const MonotonicTime timeoutAt = after(started, hasTimeout ? std::max(0.0, timeoutSeconds) : 0.0);

    bool reaped = false;
    int status = 0;
    bool unknownStatus = false;
    bool timedOut = false;
    bool terminatedForStop = false;
    bool killPending = false;
    MonotonicTime killAt{};
    MonotonicTime graceEndsAt{};

    const auto reap = [&](bool block) {
        while (true) {
            const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
            if (r == pid) break;
            if (r == 0) return;
            if (r < 0 && errno == EINTR) continue;
            // ECHILD: something else in the application reaped it (or SIGCHLD is ignored); it
            // has ended all the same, with a status nobody can know.
            unknownStatus = true;
            break;
        }
        reaped = true;
        pidfd.reset();
        graceEndsAt = after(clock_.monotonicNow(), options.outputGraceSeconds.value_or(outputGraceSeconds));
    };

    while (true) {
        const MonotonicTime now = clock_.monotonicNow();
        if (!reaped && hasTimeout && !timedOut && now >= timeoutAt) {
            timedOut = true;
            signalChild(pidfd.get(), pid, SIGTERM);
            killAt = after(now, killDelaySeconds);
            killPending = true;
        }
        if (!reaped && killPending && now >= killAt) {
            signalChild(pidfd.get(), pid, SIGKILL);
            killPending = false;
        }
        const bool pipesOpen = out->read.valid() || err->read.valid();
        // A run stopped on request throws its output away, so once its child is gone nothing is
        // left to wait for: a process the child left behind may hold the pipes for a long time.
        const bool stopped = options.stop.stop_requested();
        if (reaped && (!pipesOpen || now >= graceEndsAt || stopped)) break;

        std::optional<MonotonicTime> wakeAt;
        const auto consider = [&](MonotonicTime t) {
            if (!wakeAt || t < *wakeAt) wakeAt = t;
        };
        if (!reaped && hasTimeout && !timedOut) consider(timeoutAt);
        if (!reaped && killPending) consider(killAt);
        if (reaped) consider(graceEndsAt);
        // Without a pidfd the child's end is only seen by asking; ask every few milliseconds.
        if (!reaped && !pidfd.valid()) consider(now + std::chrono::milliseconds(2));

        std::array<pollfd, 6> fds{};
        nfds_t count = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1, pidIdx = -1, stopIdx = -1, killIdx = -1;
        const auto add = [&](int fd, short events, int& index) {
            if (fd < 0) return;
            index = static_cast<int>(count);
            fds[count++] = pollfd{fd, events, 0};
        };
        add(out->read.get(), POLLIN, outIdx);
        add(err->read.get(), POLLIN, errIdx);
        add(stdinOurs.get(), POLLOUT, inIdx);
        if (!reaped) add(pidfd.get(), POLLIN, pidIdx);
        if (!terminatedForStop) add(stopEvent.get(), POLLIN, stopIdx);  // after the reap too: it ends the grace
        if (!reaped && !killedOnRequest) add(killEvent.get(), POLLIN, killIdx);

        timespec waitFor{};
        timespec* waitPtr = nullptr;
        if (wakeAt) {
            const auto remaining = std::max(Duration::zero(), *wakeAt - now);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
            waitFor.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            waitFor.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            waitPtr = &waitFor;
        }
        const int ready = ::ppoll(fds.data(), count, waitPtr, nullptr);
        if (ready < 0 && errno != EINTR) {
            // poll itself failing is not expected; fall back to waiting for the child plainly.
            if (!reaped) reap(true);
            break;
        }
        const auto fired = [&](int index) { return index >= 0 && fds[index].revents != 0; };
        if (fired(outIdx) && !drain(out->read.get(), outBytes)) out->read.reset();
        if (options.onStandardOutput && !outBytes.empty()) {
            options.onStandardOutput(outBytes);
            outBytes.clear();
        }
        if (fired(errIdx) && !drain(err->read.get(), errBytes)) err->read.reset();
        keepTail(outBytes);
        keepTail(errBytes);
        if (fired(inIdx)) {
            while (inputSent < input.size()) {
                const ssize_t n = ::send(stdinOurs.get(), input.data() + inputSent, input.size() - inputSent,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    inputSent += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    break;
                } else {
                    inputSent = input.size();  // the child closed its input: it does not want the rest
                }
            }
            if (inputSent >= input.size()) stdinOurs.reset();
        }
        if (fired(stopIdx)) {
            std::uint64_t value;
            [[maybe_unused]] const auto n = ::read(stopEvent.get(), &value, sizeof value);
            terminatedForStop = true;
            if (!reaped) signalChild(pidfd.get(), pid, SIGTERM);
        }
        if (fired(killIdx)) {
            std::uint64_t value;
            [[maybe_unused]] const auto n = ::read(killEvent.get(), &value, sizeof value);
            killedOnRequest = true;
            if (!reaped) signalChild(pidfd.get(), pid, SIGKILL);
        }
        if (!reaped && (fired(pidIdx) || !pidfd.valid())) reap(false);
    }

    onStop.reset();
    onKill.reset();
    if (timedOut) throw ADBError::timeout(commandLine, timeoutSeconds);
    throwIfCancelled(options.stop);
    return CommandResult{decodeUTF8Lossy(outBytes), decodeUTF8Lossy(errBytes), unknownStatus ? -1 : exitCodeOf(status)};
}

}  // namespace vantle
