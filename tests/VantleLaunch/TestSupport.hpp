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
class FolderClient final : public ADBClientProtocol {
public:
    explicit FolderClient(std::filesystem::path root) : root_(std::move(root)) {}

    bool failing = false;
    int statRequests = 0;
    int pulls = 0;
    std::vector<std::string> lastStatPaths;

    std::filesystem::path local(const std::string& handheldPath) const { return root_ / handheldPath.substr(1); }
    void put(const std::string& handheldPath, const std::string& contents);

    const std::string& serial() const override { return serial_; }
    RemoteFileStat stat(const std::string& path, std::stop_token = {}) override;
    std::map<std::string, RemoteFileStat> stats(const std::vector<std::string>& paths, std::stop_token = {}) override;
    void pull(const std::string& remotePath, const std::string& localPath, std::stop_token = {}) override;

    std::string shell(const std::string&, std::stop_token = {}) override { unused(); }
    std::vector<RemoteFile> listFiles(const std::string&, std::stop_token = {}) override { unused(); }
    std::vector<std::string> installedPackages(std::stop_token = {}) override { unused(); }
    void startActivity(const std::string&, const std::map<std::string, std::string>&, std::optional<int>, bool,
                       const std::optional<std::string>&, const std::optional<std::string>&,
                       const std::optional<std::string>&, std::stop_token = {}) override {
        unused();
    }
    void sendKey(const std::string&, std::optional<int>, std::stop_token = {}) override { unused(); }
    void focusDisplay(int, std::stop_token = {}) override { unused(); }
    int forward(int, const std::string&, std::stop_token = {}) override { unused(); }
    void removeForward(int, std::stop_token = {}) override {}
    void push(const std::string&, const std::string&, std::stop_token = {}) override { unused(); }
    std::optional<std::int64_t> pidof(const std::string&, std::stop_token = {}) override { unused(); }
    bool isReachable(std::stop_token = {}) override { return !failing; }

private:
    [[noreturn]] static void unused() { throw std::logic_error("not used by these tests"); }
    std::filesystem::path root_;
    std::string serial_ = "folder-double";
};

}  // namespace vantle::testsupport
