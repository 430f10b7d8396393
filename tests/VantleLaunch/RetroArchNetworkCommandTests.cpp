#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "RealRetroArch.hpp"
#include "ScriptedClient.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"

using namespace vantle;
using namespace vantle::testsupport;

namespace {

struct Datagram {
    std::string command;
    std::string host;
    bool operator==(const Datagram&) const = default;
};

// A RetroArch adapter whose datagrams from this PC are recorded instead of sent.
struct RecordingAdapter {
    std::vector<Datagram> datagrams;
    std::vector<std::string> quitHosts;
    RetroArchAdapter adapter{"com.retroarch.aarch64", std::nullopt,
                             [this](const std::string& host) { quitHosts.push_back(host); }};
    RecordingAdapter() {
        adapter.setDatagramSender(
            [this](const std::string& command, const std::string& host) { datagrams.push_back({command, host}); });
    }
};

// How the handheld's shell ends a network-command send.
enum class ShellOutcome {
    delivered,
    timedOutAfterSending,
    ncFailedAfterStarting,
    ncMissing,
    timeoutBroken,
    handheldGone,
    adbTimedOut,
};

std::string answer(ShellOutcome outcome, const std::string& command) {
    switch (outcome) {
    case ShellOutcome::delivered:
        return "";
    case ShellOutcome::timedOutAfterSending:
        throw ADBError::commandFailed(command, 124, "");
    case ShellOutcome::ncFailedAfterStarting:
        throw ADBError::commandFailed(command, 1, "nc: Connection refused");
    case ShellOutcome::timeoutBroken:
        throw ADBError::commandFailed(command, 125, "timeout: fork: Try again");
    case ShellOutcome::ncMissing:
        throw ADBError::commandFailed(command, 127, "/system/bin/sh: nc: inaccessible or not found");
    case ShellOutcome::handheldGone:
        throw ADBError::unreachable("scripted");
    case ShellOutcome::adbTimedOut:
        throw ADBError::timeout(command, 15);
    }
    return "";
}

}  // namespace

TEST(RetroArchNetworkCommands, EachCommandGoesOutOnce) {
    // The datagram from this PC is only the fallback for a shell path that could not run: sending
    // both would toggle fast-forward back off and take every screenshot twice.
    const std::pair<ShellOutcome, bool> cases[] = {
        {ShellOutcome::delivered, false},
        {ShellOutcome::timedOutAfterSending, false},
        {ShellOutcome::adbTimedOut, false},
        // nc ran and met no listener on the handheld: a datagram from this PC would meet none either.
        {ShellOutcome::ncFailedAfterStarting, false},
        {ShellOutcome::ncMissing, true},
        {ShellOutcome::timeoutBroken, true},
        {ShellOutcome::handheldGone, true},
    };
    for (const auto& [outcome, fallback] : cases) {
        SCOPED_TRACE(static_cast<int>(outcome));
        for (const std::optional<std::string>& host : {std::optional<std::string>(), std::optional<std::string>("192.168.1.20")}) {
            RecordingAdapter recording;
            ScriptedClient client([&, &outcome = outcome](const std::string& command) { return answer(outcome, command); });
            recording.adapter.toggleFastForward(client, host);
            EXPECT_EQ(client.commands, std::vector<std::string>{RetroArchAdapter::sendShellCommand("FAST_FORWARD")});
            if (fallback && host) {
                EXPECT_EQ(recording.datagrams, (std::vector<Datagram>{{"FAST_FORWARD", *host}}));
            } else {
                EXPECT_TRUE(recording.datagrams.empty());
            }
        }
    }
}

TEST(RetroArchNetworkCommands, StateSlotsAndOtherSequences) {
    RecordingAdapter recording;
    ScriptedClient client([](const std::string& command) { return answer(ShellOutcome::ncMissing, command); });
    recording.adapter.saveState(2, client, "h");
    recording.adapter.loadState(10, client, std::nullopt);
    recording.adapter.resetCore(client, std::nullopt);
    recording.adapter.sendNCICommand("SCREENSHOT", client, std::nullopt);
    const auto sent = [](const std::string& command) { return RetroArchAdapter::sendShellCommand(command); };
    // The slot and the save or load leave together, in one send: two could arrive the other way round.
    EXPECT_EQ(client.commands, (std::vector<std::string>{
                                   sent("SET_STATE_SLOT 2\nSAVE_STATE"),
                                   sent("SET_STATE_SLOT 10\nLOAD_STATE"),
                                   sent("RESET"),
                                   sent("SCREENSHOT"),
                               }));
    EXPECT_EQ(recording.datagrams, (std::vector<Datagram>{{"SET_STATE_SLOT 2\nSAVE_STATE", "h"}}));
}

TEST(RetroArchNetworkCommands, QuitIsOneShellCallAndFallsBackToTheQuitCallback) {
    const std::string quitTwice = RetroArchAdapter::quitShellCommand();
    const std::pair<ShellOutcome, std::vector<std::string>> cases[] = {
        {ShellOutcome::timedOutAfterSending, {}},
        {ShellOutcome::delivered, {}},
        // The first QUIT ended RetroArch, so the second nc found no listener.
        {ShellOutcome::ncFailedAfterStarting, {}},
        {ShellOutcome::handheldGone, {"10.0.0.5"}},
        {ShellOutcome::ncMissing, {"10.0.0.5"}},
        {ShellOutcome::timeoutBroken, {"10.0.0.5"}},
    };
    for (const auto& [outcome, quitHosts] : cases) {
        RecordingAdapter recording;
        ScriptedClient client([&, &outcome = outcome](const std::string& command) { return answer(outcome, command); });
        recording.adapter.requestGracefulExit(client, std::nullopt);
        recording.adapter.requestGracefulExit(client, "10.0.0.5");
        EXPECT_EQ(client.commands, (std::vector<std::string>{quitTwice, quitTwice}));
        EXPECT_EQ(recording.quitHosts, quitHosts);
        EXPECT_TRUE(recording.datagrams.empty());
    }
}

TEST(RetroArchNetworkCommands, ShellCommandText) {
    EXPECT_EQ(RetroArchAdapter::shellCommand("SAVE_STATE"), "print -nr -- 'SAVE_STATE' | timeout 2 nc -u 127.0.0.1 55355");
    EXPECT_EQ(RetroArchAdapter::shellCommand("SHOW_MSG it's", 4000),
              "print -nr -- 'SHOW_MSG it'\\''s' | timeout 2 nc -u 127.0.0.1 4000");
    // Several lines: one print, its "\n" the only escape it reads (a backslash of a line doubled).
    EXPECT_EQ(RetroArchAdapter::shellCommand("SET_STATE_SLOT 2\nSAVE_STATE"),
              "print -n -- 'SET_STATE_SLOT 2''\\n''SAVE_STATE' | timeout 2 nc -u 127.0.0.1 55355");
    EXPECT_EQ(RetroArchAdapter::shellCommand("SHOW_MSG a\\b\nSHOW_MSG it's", 4000),
              "print -n -- 'SHOW_MSG a\\\\b''\\n''SHOW_MSG it'\\''s' | timeout 2 nc -u 127.0.0.1 4000");
    // The send watches nc until its datagram is out (the command's whole bytes written), then ends
    // it: nc waits for an answer RetroArch never gives.
    const std::string send = RetroArchAdapter::sendShellCommand("SET_STATE_SLOT 2\nSAVE_STATE", 4000);
    EXPECT_TRUE(send.starts_with("command -v nc >/dev/null || exit 127; ")) << send;
    EXPECT_NE(send.find("print -n -- 'SET_STATE_SLOT 2''\\n''SAVE_STATE' | nc -u 127.0.0.1 4000 >/dev/null 2>&1 & p=$!"),
              std::string::npos)
        << send;
    EXPECT_NE(send.find("[ \"$w\" -ge 27 ] && break"), std::string::npos) << send;
    EXPECT_EQ(send.find("timeout"), std::string::npos) << send;
}

TEST(RetroArchNetworkCommands, DatagramCarriesExactlyTheCommandBytes) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);

    RetroArchAdapter::sendNCIDatagram("SET_STATE_SLOT 1", "127.0.0.1", port);
    // Unresolvable hosts end silently.
    RetroArchAdapter::sendNCIDatagram("QUIT", "no-such-host.invalid", port);
    RetroArchAdapter::sendNCIDatagram("QUIT", "127.0.0.1", port);

    std::vector<std::string> received;
    for (int i = 0; i < 2; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1) break;
        char buffer[256];
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        received.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(received, (std::vector<std::string>{"SET_STATE_SLOT 1", "QUIT"}));
}

// The exact command text sent to the handheld, run by Android's shell and toybox's nc, reaches
// RetroArch 1.14 running headless: it answers, and saves a state.
TEST(RealRetroArch, NetworkCommandsThroughTheHandheldShell) {
    if (!retroArchInstalled()) GTEST_SKIP() << "retroarch is not installed";
    if (nestopiaCorePath().empty()) GTEST_SKIP() << "the Nestopia core (libretro-nestopia) is not installed";
    if (!androidShellAvailable()) GTEST_SKIP() << "mksh or toybox is not installed";

    TempDir dir;
    const int port = freeUDPPort();
    const auto states = dir / "states";
    std::filesystem::create_directories(states);
    // RetroArch 1.14 has no SET_STATE_SLOT command (it came with later releases) and ignores it, so
    // the slot the sequence asks for is also the configured one.
    // RetroArch only saves states for a core it finds in its cores and core-information folders.
    const std::string coreFolder = std::filesystem::path(nestopiaCorePath()).parent_path().string();
    writeFile(dir / "retroarch.cfg", seedConfig(port) + "savestate_directory = \"" + states.string() +
                                         "\"\n"
                                         "libretro_directory = \"" + coreFolder + "\"\n"
                                         "libretro_info_path = \"/usr/share/libretro/info\"\n"
                                         "savestates_in_content_dir = \"false\"\n"
                                         "sort_savestates_enable = \"false\"\n"
                                         "sort_savestates_by_content_enable = \"false\"\n"
                                         "savestate_thumbnail_enable = \"false\"\n"
                                         "state_slot = \"1\"\n");
    const auto rom = dir / "Kid's \"Game\" $(x).nes";
    writeNESROM(rom);
    RetroArchProcess retroArch(dir / "retroarch.cfg", port, dir / "home", nestopiaCorePath(), rom);

    const auto send = [&](const std::string& command) {
        const auto result = runAndroidShell(RetroArchAdapter::shellCommand(command, port));
        if (!result) {
            ADD_FAILURE() << "the shell did not run";
            return std::string();
        }
        // nc prints RetroArch's reply; "timeout" ends it after 2 s (exit 124), as on the handheld.
        EXPECT_EQ(result->exitCode, 124) << command;
        return result->output;
    };

    // A reply that is late on a busy machine is asked for again; queries change nothing.
    const auto ask = [&](const std::string& command) {
        std::string reply;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (reply.empty() && std::chrono::steady_clock::now() < deadline) reply = send(command);
        return reply;
    };
    EXPECT_EQ(ask("VERSION"), "1.14.0\n");
    const std::string status = ask("GET_STATUS");
    EXPECT_TRUE(status.starts_with("GET_STATUS PLAYING ")) << status;
    EXPECT_NE(status.find("Kid's \"Game\" $(x)"), std::string::npos) << status;

    const auto stateFile = states / "Kid's \"Game\" $(x).state1";
    EXPECT_FALSE(std::filesystem::exists(stateFile));
    send("SET_STATE_SLOT 1");
    send("SAVE_STATE");
    // RetroArch saves on one of its next frames, however long those take to come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(stateFile) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(std::filesystem::exists(stateFile));
    EXPECT_FALSE(std::filesystem::exists(states / "Kid's \"Game\" $(x).state"));

    // One datagram of two lines, as the slot and its save are sent: RetroArch takes both, the slot
    // change before the save (a slot command 1.14 knows stands in for SET_STATE_SLOT).
    const auto nextSlot = states / "Kid's \"Game\" $(x).state2";
    EXPECT_FALSE(std::filesystem::exists(nextSlot));
    const auto state1 = std::filesystem::last_write_time(stateFile);
    send("STATE_SLOT_PLUS\nSAVE_STATE");
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(nextSlot) && std::chrono::steady_clock::now() < later) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(std::filesystem::exists(nextSlot));
    EXPECT_EQ(std::filesystem::last_write_time(stateFile), state1);  // the slot before is left as it was
    EXPECT_TRUE(retroArch.quit());
}
