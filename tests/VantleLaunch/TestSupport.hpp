#pragma once

// Helpers shared by the launch tests: fixtures, temporary folders, and running real programs
// (Android's shell and userland as Debian packages them, RetroArch headless).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantle::testsupport {

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& contents);
std::string realFixture(const std::string& relative);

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

}  // namespace vantle::testsupport
