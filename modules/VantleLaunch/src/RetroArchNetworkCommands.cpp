// RetroArch's network commands: plain-text datagrams to its command port, sent from the handheld's
// own shell, or from this PC when that shell cannot run them.

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"

namespace vantle {
namespace {

// Exit statuses that say the send never started: nc or timeout could not be found (127, also the
// shell's own check), executed (126), or "timeout" itself failed (125). Any other status comes from
// a send that ran.
bool pipelineNeverStarted(int exitCode) { return exitCode >= 125 && exitCode <= 127; }

// Runs a handheld-side send. True when the shell ran it (its datagram went out, or may have); false
// when it could not be run at all: the handheld unreachable, unauthorised or offline, or nc or
// timeout missing on it.
bool runOnHandheld(ADBClientProtocol& client, const std::string& command) {
    try {
        client.shell(command);
        return true;
    } catch (const ADBError& error) {
        switch (error.kind()) {
        case ADBError::Case::commandFailed:
            return !pipelineNeverStarted(error.exitCode());
        case ADBError::Case::timeout:
            return true;  // the pipeline started; it may well have delivered
        default:
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void RetroArchAdapter::sendNCIDatagram(const std::string& command, const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses) != 0 || !addresses) return;
    for (const addrinfo* address = addresses; address; address = address->ai_next) {
        const int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) continue;
        const auto sent = sendto(fd, command.data(), command.size(), MSG_NOSIGNAL, address->ai_addr, address->ai_addrlen);
        close(fd);
        if (sent == static_cast<ssize_t>(command.size())) break;
    }
    freeaddrinfo(addresses);
}

// The command goes to nc with the shell's own `print`, which writes it in one piece: toybox's printf
// writes one byte per call, and nc may then send the command as several datagrams ("S",
// "AVE_STATE"), none of which RetroArch understands. -r keeps backslashes as they are. Several
// lines are written by one `print` too, so that they leave in one datagram: there each line is
// quoted on its own (a quoted line break could not cross adb's command line) and joined by print's
// own "\n", every backslash of the lines doubled so that this is the only escape print sees.
std::string RetroArchAdapter::printCommand(std::string_view command) {
    if (command.find('\n') == std::string_view::npos) {
        return "print -nr -- " + shell::quoted(command, "network command");
    }
    std::string lines;
    std::size_t start = 0;
    while (true) {
        const auto end = command.find('\n', start);
        std::string line;
        for (const char c : command.substr(start, end == std::string_view::npos ? end : end - start)) {
            if (c == '\\') line += '\\';
            line += c;
        }
        lines += shell::quoted(line, "network command");
        if (end == std::string_view::npos) break;
        lines += "'\\n'";
        start = end + 1;
    }
    return "print -n -- " + lines;
}

std::string RetroArchAdapter::shellCommand(std::string_view command, int port) {
    return printCommand(command) + " | timeout 2 nc -u 127.0.0.1 " + std::to_string(port);
}

// RetroArch answers none of the commands sent this way, and toybox's nc stays after its input has
// ended, waiting for a reply (its -q takes whole seconds). So nc runs in the shell's background and
// the shell watches it: once nc's count of bytes written (/proc/<pid>/io, "wchar") holds the whole
// command, its one write to the socket has returned and the datagram is out; nc is then ended and
// the shell goes on. A kernel without that count leaves nc to end on its own 2 s bound, in the
// background, as a datagram can then not be seen leaving. A nc that never writes is ended after
// about 2 s.
std::string RetroArchAdapter::sendSnippet(std::string_view command, int port) {
    const std::string bytes = std::to_string(command.size());
    return printCommand(command) + " | nc -u 127.0.0.1 " + std::to_string(port) +
           " >/dev/null 2>&1 & p=$!; "
           "if [ -r /proc/$p/io ]; then n=0; "
           "while [ -r /proc/$p/io ] && [ $n -lt 200 ]; do w=0; "
           "while read -r k v; do [ \"$k\" = wchar: ] && w=$v; done </proc/$p/io; "
           "[ \"$w\" -ge " + bytes + " ] && break; n=$((n+1)); sleep 0.01; done; "
           "[ -d /proc/$p ] && kill $p; "
           "elif [ -d /proc/$p ]; then (exec </dev/null >/dev/null 2>&1; trap '' HUP; sleep 2; kill $p) & fi";
}

std::string RetroArchAdapter::sendShellCommand(std::string_view command, int port) {
    return "command -v nc >/dev/null || exit 127; exec </dev/null 2>/dev/null; trap '' HUP; " +
           sendSnippet(command, port) + "; true";
}

std::string RetroArchAdapter::quitShellCommand(int port) {
    // The first QUIT is out when the shell returns. The second follows in the background one
    // second later: RetroArch takes a network command for one frame, so two QUITs taken together
    // would be one press, and a RetroArch that asks to confirm its quit waits three seconds for
    // the second press.
    const std::string send = sendSnippet("QUIT", port);
    return "command -v nc >/dev/null || exit 127; exec </dev/null 2>/dev/null; trap '' HUP; " + send +
           "; (exec >/dev/null; sleep 1; " + send + ") & true";
}

std::string RetroArchAdapter::stateCommand(int slot, bool save) {
    return "SET_STATE_SLOT " + std::to_string(slot) + "\n" + (save ? "SAVE_STATE" : "LOAD_STATE");
}

bool RetroArchAdapter::sendNCICommand(const std::string& command, ADBClientProtocol& client,
                                      const std::optional<std::string>& host) const {
    bool ran = false;
    try {
        ran = runOnHandheld(client, sendShellCommand(command));
    } catch (const std::exception&) {
        ran = false;  // a command text the shell cannot carry
    }
    if (ran) return true;
    if (!host) return false;
    sendDatagram_(command, *host);
    return true;
}

void RetroArchAdapter::requestGracefulExit(ADBClientProtocol& client, const std::optional<std::string>& host) {
    // Twice: a RetroArch set to confirm quitting takes the second one as the confirmation.
    const bool ran = runOnHandheld(client, quitShellCommand());
    if (!ran && host) sendNCIQuit_(*host);
}

void RetroArchAdapter::saveState(int slot, ADBClientProtocol& client, const std::optional<std::string>& host) const {
    sendNCICommand(stateCommand(slot, true), client, host);
}

void RetroArchAdapter::loadState(int slot, ADBClientProtocol& client, const std::optional<std::string>& host) const {
    sendNCICommand(stateCommand(slot, false), client, host);
}

void RetroArchAdapter::resetCore(ADBClientProtocol& client, const std::optional<std::string>& host) const {
    sendNCICommand("RESET", client, host);
}

void RetroArchAdapter::toggleFastForward(ADBClientProtocol& client, const std::optional<std::string>& host) const {
    sendNCICommand("FAST_FORWARD", client, host);
}

}  // namespace vantle
