#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VantleLaunch/LaunchAdapting.hpp"

namespace vantle {

// The Android RetroArch front end: its package and activity, where its configuration lives, how a
// game starts with a given libretro core, whether it runs, and its network commands (plain-text
// UDP datagrams to its command port: quit, save and load states, reset, fast-forward, screenshot).
class RetroArchAdapter final : public LaunchAdapting {
public:
    // Sends one command text to a host as a datagram. Must be safe to call from any thread.
    using DatagramSender = std::function<void(const std::string& command, const std::string& host)>;
    // Delivers "QUIT" to a host. Must be safe to call from any thread.
    using QuitSender = std::function<void(const std::string& host)>;

    static constexpr std::string_view defaultPackageName = "com.retroarch.aarch64";
    static constexpr std::string_view activityClass = "com.retroarch.browser.retroactivity.RetroActivityFuture";
    static constexpr std::string_view activityToken = "RetroActivity";
    static constexpr int nciPort = 55355;
    static constexpr std::array<std::string_view, 2> defaultSaveRoots{"/storage/emulated/0/RetroArch/saves",
                                                                      "/sdcard/RetroArch/saves"};
    static constexpr std::array<std::string_view, 2> defaultStateRoots{"/storage/emulated/0/RetroArch/states",
                                                                       "/sdcard/RetroArch/states"};
    static constexpr std::array<std::string_view, 5> stateNames{"state.auto", "state", "state1", "state2", "state3"};

    // "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture".
    static std::string activityComponent(std::string_view packageName = defaultPackageName);

    // `sendNCIQuit` delivers "QUIT" to a host reached over the network; absent: sendNCIDatagram.
    explicit RetroArchAdapter(std::string packageName = std::string(defaultPackageName),
                              std::optional<std::string> selectedCoreFileName = std::nullopt,
                              QuitSender sendNCIQuit = {});

    const std::string& packageName() const override { return packageName_; }
    const std::string& processName() const { return packageName_; }
    const std::optional<std::string>& selectedCoreFileName() const { return selectedCoreFileName_; }

    std::optional<std::string> configPath() const override;
    std::optional<std::string> sessionConfigPath() const override;
    // The recipe's saved handheld command when it has one; otherwise RetroArch's activity with the
    // extras ROM, LIBRETRO (core folder and file) and CONFIGFILE (when the recipe has one).
    LaunchCommand command(const Game& game, const LaunchRecipe& recipe) const override;
    std::vector<std::string> gracefulExitKeyEvents() const override;
    bool supportsKeyboardEscapeExit() const override { return true; }
    // A readable activity dump answers whether any RetroArch activity is in it; an unreadable one
    // counts as running; a dump of unknown shape falls back to pidof.
    bool isRunning(ADBClientProtocol& client) const override;
    std::optional<bool> isRunningIn(const std::string& dump, bool processFound) const override;
    // "QUIT" twice through the handheld's shell (quitShellCommand); only when that shell command could not be run, once
    // through sendNCIQuit to `host`.
    void requestGracefulExit(ADBClientProtocol& client, const std::optional<std::string>& host) override;
    std::vector<std::pair<std::string, std::string>> managedConfigPatch() const override;

    // MARK: Network commands. None of them reports a failure.

    // One UDP datagram carrying exactly the command's bytes from this PC to host:port.
    static void sendNCIDatagram(const std::string& command, const std::string& host, int port = nciPort);
    // The handheld-side command: "print -nr -- '<command>' | timeout 2 nc -u 127.0.0.1 <port>". A
    // command of several lines ("\n" between them) goes as one datagram holding them all.
    static std::string shellCommand(std::string_view command, int port = nciPort);
    // The slot choice and the save or load of it, as one command of two lines: RetroArch takes every
    // line of a datagram, in one go, so the save or load can never reach it before its slot does, as
    // a second send could (two sends from the handheld's background are not ordered).
    static std::string stateCommand(int slot, bool save);
    // The shell command that sends one command and returns once its datagram is out (nc, which
    // would wait for a reply RetroArch never gives, is then ended), so that sends made one after
    // the other reach RetroArch in that order. It exits with 127 when the handheld has no nc.
    static std::string sendShellCommand(std::string_view command, int port = nciPort);
    // "QUIT" twice: the first out when the shell command returns, the second a second later from
    // the handheld's background (two presses, as a RetroArch that confirms its quit needs them).
    static std::string quitShellCommand(int port = nciPort);
    // Sends the command through the handheld's shell. Only when that shell command could not be run
    // (the handheld unreachable, nc missing) and a host is known does the datagram go from this PC
    // instead, so that RetroArch receives each command once. False when the command went nowhere: the
    // shell could not run it and no host is known.
    bool sendNCICommand(const std::string& command, ADBClientProtocol& client,
                        const std::optional<std::string>& host) const;
    void saveState(int slot, ADBClientProtocol& client, const std::optional<std::string>& host) const;
    void loadState(int slot, ADBClientProtocol& client, const std::optional<std::string>& host) const;
    void resetCore(ADBClientProtocol& client, const std::optional<std::string>& host) const;
    void toggleFastForward(ADBClientProtocol& client, const std::optional<std::string>& host) const;

    // Replaces the callback that delivers "QUIT" over the network.
    void setSendNCIQuit(QuitSender sender);
    // Replaces how sendNCICommand's fallback datagram is sent (default: sendNCIDatagram).
    void setDatagramSender(DatagramSender sender);

    // MARK: Save and state files (defined in RetroArchSaveLocations.cpp).

    struct ArchiveSplit {
        std::string archive;
        std::optional<std::string> member;
        bool operator==(const ArchiveSplit&) const = default;
    };
    static ArchiveSplit archiveSplit(std::string_view path);
    // A save or state folder written from RetroArch's home folder ("~/…") is unknown and adds no
    // candidates (its files are not in the default folders); the configuration reader reports it.
    std::vector<std::string> savePathCandidates(const Game& game, const RetroArchConfig* config) const override;
    // One Boolean per slot 0 … slotCount-1: does a state file of that slot exist on the handheld?
    // One status request; when it fails every slot reads as empty. Throws CancellationError when
    // `stop` is triggered.
    std::vector<bool> stateSlotsPresent(ADBClientProtocol& client, const Game& game, const RetroArchConfig* config,
                                        int slotCount, std::stop_token stop = {}) const;

private:
    // The `print` that writes the command for nc, in one piece.
    static std::string printCommand(std::string_view command);
    // One send inside a shell command: nc in the background, watched until its datagram is out.
    static std::string sendSnippet(std::string_view command, int port);

    std::string packageName_;
    std::optional<std::string> selectedCoreFileName_;
    QuitSender sendNCIQuit_;
    DatagramSender sendDatagram_;
};

}  // namespace vantle
