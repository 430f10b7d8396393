/*
 * Runs a real desktop RetroArch for the tests and talks to it over loopback UDP. A caller picks a
 * port, writes a seed configuration naming that port, and constructs the process, which returns
 * once a status query is answered. Commands then go through one-shot sockets, and quitting sends a
 * signal to RetroArch itself, found through /proc below its session bus wrapper. The remaining
 * code uses this cycle once to obtain a configuration RetroArch wrote, and turns such a file into
 * a handheld's.
 */
#include "RealRetroArch.hpp"

#include "VantleLaunch/RetroArchConfig.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <sstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vantle::testsupport {

namespace fs = std::filesystem;

// Both programs are needed, since the process is started through the session bus wrapper.
bool retroArchInstalled() { return fs::exists("/usr/bin/retroarch") && fs::exists("/usr/bin/dbus-run-session"); }

std::string nestopiaCorePath() {
    const fs::path core = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";
    return fs::exists(core) ? core.string() : std::string();
}

void writeNESROM(const fs::path& path) {
    // The header is 4 + 2 + 10 = 16 bytes; the two ones count a 16 KiB program bank and an 8 KiB
    // character bank, so they must match the sizes appended below.
    std::string rom = std::string("NES\x1a", 4) + std::string("\x01\x01", 2) + std::string(10, '\0');
    std::string program(16384, '\0');
    // Reset and interrupt vectors all point at $C000, where the program loops on itself.
    program[0] = '\x4C';  // JMP $C000
    program[1] = '\x00';
    program[2] = '\xC0';
    // The three vectors fill the last six bytes, offsets 16378 to 16383, which the CPU sees at
    // $FFFA to $FFFF. Addresses are stored low byte first, so 00 C0 means $C000, where the bank's
    // offset 0 appears.
    for (int i = 0; i < 6; i += 2) {
        program[16384 - 6 + i] = '\x00';
        program[16384 - 5 + i] = '\xC0';
    }
    rom += program + std::string(8192, '\0');
    writeFile(path, rom);
}

int freeUDPPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then tells which port it was. Closing the socket
    // releases the port, so nothing reserves it until RetroArch binds it.
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string seedConfig(int port) {
    // Saving on exit is what makes the file readable after quit() hold RetroArch's full
    // configuration instead of just these lines.
    return "video_driver = \"null\"\n"
           "audio_driver = \"null\"\n"
           "audio_enable = \"false\"\n"
           "input_driver = \"null\"\n"
           "input_joypad_driver = \"null\"\n"
           "menu_driver = \"null\"\n"
           "midi_driver = \"null\"\n"
           "gamemode_enable = \"false\"\n"
           "network_cmd_enable = \"true\"\n"
           "network_cmd_port = \"" + std::to_string(port) + "\"\n"
           "quit_press_twice = \"false\"\n"
           "config_save_on_exit = \"true\"\n"
           "savestate_auto_save = \"false\"\n"
           "savestate_auto_load = \"false\"\n"
           "autosave_interval = \"0\"\n";
}

RetroArchProcess::RetroArchProcess(const fs::path& configPath, int port, const fs::path& home,
                                   const std::optional<std::string>& core, const std::optional<fs::path>& rom)
    : port_(port) {
    std::vector<std::string> argv = {"dbus-run-session", "--", "retroarch", "--config=" + configPath.string()};
    // Content needs both values; with only one of them RetroArch starts without content.
    if (core && rom) {
        argv.push_back("-L");
        argv.push_back(*core);
        argv.push_back(rom->string());
    }
    // The folder must exist first, because the log file goes into it.
    fs::create_directories(home);
    process_ = std::make_unique<ChildProcess>(
        "/usr/bin/dbus-run-session", argv,
        std::vector<std::string>{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                 "DISPLAY=", "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=dummy"},
        (home / "retroarch.log").string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (command("GET_STATUS")) return;
        // If the process has already ended, no answer can come, so this fails at once instead of
        // using up the minute.
        if (process_->waitForExit(0)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("RetroArch did not answer network commands; see " + (home / "retroarch.log").string());
}

RetroArchProcess::~RetroArchProcess() = default;

std::optional<std::string> RetroArchProcess::command(const std::string& text) const {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    std::optional<std::string> reply;
    if (::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address) >= 0) {
        pollfd p{fd, POLLIN, 0};
        // The socket is not connected, so a port nobody listens on yet shows up as a full second
        // of silence, not as an error.
        if (::poll(&p, 1, 1000) == 1) {
            char buffer[4096];
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            // An empty datagram still counts as a reply: an empty string, not nullopt.
            if (n >= 0) reply = std::string(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

std::optional<std::string> RetroArchProcess::ask(const std::string& query) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // No pause is needed, as command() itself waits up to a second for a reply. The query may
        // be sent several times, so a toggle must not go through here: a second one would undo the
        // first.
        if (auto reply = command(query)) return reply;
    }
    return std::nullopt;
}

namespace {

// The id of the "retroarch" process that the session bus wrapper started.
std::optional<int> retroArchChild(int wrapper) {
    // With an error code, a wrapper that is already gone gives an empty listing instead of an
    // exception.
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(wrapper) + "/task", error)) {
        std::istringstream children(readFile(task.path() / "children"));
        int child = 0;
        while (children >> child) {
            std::string comm;
            try {
                comm = readFile("/proc/" + std::to_string(child) + "/comm");
            } catch (const std::exception&) {
                // A child can end between being listed and being read; the search goes on with the
                // next one.
                continue;
            }
            // The wrapper also has a bus daemon as a child, and a fresh fork keeps the wrapper's
            // name until it executes RetroArch, so the name is checked. A prefix suffices, which
            // also allows for the newline that ends comm.
            if (comm.rfind("retroarch", 0) == 0) return child;
        }
    }
    return std::nullopt;
}

}  // namespace

bool RetroArchProcess::quit() {
    // RetroArch 1.14 run without a menu ignores the QUIT network command; SIGTERM makes it quit
    // the same orderly way (content closed, configuration written), and the wrapper follows it.
    // The session bus wrapper may not have started RetroArch yet (another RetroArch can answer on a
    // port just handed to this one), so its child is waited for: it takes exactly one SIGTERM, since
    // a second makes it exit(1) without writing its configuration (frontend_unix_sighandler).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<int> child = retroArchChild(process_->pid());
    // The tenth of a second in waitForExit is also the pause between searches.
    while (!child && std::chrono::steady_clock::now() < deadline && !process_->waitForExit(0.1))
        child = retroArchChild(process_->pid());
    if (child) ::kill(*child, SIGTERM);
    // Reached without a signal too, when no child was found; a wrapper that ended on its own then
    // still counts as success.
    if (process_->waitForExit(60)) {
        process_->stop();
        return true;
    }
    process_->stop();
    return false;
}

const std::string& retroArchWrittenConfig() {
    static std::once_flag once;
    static std::string text;
    // If the callable throws, the flag stays unset and the next caller tries again. Without
    // RetroArch it returns normally, and the text stays empty for the whole run.
    std::call_once(once, [] {
        if (!retroArchInstalled()) return;
        TempDir dir;
        const int port = freeUDPPort();
        writeFile(dir / "retroarch.cfg", seedConfig(port));
        RetroArchProcess retroArch(dir / "retroarch.cfg", port, dir / "home");
        if (!retroArch.quit()) throw std::runtime_error("RetroArch did not quit");
        // Read only after quit(), since the file holds just the seed until RetroArch exits, and
        // before the temporary folder goes.
        text = readFile(dir / "retroarch.cfg");
    });
    return text;
}

std::string withHandheldFolders(const std::string& text) {
    const RetroArchConfig written(text);
    // Changes go into a copy, so the loop walks lines that stay put.
    RetroArchConfig config = written;
    const std::string desktopFolder = "~/.config/retroarch/";
    for (const auto& line : written.lines()) {
        const auto entry = RetroArchConfig::parse(line);
        if (!entry || !RetroArchConfig::isHomeRelative(entry->second)) continue;
        // The prefix includes its final slash, so "~/.config/retroarch/saves" leaves "saves" to
        // append to the shared storage folder.
        config.set(entry->first, entry->second.starts_with(desktopFolder)
                                     ? "/storage/emulated/0/RetroArch/" + entry->second.substr(desktopFolder.size())
                                     : std::string("default"));
    }
    // Network commands as RetroArch on a handheld has them until its user turns them on: off, on
    // the default port (the desktop RetroArch that wrote the file had them on for its own control).
    config.set("network_cmd_enable", "false");
    config.set("network_cmd_port", "55355");
    return config.text();
}

}  // namespace vantle::testsupport
