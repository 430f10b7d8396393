/*
 * Runs commands inside the simulated handheld: the caller's side frames a command as JSON and
 * sends it over a Unix socket with its standard streams, and init on the other side forks it and
 * answers with its wait status. runOnDevice and stopDevice are the callers; initMain is a
 * single-threaded poll loop serving one command per connection. A connection stays open for as
 * long as its command runs, so closing it from the caller's side cancels the command. Both sides
 * rely on the same framing and the same 4-byte status reply.
 */
#include "DeviceInit.hpp"

#include "Sandbox.hpp"
#include "Sockets.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace sim {

namespace {

constexpr const char* kSocketName = "init.sock";
// Compared with the length prefix alone, so init drops an oversized request before it buffers the
// body.
constexpr size_t kMaxRequest = 16 * 1024 * 1024;

// Connects to the device's init; -1 when none runs. The device's folder is writable from its shell,
// so no link in it is followed.
int connectInit(const Device& device) {
    int folder = ::open(device.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    int fd = connectSocketIn(folder, kSocketName);
    ::close(folder);
    return fd;
}

// A request to init: its length, then the JSON body.
std::string framed(const std::string& body) {
    // The length is in host byte order, which suffices because both ends run on one machine. The
    // 16-byte reboot body, for example, becomes a 20-byte message.
    uint32_t length = static_cast<uint32_t>(body.size());
    std::string message(reinterpret_cast<const char*>(&length), 4);
    message += body;
    return message;
}

// Sends the first `size` bytes of `message` with the standard streams `streams` attached; returns
// what sendmsg returns.
ssize_t sendWithStreams(int fd, std::string& message, size_t size, const int (&streams)[3]) {
    // The kernel duplicates descriptors passed as SCM_RIGHTS into the receiver, so the caller
    // keeps its own open. On a stream socket they need at least one byte of ordinary data to
    // travel with, hence a `size` of 1 or more.
    char control[CMSG_SPACE(sizeof streams)] = {};
    iovec vector{message.data(), size};
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof streams);
    std::memcpy(CMSG_DATA(rights), streams, sizeof streams);
    // MSG_NOSIGNAL turns a vanished init into an error return instead of a SIGPIPE that would end
    // the caller.
    return ::sendmsg(fd, &header, MSG_NOSIGNAL);
}

void startInit(const Device& device) {
    SandboxOptions options;
    options.deviceInit = true;
    auto arguments = sandboxArguments(device, options, {"/system/bin/init"});
    // The first child exits at once and is reaped here; the second one becomes init. A failed fork
    // is not reported: reachInit notices it when no connection comes up.
    pid_t child = ::fork();
    if (child != 0) {
        if (child > 0) ::waitpid(child, nullptr, 0);
        return;
    }
    // Detached twice over: init outlives this adb call and is nobody's zombie.
    ::setsid();
    // The surviving process is not a session leader, so opening a terminal later cannot give it a
    // controlling one.
    if (::fork() != 0) std::_Exit(0);
    int devnull = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(devnull, fd);
    // Init would otherwise hold the caller's pipes, sockets and lock files below 1024 open for its
    // whole life.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    execSandbox(arguments);
}

// Connects to the device's init, starting it when none runs.
int reachInit(const Device& device) {
    int fd = connectInit(device);
    if (fd >= 0) return fd;
    // Two callers may both find no init. The second one waits here, and the repeated connect below
    // then finds the init the first one started instead of launching another.
    FileLock lock(device.dir() / "init.lock");
    fd = connectInit(device);
    if (fd >= 0) return fd;
    startInit(device);
    // Gives up after 4000 waits of 5 ms, about 20 seconds, and returns -1.
    for (int i = 0; i < 4000 && fd < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        fd = connectInit(device);
    }
    return fd;
}

// Collects `size` bytes across short reads. A deadline of 0 or less waits without limit, and
// `timedOut` is written only when the deadline passes, so a closed connection returns false and
// leaves it untouched.
bool readExactly(int fd, void* data, size_t size, long deadlineMs, bool* timedOut) {
    auto* bytes = static_cast<char*>(data);
    auto start = std::chrono::steady_clock::now();
    while (size > 0) {
        int wait = -1;
        if (deadlineMs > 0) {
            long elapsed = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
            if (elapsed >= deadlineMs) {
                if (timedOut != nullptr) *timedOut = true;
                return false;
            }
            // Only the remaining time is waited, so interrupted polls do not stretch the deadline:
            // with 500 ms allowed and 120 gone, poll gets 380.
            wait = static_cast<int>(deadlineMs - elapsed);
        }
        pollfd ready{fd, POLLIN, 0};
        int count = ::poll(&ready, 1, wait);
        if (count < 0 && errno == EINTR) continue;
        if (count == 0) continue;
        ssize_t got = ::recv(fd, bytes, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// ---------------------------------------------------------------- init

struct Client {
    // Bytes received so far; a request may arrive in several pieces.
    std::string request;
    // Descriptors received from the caller, owned by init until the fork has handed them on.
    std::vector<int> fds;
    // 0 until the command is forked, which also marks the request as still incomplete.
    pid_t child = 0;
};

void bringUpLoopback() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ::ioctl(fd, SIOCSIFFLAGS, &request);
    }
    ::close(fd);
}

void dropCapabilities() {
    // Dropping from the bounding set itself needs a capability, so it comes before capset empties
    // the sets. Numbers the kernel does not know merely fail.
    for (int cap = 0; cap <= 63; ++cap) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    // Version 3 spreads each set over two 32-bit words, hence two zeroed entries; pid 0 means the
    // calling process.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ::syscall(SYS_capset, &header, data);
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
}

// Turns the forked copy of init into the command. The order matters: the namespace work needs
// capabilities and so comes before dropCapabilities, and exec comes last.
[[noreturn]] void runChild(const Json& request, const std::vector<int>& fds, int listenFd) {
    sigset_t all;
    // The mask stays empty despite its name. A blocked signal stays blocked across exec, and init
    // blocks SIGCHLD, which a shell needs.
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    // Ignored signals also stay ignored across exec; with init's ignored SIGPIPE, a writer whose
    // reader has left would not be ended by it.
    for (int signal : {SIGCHLD, SIGPIPE, SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_DFL);
    ::close(listenFd);
    ::setsid();  // each command its own session, as adbd starts them
    if (request.value("networkNamespace", false)) {
        if (::unshare(CLONE_NEWNET) == 0) bringUpLoopback();
    }
    // The received descriptors are close-on-exec, while the copies dup2 makes at 0 to 2 are not,
    // so these survive exec.
    for (int i = 0; i < 3 && i < static_cast<int>(fds.size()); ++i) ::dup2(fds[static_cast<size_t>(i)], i);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    for (const auto& [name, value] : request["env"].items()) ::setenv(name.c_str(), value.get<std::string>().c_str(), 1);
    dropCapabilities();
    if (::chdir("/") != 0) std::_Exit(127);
    std::vector<std::string> words = request["argv"].get<std::vector<std::string>>();
    std::vector<char*> argv;
    // argv points into the strings of `words`, which must stay unchanged until exec.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // execvp searches the PATH of the environment just set, so a PATH in the request decides what
    // is found.
    if (!words.empty()) ::execvp(argv[0], argv.data());
    std::string message = (words.empty() ? std::string("sh") : words[0]) + ": inaccessible or not found\n";
    ssize_t ignored = ::write(2, message.data(), message.size());
    (void)ignored;
    // Leaves without running init's exit handlers or flushing its copied stdio buffers.
    std::_Exit(127);
}

}  // namespace

int runOnDevice(const Device& device, const DeviceCommand& command, long deadlineMs, bool* killed, int stdinFd, int stdoutFd) {
    if (killed != nullptr) *killed = false;
    int fd = reachInit(device);
    if (fd < 0) {
        std::fprintf(stderr, "handheld-sim: the handheld's system did not start\n");
        return 255;
    }
    Json request = {{"argv", command.argv}, {"env", Json::object()}, {"networkNamespace", command.networkNamespace}};
    for (const auto& [name, value] : command.env) request["env"][name] = value;
    std::string body = request.dump();
    std::string message = framed(body);
    // The standard streams travel with the first byte.
    int streams[3] = {stdinFd >= 0 ? stdinFd : 0, stdoutFd >= 0 ? stdoutFd : 1, 2};
    if (sendWithStreams(fd, message, 1, streams) != 1 || !sendAll(fd, message.data() + 1, message.size() - 1)) {
        ::close(fd);
        std::fprintf(stderr, "handheld-sim: the handheld's system did not take the command\n");
        return 255;
    }
    int32_t status = 0;
    bool timedOut = false;
    // The deadline counts from here, after the request is sent, so the time init needs to start is
    // not charged to the command.
    bool done = readExactly(fd, &status, sizeof status, deadlineMs, &timedOut);
    ::close(fd);  // init kills a command whose caller went away
    if (!done) {
        // A connection lost without an answer also gives 255, but leaves `killed` false.
        if (timedOut && killed != nullptr) *killed = true;
        return 255;
    }
    // The reply is a raw wait status: 768 is 3 << 8 and returns 3, while a command ended by
    // SIGKILL (9) returns 137.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 255;
}

void stopDevice(const Device& device) {
    int fd = connectInit(device);
    if (fd < 0) return;
    std::string body = R"({"reboot": true})";
    std::string message = framed(body);
    int streams[3] = {0, 1, 2};
    sendWithStreams(fd, message, message.size(), streams);
    // Init closes the connection as it goes; everything of the handheld goes with it.
    char byte = 0;
    // Blocks until the connection ends, so the caller does not go on while the old init still
    // holds it.
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    ::close(fd);
}

int initMain(int, char**) {
    const char* deviceDir = std::getenv("SIM_DEVICE_DIR");
    if (deviceDir == nullptr) return 1;
    std::string socketPath = std::string(deviceDir) + "/" + kSocketName;
    std::string stateFile = std::string(deviceDir) + "/device.json";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) return 1;
    // Copies the terminating zero too. The path is unlinked next because bind fails on a socket
    // file left by an earlier init.
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ::unlink(socketPath.c_str());
    // Non-blocking, so the accept loop below ends when no connection is waiting.
    int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd, 64) != 0) {
        return 1;
    }
    // SIGCHLD must be blocked for the signalfd to receive it. A command's exit then wakes poll
    // like any other input.
    sigset_t childSignals;
    sigemptyset(&childSignals);
    sigaddset(&childSignals, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &childSignals, nullptr);
    int signalFd = ::signalfd(-1, &childSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    ::signal(SIGPIPE, SIG_IGN);

    std::map<int, Client> clients;  // by connection
    std::map<pid_t, int> running;   // command -> connection
    while (true) {
        // Rebuilt on each pass because clients come and go; slots 0 and 1 are fixed and
        // connections start at 2.
        std::vector<pollfd> fds = {{listenFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
        for (const auto& [fd, client] : clients) fds.push_back({fd, POLLIN, 0});
        // The one-second limit makes an idle init still notice that the device's state file is
        // gone.
        int count = ::poll(fds.data(), fds.size(), 1000);
        if (count < 0 && errno != EINTR) return 1;
        struct stat info {};
        if (::stat(stateFile.c_str(), &info) != 0) return 0;  // the device was removed: all of it ends
        if (count <= 0) continue;
        if ((fds[0].revents & POLLIN) != 0) {
            while (true) {
                int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) break;
                clients[fd] = Client{};
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            signalfd_siginfo ignored{};
            while (::read(signalFd, &ignored, sizeof ignored) > 0) {
            }
            int status = 0;
            pid_t done = 0;
            // Several exits can merge into one pending SIGCHLD, so children are reaped until none
            // is left, whatever number of signals was read.
            while ((done = ::waitpid(-1, &status, WNOHANG)) > 0) {
                auto found = running.find(done);
                if (found == running.end()) continue;  // an orphan of the handheld, reaped
                int32_t wire = status;
                sendAll(found->second, &wire, sizeof wire);
                ::close(found->second);
                clients.erase(found->second);
                running.erase(found);
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            int fd = fds[i].fd;
            // The reaping above may have closed this connection. Accepting runs before any closing
            // in a pass, so a number from the poll list cannot belong to a new connection.
            auto at = clients.find(fd);
            if (at == clients.end()) continue;
            Client& client = at->second;
            char buffer[65536];
            char control[CMSG_SPACE(sizeof(int) * 3)] = {};
            iovec vector{buffer, sizeof buffer};
            msghdr header{};
            header.msg_iov = &vector;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            ssize_t got = ::recvmsg(fd, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (got <= 0 || client.child != 0) {
                // The caller went away (or spoke out of turn): its command ends, as with adb.
                if (client.child > 0) {
                    ::kill(client.child, SIGKILL);
                    // With the entry gone, the killed command is later reaped like an orphan and
                    // no status goes to the closed connection.
                    running.erase(client.child);
                }
                for (int passed : client.fds) ::close(passed);
                ::close(fd);
                clients.erase(at);
                continue;
            }
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                    // Three descriptors make 12 bytes of payload, and 12 / 4 gives n = 3.
                    size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                    for (size_t k = 0; k < n; ++k) {
                        int passed = -1;
                        std::memcpy(&passed, CMSG_DATA(c) + k * sizeof(int), sizeof(int));
                        client.fds.push_back(passed);
                    }
                }
            }
            client.request.append(buffer, static_cast<size_t>(got));
            if (client.request.size() < 4) continue;
            uint32_t length = 0;
            std::memcpy(&length, client.request.data(), 4);
            if (length > kMaxRequest) {
                ::close(fd);
                clients.erase(at);
                continue;
            }
            if (client.request.size() < 4 + static_cast<size_t>(length)) continue;
            Json request;
            try {
                request = Json::parse(client.request.substr(4, length));
            } catch (const std::exception&) {
                ::close(fd);
                clients.erase(at);
                continue;
            }
            // kill(-1) reaches only init's own PID namespace and spares init itself. The socket
            // file goes before init exits, so a caller that stopDevice has released does not find
            // the old one.
            if (request.value("reboot", false)) {
                ::kill(-1, SIGKILL);
                ::unlink(socketPath.c_str());
                return 0;
            }
            pid_t child = ::fork();
            if (child == 0) runChild(request, client.fds, listenFd);
            // If init kept its copies, a reader of the command's output pipe would never see end
            // of file.
            for (int passed : client.fds) ::close(passed);
            client.fds.clear();
            if (child < 0) {
                // The wait status of a normal exit with 127, which runOnDevice decodes like any
                // other.
                int32_t wire = 127 << 8;
                sendAll(fd, &wire, sizeof wire);
                ::close(fd);
                clients.erase(at);
                continue;
            }
            // A command that has already exited is not missed: its SIGCHLD waits in the signalfd
            // until a later pass, when both records exist.
            client.child = child;
            running[child] = fd;
        }
    }
}

}  // namespace sim
