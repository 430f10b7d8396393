#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QLockFile;
class QSocketNotifier;

namespace vantle::app {

// One Vantle per data folder: two would stream the same game to two windows and drive two virtual
// gamepads on the handheld. The first start holds a lock file in the data folder and listens on a
// local socket named after that folder; a later start finds the lock held, asks the running one to
// bring its window forward, and ends without opening anything. A lock left by a process that no
// longer runs is taken over. Main thread only.
//
// On Wayland only the compositor brings a window forward, and only for an xdg-activation token: the
// one a launcher gives the program it starts (XDG_ACTIVATION_TOKEN in its environment). A later start
// hands the token it was given, if any, to the running one with its request ("show <token>").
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
    // The activation token handed over is the environment's XDG_ACTIVATION_TOKEN unless one is given.
    Claim claim(std::chrono::milliseconds wait = std::chrono::seconds(10));
    Claim claim(std::chrono::milliseconds wait, const std::optional<std::string>& activationToken);

    // Whether a token can travel in a request: 1 to 255 printable ASCII characters, no space.
    static bool isActivationToken(const std::string& token);

    // The local socket's name: the same for every spelling of one folder, another for another folder.
    static QString serverName(const std::filesystem::path& dataFolder);
    // Where the socket of a folder's Vantle is: in the temporary folder, under that name.
    static std::filesystem::path socketPath(const std::filesystem::path& dataFolder);

signals:
    // A later start asked for the window; `token` is the activation token it handed over (empty
    // when it had none).
    void activationRequested(const QString& token);

private:
    struct Peer {
        QSocketNotifier* readable = nullptr;
        QByteArray received;
    };

    bool askRunningToShow(std::chrono::milliseconds wait, const std::string& request);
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
