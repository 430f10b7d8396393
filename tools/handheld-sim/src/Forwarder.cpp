// `adb forward`: a host TCP port that reaches a socket on the handheld. As the real adb server does,
// a process of its own listens on the port and, for every connection, opens the handheld's socket
// and relays the bytes both ways. A handheld's abstract socket NAME is the socket file
// abstract/NAME in the device's folder (/dev/.handheld-sim/abstract/NAME in its shell).
#include "Forwarder.hpp"

#include "Sockets.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace sim {

namespace {

bool validSocketName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    }
    return true;
}

// Connects to the device's abstract socket `name`; -1 when nothing listens there.
int connectAbstract(const Device& device, const std::string& name) {
    if (!validSocketName(name)) return -1;
    // The folder is writable from the handheld's shell: no link in it is followed.
    int folder = ::open((device.dir() / "abstract").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return -1;
    int fd = connectSocketIn(folder, name);
    ::close(folder);
    return fd;
}

// Copies bytes both ways until both directions have ended.
void relay(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    bool open[2] = {true, true};
    char buffer[65536];
    while (open[0] || open[1]) {
        for (int i = 0; i < 2; ++i) fds[i].fd = open[i] ? (i == 0 ? a : b) : -1;
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        bool failed = false;
        for (int i = 0; i < 2 && !failed; ++i) {
            if (!open[i] || fds[i].revents == 0) continue;
            int from = i == 0 ? a : b;
            int to = i == 0 ? b : a;
            ssize_t size = ::recv(from, buffer, sizeof buffer, 0);
            if (size < 0 && errno == EINTR) continue;
            if (size <= 0) {
                if (size < 0) failed = true;
                open[i] = false;
                ::shutdown(to, SHUT_WR);
                continue;
            }
            size_t sent = 0;
            while (sent < static_cast<size_t>(size)) {
                ssize_t count = ::send(to, buffer + sent, static_cast<size_t>(size) - sent, MSG_NOSIGNAL);
                if (count < 0 && errno == EINTR) continue;
                if (count <= 0) {
                    failed = true;
                    break;
                }
                sent += static_cast<size_t>(count);
            }
        }
        if (failed) break;
    }
    ::close(a);
    ::close(b);
}

bool stillForwarded(const Home& home, const std::string& local, const std::string& remote) {
    std::error_code error;
    if (!fs::exists(home.hostFile(), error)) return false;
    try {
        Json host = home.host();
        for (const auto& forward : host["forwards"]) {
            if (forward.value("local", "") == local && forward.value("remote", "") == remote) {
                int pid = forward.value("pid", 0);
                return pid == 0 || pid == ::getpid();
            }
        }
    } catch (const std::exception&) {
        return true;  // a file being rewritten: ask again later
    }
    return false;
}

bool deviceOnline(const Home& home, const std::string& serial, std::optional<Device>* device) {
    try {
        *device = findDeviceBySerial(home, serial);
        return *device && adbState((*device)->load()) == "device";
    } catch (const std::exception&) {
        return false;
    }
}

bool isOurForwarder(int pid, const Home& home) {
    std::string cmdline;
    try {
        cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    } catch (const std::exception&) {
        return false;
    }
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    return cmdline.find("sim-forwarder") != std::string::npos && cmdline.find(home.root().string()) != std::string::npos;
}

}  // namespace

int forwarderMain(int argc, char** argv) {
    if (argc < 5) return 2;
    Home home{fs::path(argv[1])};
    std::string serial = argv[2];
    std::string local = argv[3];
    std::string remote = argv[4];
    const int listenFd = 3;
    ::signal(SIGPIPE, SIG_IGN);
    auto started = std::chrono::steady_clock::now();
    while (true) {
        pollfd ready{listenFd, POLLIN, 0};
        int count = ::poll(&ready, 1, 500);
        if (count < 0 && errno != EINTR) return 1;
        std::optional<Device> device;
        bool online = deviceOnline(home, serial, &device);
        if (!stillForwarded(home, local, remote)) return 0;
        if (!online) {
            // adb drops the forwards of a handheld that went away.
            try {
                home.updateHost([&](Json& host) {
                    Json kept = Json::array();
                    for (const auto& forward : host["forwards"]) {
                        if (forward.value("local", "") != local) kept.push_back(forward);
                    }
                    host["forwards"] = kept;
                });
            } catch (const std::exception&) {
                // The device's folder is gone: its forwards went with it.
            }
            return 0;
        }
        // A forward nobody removed ends with its state folder, or after a day at the latest.
        if (std::chrono::steady_clock::now() - started > std::chrono::hours(24)) return 0;
        if (count <= 0 || (ready.revents & POLLIN) == 0) continue;
        int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int target = -1;
        if (startsWith(remote, "localabstract:")) target = connectAbstract(*device, remote.substr(14));
        if (target < 0) {
            // Nothing listens on the handheld: adb accepts and closes at once.
            ::close(client);
            continue;
        }
        std::thread(relay, client, target).detach();
    }
}

int startForwarder(const Home& home, const std::string& serial, const std::string& local, const std::string& remote,
                   int listenFd) {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::setsid();
        int devnull = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(devnull, fd);
        if (listenFd != 3) {
            ::dup2(listenFd, 3);
        } else {
            int flags = ::fcntl(3, F_GETFD);
            ::fcntl(3, F_SETFD, flags & ~FD_CLOEXEC);
        }
        for (int fd = 4; fd < 1024; ++fd) ::close(fd);
        std::string self = selfExecutable().string();
        std::string homeText = home.root().string();
        ::execl(self.c_str(), "handheld-sim", "sim-forwarder", homeText.c_str(), serial.c_str(), local.c_str(),
                remote.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    return child;
}

void stopForwarder(const Home& home, int pid) {
    if (pid <= 0 || !isOurForwarder(pid, home)) return;
    ::kill(pid, SIGTERM);
    // The port is closed when the call returns, as with adb.
    for (int i = 0; i < 400 && isOurForwarder(pid, home); ++i) {
        ::waitpid(pid, nullptr, WNOHANG);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace sim
