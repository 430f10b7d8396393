#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

class QLockFile;
class QSocketNotifier;

namespace vantle::app {

// One Vantle per data folder: two would stream the same game to two windows and drive two virtual
// gamepads on the handheld. The first start holds a lock file in the data folder and listens on a
// local socket named after that folder; a later start finds the lock held, asks the running one to
// bring its window forward, and ends without opening anything. A lock left by a process that no
// longer runs is taken over. Main thread only.
//
// The socket is a plain Unix-domain socket in the temporary folder (where Qt's local sockets put
// theirs, under the same name) watched by the event loop: Qt Network would bring a dozen libraries
// (Kerberos, the proxy resolver) into every start for one line each way.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        first,       // this process runs Vantle on the folder (also when the folder cannot hold a lock)
        handedOver,  // another Vantle runs on it and was asked to show its window
        unanswered,  // another Vantle holds the folder but did not answer in time
    };

    explicit SingleInstance(std::filesystem::path dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the folder, or hands over to the Vantle that has it; a running one that is still
    // starting is given up to `wait` to answer.
    Claim claim(std::chrono::milliseconds wait = std::chrono::seconds(10));

    // The local socket's name: the same for every spelling of one folder, another for another folder.
    static QString serverName(const std::filesystem::path& dataFolder);
    // Where the socket of a folder's Vantle is: in the temporary folder, under that name.
    static std::filesystem::path socketPath(const std::filesystem::path& dataFolder);

signals:
    // A later start asked for the window.
    void activationRequested();

private:
    struct Peer {
        QSocketNotifier* readable = nullptr;
        QByteArray received;
    };

    bool askRunningToShow(std::chrono::milliseconds wait);
    void listen();
    void acceptPeers();
    void readPeer(int fd);
    void dropPeer(int fd);

    std::filesystem::path dataFolder_;
    std::filesystem::path lockPath_;
    std::unique_ptr<QLockFile> lock_;
    int listener_ = -1;
    std::filesystem::path listening_;
    QSocketNotifier* incoming_ = nullptr;
    std::map<int, Peer> peers_;
};

}  // namespace vantle::app
