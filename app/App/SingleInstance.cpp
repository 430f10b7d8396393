#include "App/SingleInstance.hpp"

#include <unistd.h>

#include <algorithm>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace vantle::app {

namespace {

constexpr char showRequest[] = "show\n";
constexpr char shownReply[] = "shown\n";

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path dataFolder, QObject* parent)
    : QObject(parent), dataFolder_(std::move(dataFolder)), lockPath_(dataFolder_ / "Vantle.lock") {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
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

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds wait) {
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
        if (askRunningToShow(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0))))
            return Claim::handedOver;
        if (deadline.hasExpired()) return Claim::unanswered;
        QThread::msleep(100);
    }
}

bool SingleInstance::askRunningToShow(std::chrono::milliseconds wait) {
    QLocalSocket socket;
    socket.connectToServer(serverName(dataFolder_));
    // Each try waits at most 3 s: a Vantle that is still starting answers at the next one.
    const int ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 1, 3000));
    if (!socket.waitForConnected(ms)) return false;
    socket.write(showRequest);
    if (!socket.waitForBytesWritten(ms)) return false;
    QByteArray reply;
    const QDeadlineTimer answered(ms);
    while (!reply.contains('\n') && !answered.hasExpired()) {
        if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(answered.remainingTime(), 1)))) break;
        reply += socket.readAll();
    }
    return reply == shownReply;
}

void SingleInstance::listen() {
    const QString name = serverName(dataFolder_);
    // We hold the lock: a socket file still there is left by a Vantle that ended without closing it.
    QLocalServer::removeServer(name);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) return;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine()) return;
                const bool show = peer->readLine() == showRequest;
                if (show) emit activationRequested();
                peer->write(show ? shownReply : "?\n");
                peer->flush();
                peer->disconnectFromServer();
            });
        }
    });
}

}  // namespace vantle::app
