/*
 * Runs shell scripts and child processes for the tests, and stands in for a device with a plain
 * folder. The two script runners share one folder of toybox links, built on first use, and return
 * an empty optional when toybox or mksh is not installed. ChildProcess puts its program in a
 * process group of its own, so that stopping it also reaches the processes it left in that group.
 * FolderClient answers stat and pull requests from local files, counts them, and throws the
 * unreachable error while its failing flag is set.
 */
#include "TestSupport.hpp"

#include "VantleADB/ADBError.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vantle::testsupport {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces existing contents. The parent folder must already exist, so callers with nested paths
// create it first.
void writeFile(const fs::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << contents;
}

std::string realFixture(const std::string& relative) {
    return readFile(fs::path(VANTLE_FIXTURES_DIR) / "real" / relative);
}

Game libraryGame(int64_t id, const std::string& romPath, GameSystem system) {
    Game game;
    game.id = id;
    game.system = system;
    game.romPathOrURI = romPath;
    return game;
}

// create_directory returns false when the name is already taken, so a folder left by another run
// is never adopted; another random number is tried, up to 100 times.
TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = fs::temp_directory_path() / ("vantle-launch-" + std::to_string(rd()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

namespace {

// A folder of links, one per toybox applet, made once per test run.
std::optional<fs::path> toyboxApplets() {
    static std::once_flag once;
    static std::optional<fs::path> folder;
    std::call_once(once, [] {
        if (!fs::exists("/usr/bin/toybox") || !fs::exists("/bin/mksh")) return;
        // The process id in the name keeps test programs that run at the same time from sharing,
        // and at exit deleting, one folder.
        const fs::path dir = fs::temp_directory_path() / ("vantle-toybox-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // Called without arguments, toybox prints the names of its applets, separated by white
        // space.
        FILE* list = ::popen("/usr/bin/toybox", "r");
        if (!list) return;
        std::string names;
        char buffer[4096];
        while (const auto n = std::fread(buffer, 1, sizeof buffer, list)) names.append(buffer, n);
        ::pclose(list);
        std::istringstream words(names);
        std::string applet;
        while (words >> applet) {
            std::error_code ignored;
            fs::create_symlink("/usr/bin/toybox", dir / applet, ignored);
        }
        // Set only after the links are made, so an early return above leaves the optional empty
        // for the rest of the run.
        folder = dir;
        // Registered after the static folder was constructed, so the handler runs before that
        // object is destroyed and can still read it.
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(*folder, ignored);
        });
    });
    return folder;
}

}  // namespace

bool androidShellAvailable() { return toyboxApplets().has_value(); }

std::optional<ShellResult> runAndroidShell(const std::string& script) {
    const auto applets = toyboxApplets();
    if (!applets) return std::nullopt;
    TempDir dir;
    writeFile(dir / "script.sh", script);
    // With the environment cleared and PATH holding only the applet links, a script cannot pick up
    // the host's own tools by name.
    const std::string command = "/usr/bin/env -i PATH=" + applets->string() + " /bin/mksh " + (dir / "script.sh").string();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    ShellResult result;
    char buffer[4096];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A script ending in "exit 3" gives 3; one ended by a signal has no exit code and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Returns the script's standard output split by write call. A packet socket keeps the boundaries
// that a pipe would lose: two writes of "a" and "b" come back as two entries, not as "ab".
std::optional<std::vector<std::string>> androidShellWrites(const std::string& script) {
    const auto applets = toyboxApplets();
    if (!applets) return std::nullopt;
    int sockets[2];
    // Close-on-exec keeps both original descriptors out of the child; the copy made on standard
    // output does not inherit the flag and stays open.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        throw std::runtime_error("cannot make a packet socket pair");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDOUT_FILENO);
    const std::string path = "PATH=" + applets->string();
    std::vector<char*> argv = {const_cast<char*>("/usr/bin/env"), const_cast<char*>("-i"), const_cast<char*>(path.c_str()),
                               const_cast<char*>("/bin/mksh"),    const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                               nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sockets[1]);
    if (spawned != 0) {
        ::close(sockets[0]);
        throw std::runtime_error("cannot start mksh");
    }
    std::vector<std::string> writes;
    char buffer[65536];
    while (true) {
        // Each call takes one packet. It returns 0 once every copy of the writing end is closed,
        // which is why the parent closes its own copy before this loop.
        const auto n = ::recv(sockets[0], buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        writes.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    ::close(sockets[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return writes;
}

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnvironment, const std::string& outputFile) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& extra : extraEnvironment) {
        // The name keeps its equals sign, so "HOME=/x" replaces an inherited "HOME=/root" but
        // leaves "HOMEPAGE=y" alone.
        const auto name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
        env.push_back(extra);
    }
    // These pointers refer to the strings in argv and env, so neither vector may change before the
    // spawn.
    std::vector<char*> argvPointers, envPointers;
    for (const auto& a : argv) argvPointers.push_back(const_cast<char*>(a.c_str()));
    argvPointers.push_back(nullptr);
    for (const auto& e : env) envPointers.push_back(const_cast<char*>(e.c_str()));
    envPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the opening of descriptor 1: standard error then shares its file offset, and the
    // two streams do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own process id, which lets stop() signal
    // the group as -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
    const int rc = ::posix_spawn(&pid_, executable.c_str(), &actions, &attributes, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw std::runtime_error("cannot start " + executable);
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::waitForExit(double seconds) {
    // The child is only looked at, not reaped, so that its id stays reserved (and its process
    // group addressable) until stop() reaps it.
    if (reaped_) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        // Zeroed because waitid with WNOHANG also succeeds when the child is still running; si_pid
        // then stays 0 and differs from pid_.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
        if (info.si_pid == pid_) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Asks the group to end with SIGTERM, waits up to five seconds, then forces it. Further calls do
// nothing, so a reaped id, which the system may reuse, is not signalled again.
void ChildProcess::stop() {
    if (pid_ <= 0 || reaped_) return;
    if (!waitForExit(0)) {
        ::kill(-pid_, SIGTERM);
        if (!waitForExit(5)) ::kill(-pid_, SIGKILL);
    }
    // Whatever the child left in its group (a session bus) goes with it, then the child is reaped.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
}

void FolderClient::put(const std::string& handheldPath, const std::string& contents) {
    fs::create_directories(local(handheldPath).parent_path());
    writeFile(local(handheldPath), contents);
}

// The request is counted before the failure check, so failed attempts count too. A size that
// cannot be read is reported as absent with size 0, not as an error.
RemoteFileStat FolderClient::stat(const std::string& path, std::stop_token) {
    ++statRequests;
    if (failing) throw ADBError::unreachable(serial());
    std::error_code error;
    const auto size = fs::file_size(local(path), error);
    return RemoteFileStat{!error, error ? 0 : static_cast<std::int64_t>(size), std::nullopt};
}

// A whole batch counts as one request. Sizes are always 0 here, and a path listed twice gives one
// entry.
std::map<std::string, RemoteFileStat> FolderClient::stats(const std::vector<std::string>& paths, std::stop_token) {
    ++statRequests;
    lastStatPaths = paths;
    if (failing) throw ADBError::unreachable(serial());
    std::map<std::string, RemoteFileStat> out;
    for (const auto& path : paths) out[path] = RemoteFileStat{fs::exists(local(path)), 0, std::nullopt};
    return out;
}

// Overwrites an existing local file, whose folder must exist. Any copy error is reported as
// pullFailed with the same text.
void FolderClient::pull(const std::string& remotePath, const std::string& localPath, std::stop_token) {
    ++pulls;
    if (failing) throw ADBError::unreachable(serial());
    std::error_code error;
    fs::copy_file(local(remotePath), localPath, fs::copy_options::overwrite_existing, error);
    if (error) throw ADBError::pullFailed(remotePath, "No such file or directory");
}

}  // namespace vantle::testsupport
