#pragma once

// Debian's RetroArch 1.14 run headless (null drivers, its own configuration folder, a private
// session bus), as the peer whose files and network replies the launch code must read.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "TestSupport.hpp"

namespace vantle::testsupport {

bool retroArchInstalled();
std::string nestopiaCorePath();  // empty when the core is not installed

// Writes a minimal NES ROM (iNES header, 16 KiB program, 8 KiB character memory).
void writeNESROM(const std::filesystem::path& path);

class RetroArchProcess {
public:
    // Starts RetroArch on `configPath` (which must ask for network commands on `port`), with
    // content when `core` and `rom` are given; HOME is `home`. Waits until it answers network
    // commands; throws when it does not within a minute.
    RetroArchProcess(const std::filesystem::path& configPath, int port, const std::filesystem::path& home,
                     const std::optional<std::string>& core = std::nullopt,
                     const std::optional<std::filesystem::path>& rom = std::nullopt);
    ~RetroArchProcess();

    // Sends one network command; the reply when one arrives within a second.
    std::optional<std::string> command(const std::string& text) const;
    // Sends a query (a command that changes nothing) until a reply comes, asking again when one
    // is late on a busy machine; nothing only when RetroArch has not answered within a minute.
    std::optional<std::string> ask(const std::string& query) const;
    // Asks RetroArch to quit (SIGTERM) and waits for it to end; it writes its configuration on the
    // way out. True when it ended by itself.
    bool quit();
    int port() const { return port_; }

private:
    int port_;
    std::unique_ptr<ChildProcess> process_;
};

// A free UDP port on the loopback address.
int freeUDPPort();

// The seed configuration: null drivers, no audio, network commands on `port`, a single QUIT
// quits, the configuration is saved on exit.
std::string seedConfig(int port);

// A retroarch.cfg exactly as RetroArch 1.14 writes it on its own, made once per test run (empty
// when RetroArch is not installed). Its saving settings: both flags "false", interval "0".
const std::string& retroArchWrittenConfig();
// A RetroArch configuration with its folders where RetroArch on a handheld keeps them: the desktop
// build writes and ships them in its home folder ("~/.config/retroarch/saves"), which on a handheld
// lies somewhere unknown; the Android build writes absolute paths under shared storage
// ("/storage/emulated/0/RetroArch/saves"). Other folders in the home folder become "default".
// Network commands are off, on the default port, as a handheld's RetroArch has them by default.
std::string withHandheldFolders(const std::string& text);

}  // namespace vantle::testsupport
