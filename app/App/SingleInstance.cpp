#include "App/SingleInstance.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLockFile>
#include <QSocketNotifier>
#include <QThread>

namespace vantle::app {

namespace {

constexpr char showRequest[] = "show\n";
constexpr char showWithToken[] = "show ";  // then the activation token and the line's end
constexpr char shownReply[] = "shown\n";
constexpr std::size_t longestToken = 255;
// A request is one short line: a peer that sends more without ending it is not a Vantle.
constexpr qsizetype longestRequest = 8 + longestToken;

// The socket's address; false when the path does not fit in one.
bool addressOf(const std::filesystem::path& path, sockaddr_un& address) {
    const std::string text = path.string();
    if (text.empty() || text.size() >= sizeof(address.sun_path)) return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Waits until `fd` is ready for `events`, at most until the deadline.
bool readyBy(int fd, short events, const QDeadlineTimer& deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ms = static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
        const int ready = ::poll(&entry, 1, ms);
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Closes a descriptor when the scope ends.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path dataFolder, QObject* parent)
    : QObject(parent), dataFolder_(std::move(dataFolder)), lockPath_(dataFolder_ / "Vantle.lock") {}

SingleInstance::~SingleInstance() {
    for (auto& [fd, peer] : peers_) ::close(fd);
    if (listener_ >= 0) {
        ::close(listener_);
        std::error_code ec;
        std::filesystem::remove(listening_, ec);
    }
    if (lock_) lock_->unlock();
}

QString SingleInstance::serverName(const std::filesystem::path& dataFolder) {
    std::error_code ec;
    auto folder = std::filesystem::weakly_canonical(std::filesystem::absolute(dataFolder, ec), ec);
    if (folder.empty()) folder = dataFolder.lexically_normal();
    const auto digest = QCryptographicHash::hash(QByteArray::fromStdString(folder.string()),
                                                 QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("vantle-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest));
}

std::filesystem::path SingleInstance::socketPath(const std::filesystem::path& dataFolder) {
    return std::filesystem::path(QDir::tempPath().toStdString()) / serverName(dataFolder).toStdString();
}

bool SingleInstance::isActivationToken(const std::string& token) {
    if (token.empty() || token.size() > longestToken) return false;
    return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 127; });
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds wait) {
    const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
    return claim(wait, token ? std::optional<std::string>(token) : std::nullopt);
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds wait, const std::optional<std::string>& activationToken) {
    // A token that cannot travel is left behind: the window is still asked for.
    const std::string request = activationToken && isActivationToken(*activationToken)
                                    ? showWithToken + *activationToken + "\n"
                                    : std::string(showRequest);
    std::error_code ec;
    std::filesystem::create_directories(dataFolder_, ec);
    lock_ = std::make_unique<QLockFile>(QString::fromStdString(lockPath_.string()));
    // Never stale by age: only a lock whose process is gone is taken over.
    lock_->setStaleLockTime(0);
    const QDeadlineTimer deadline(wait);
    for (;;) {
        if (lock_->tryLock(0)) {
            listen();
            return Claim::first;
        }
        // A folder that cannot hold the lock file says so where the library opens; Vantle runs.
        if (lock_->error() != QLockFile::LockFailedError) return Claim::first;
        if (askRunningToShow(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)), request))
            return Claim::handedOver;
        if (deadline.hasExpired()) return Claim::unanswered;
        QThread::msleep(100);
    }
}

bool SingleInstance::askRunningToShow(std::chrono::milliseconds wait, const std::string& request) {
    sockaddr_un address;
    if (!addressOf(socketPath(dataFolder_), address)) return false;
    // Each try waits at most 3 s: a Vantle that is still starting answers at the next one.
    const QDeadlineTimer deadline(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 1, 3000));
    const Descriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socket.fd < 0) return false;
    // Nobody listening (no file, or one left by a Vantle that ended) or a queue full of others:
    // the next try asks again.
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(socket.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!readyBy(socket.fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    QByteArray reply;
    while (!reply.contains('\n') && reply.size() <= longestRequest) {
        if (!readyBy(socket.fd, POLLIN, deadline)) break;
        char buffer[64];
        const ssize_t n = ::read(socket.fd, buffer, sizeof buffer);
        if (n > 0) reply.append(buffer, n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
    return reply == shownReply;
}

void SingleInstance::listen() {
    const auto path = socketPath(dataFolder_);
    sockaddr_un address;
    if (!addressOf(path, address)) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // We hold the lock: a socket file still there is left by a Vantle that ended without removing it.
    ::unlink(path.c_str());
    // Only this user may ask: the socket is the user's alone before anyone can connect.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), S_IRWXU) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return;
    }
    listener_ = fd;
    listening_ = path;
    incoming_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(incoming_, &QSocketNotifier::activated, this, [this] { acceptPeers(); });
}

void SingleInstance::acceptPeers() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // none left (or one that left before it was taken)
        }
        auto* readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        peers_[fd].readable = readable;
        connect(readable, &QSocketNotifier::activated, this, [this, fd] { readPeer(fd); });
    }
}

void SingleInstance::readPeer(int fd) {
    const auto found = peers_.find(fd);
    if (found == peers_.end()) return;
    QByteArray& received = found->second.received;
    for (;;) {
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, n);
            if (received.contains('\n') || received.size() > longestRequest) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;  // the rest of the line comes later
        dropPeer(fd);  // gone before it said anything whole
        return;
    }
    const qsizetype end = received.indexOf('\n');
    const QByteArray line = end >= 0 ? received.left(end + 1) : QByteArray();
    bool show = line == showRequest;
    QString token;
    if (!show && line.startsWith(showWithToken)) {
        const std::string given = line.mid(qsizetype(sizeof showWithToken - 1)).chopped(1).toStdString();
        show = isActivationToken(given);
        if (show) token = QString::fromStdString(given);
    }
    if (show) emit activationRequested(token);
    const char* reply = show ? shownReply : "?\n";
    // A few bytes into an empty socket: they fit at once.
    [[maybe_unused]] const ssize_t sent = ::send(fd, reply, std::strlen(reply), MSG_NOSIGNAL);
    dropPeer(fd);
}

void SingleInstance::dropPeer(int fd) {
    const auto found = peers_.find(fd);
    if (found == peers_.end()) return;
    // The notifier may be the one whose signal runs now: it goes on the next turn, watching nothing.
    found->second.readable->setEnabled(false);
    found->second.readable->deleteLater();
    ::close(fd);
    peers_.erase(found);
}

}  // namespace vantle::app
