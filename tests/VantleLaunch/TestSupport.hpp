#pragma once

// Helpers shared by the launch tests: fixtures, temporary folders, and running real programs
// (Android's shell and userland as Debian packages them, RetroArch headless).

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "UnusedClient.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleModels/Records.hpp"

namespace vantle::testsupport {

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& contents);
std::string realFixture(const std::string& relative);

// A scanned library row.
Game libraryGame(int64_t id, const std::string& romPath, GameSystem system = GameSystem::nes);

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct ShellResult {
    std::string output;  // standard output
    int exitCode = -1;
};

// Runs a script in Android's shell as Debian packages it: mksh, with a PATH holding only
// toybox's applets and an otherwise empty environment. Nothing when mksh or toybox is missing.
std::optional<ShellResult> runAndroidShell(const std::string& script);
bool androidShellAvailable();
// Runs a script as runAndroidShell does, with standard output a packet socket, and returns what
// it wrote one write(2) call at a time: how a reader such as nc, already waiting on a pipe, may
// receive it. Nothing when mksh or toybox is missing.
std::optional<std::vector<std::string>> androidShellWrites(const std::string& script);

// A child process started with posix_spawn in its own process group; stopped (SIGTERM, then
// SIGKILL to its group) when the object goes away.
class ChildProcess {
public:
    ChildProcess(const std::string& executable, const std::vector<std::string>& argv,
                 const std::vector<std::string>& extraEnvironment = {}, const std::string& outputFile = "/dev/null");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    int pid() const { return pid_; }
    // Waits up to `seconds` for the child to end by itself; true when it did.
    bool waitForExit(double seconds);
    void stop();

private:
    int pid_ = -1;
    bool reaped_ = false;
};

// A handheld whose storage is a local folder: handheld path P is `root`/P. Answers file status
// and copies; everything else is outside these tests. Counts requests; can be made to fail.
class FolderClient final : public UnusedClient {
public:
    explicit FolderClient(std::filesystem::path root) : UnusedClient("folder-double"), root_(std::move(root)) {}

    bool failing = false;
    int statRequests = 0;
    int pulls = 0;
    std::vector<std::string> lastStatPaths;

    std::filesystem::path local(const std::string& handheldPath) const { return root_ / handheldPath.substr(1); }
    void put(const std::string& handheldPath, const std::string& contents);

    RemoteFileStat stat(const std::string& path, std::stop_token = {}) override;
    std::map<std::string, RemoteFileStat> stats(const std::vector<std::string>& paths, std::stop_token = {}) override;
    void pull(const std::string& remotePath, const std::string& localPath, std::stop_token = {}) override;

    void removeForward(int, std::stop_token = {}) override {}
    bool isReachable(std::stop_token = {}) override { return !failing; }

private:
    std::filesystem::path root_;
};

}  // namespace vantle::testsupport
