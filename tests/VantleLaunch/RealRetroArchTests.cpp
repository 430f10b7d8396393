#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <optional>
#include <string>

#include "RealRetroArch.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include "VantleLaunch/GameAdoptionDetector.hpp"
#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleLaunch/RetroArchResumePlan.hpp"
#include "VantleLaunch/RetroArchStatusReport.hpp"

using namespace vantle;
using namespace vantle::testsupport;
using Kind = RetroArchStatusReport::Kind;
namespace fs = std::filesystem;

// RetroArch 1.14's own replies to the status query, without and with content.
TEST(RealRetroArch, StatusReplies) {
    if (!retroArchInstalled()) GTEST_SKIP() << "retroarch is not installed";
    TempDir dir;
    const int port = freeUDPPort();
    writeFile(dir / "retroarch.cfg", seedConfig(port));
    {
        RetroArchProcess retroArch(dir / "retroarch.cfg", port, dir / "home");
        const auto reply = retroArch.ask("GET_STATUS");
        ASSERT_TRUE(reply);
        EXPECT_EQ(RetroArchStatusReport::parse(reply), RetroArchStatusReport::of(Kind::contentless)) << *reply;
        retroArch.quit();
    }
    if (nestopiaCorePath().empty()) GTEST_SKIP() << "the Nestopia core is not installed";
    // RetroArch names the content without its extension: the dots inside the name stay.
    const auto rom = dir / "Super Mario Bros. 3 (USA).nes";
    writeNESROM(rom);
    RetroArchProcess retroArch(dir / "retroarch.cfg", port, dir / "home", nestopiaCorePath(), rom);
    auto reply = retroArch.ask("GET_STATUS");
    ASSERT_TRUE(reply);
    auto report = RetroArchStatusReport::parse(reply);
    EXPECT_EQ(report.kind, Kind::playing) << *reply;
    EXPECT_EQ(report.contentName, "Super Mario Bros. 3 (USA)");
    EXPECT_EQ(report.systemID, "Nestopia");
    EXPECT_TRUE(report.crc32.has_value());
    retroArch.command("PAUSE_TOGGLE");
    // The pause takes effect on one of RetroArch's next frames, however long those take to come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (report.kind != Kind::paused && std::chrono::steady_clock::now() < deadline) {
        report = RetroArchStatusReport::parse(retroArch.ask("GET_STATUS"));
    }
    EXPECT_EQ(report.kind, Kind::paused);
    EXPECT_EQ(report.contentName, "Super Mario Bros. 3 (USA)");
    retroArch.quit();
}

// The resume plan's rewrite of the file RetroArch wrote loads back in RetroArch with the three
// values intact: RetroArch reads it and writes it out again on exit.
TEST(RealRetroArch, ResumePlanRewriteLoadsBack) {
    if (!retroArchInstalled()) GTEST_SKIP() << "retroarch is not installed";
    const std::string& written = retroArchWrittenConfig();
    const RetroArchConfig before(written);
    EXPECT_EQ(before.value("savestate_auto_save"), "false");
    EXPECT_EQ(before.value("autosave_interval"), "0");
    EXPECT_GT(before.lines().size(), 1000u);

    const RetroArchResumePlan plan(written);
    ASSERT_EQ(plan.changes.size(), 3u);
    // Rewritten in place: no line was added, only three changed.
    const RetroArchConfig rewritten(plan.updated);
    ASSERT_EQ(rewritten.lines().size(), before.lines().size());
    int changedLines = 0;
    for (std::size_t i = 0; i < before.lines().size(); ++i) changedLines += before.lines()[i] != rewritten.lines()[i];
    EXPECT_EQ(changedLines, 3);

    TempDir dir;
    const int port = freeUDPPort();
    RetroArchConfig config(plan.updated);
    config.set("network_cmd_port", std::to_string(port));
    writeFile(dir / "retroarch.cfg", config.text());
    RetroArchProcess retroArch(dir / "retroarch.cfg", port, dir / "home");
    ASSERT_TRUE(retroArch.quit());
    const RetroArchConfig reloaded(readFile(dir / "retroarch.cfg"));
    EXPECT_EQ(reloaded.value("savestate_auto_save"), "true");
    EXPECT_EQ(reloaded.value("savestate_auto_load"), "true");
    EXPECT_EQ(reloaded.value("autosave_interval"), "10");
    EXPECT_EQ(reloaded.savingSummary(), "Save on exit: On\nResume on launch: On\nIn-game saves: Every 10 seconds");
}

// The detector's status query as Android's shell and userland (mksh, toybox) run it: the reply is
// printed and the command succeeds, although toybox's nc only ends when `timeout` stops it.
TEST(RealRetroArch, StatusQueryThroughTheAndroidShell) {
    if (!retroArchInstalled() || !androidShellAvailable()) GTEST_SKIP() << "retroarch, mksh or toybox is not installed";
    TempDir dir;
    const int port = freeUDPPort();
    writeFile(dir / "retroarch.cfg", seedConfig(port));
    RetroArchProcess retroArch(dir / "retroarch.cfg", port, dir / "home");
    // The query gives RetroArch a second to answer; a reply late on a busy machine is asked for again.
    std::optional<ShellResult> result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        result = runAndroidShell(GameAdoptionDetector::getStatusShellCommand(port));
    } while (result && result->output.empty() && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_EQ(RetroArchStatusReport::parse(result->output), RetroArchStatusReport::of(Kind::contentless)) << result->output;
    retroArch.quit();
}

// Android's nc, toybox's as busybox's, stays after RetroArch's reply until something ends it. Here
// nothing does (`timeout` runs it without a bound): the query still returns with the reply, nc left
// behind holding none of the shell's streams.
TEST(RealRetroArch, StatusQueryReturnsWithTheReplyWhileNcStays) {
    if (!retroArchInstalled() || !androidShellAvailable()) GTEST_SKIP() << "retroarch, mksh or toybox is not installed";
    TempDir dir;
    const int port = freeUDPPort();
    writeFile(dir / "retroarch.cfg", seedConfig(port));
    RetroArchProcess retroArch(dir / "retroarch.cfg", port, dir / "home");
    fs::create_directories(dir / "bin");
    const fs::path pidFile = dir / "nc.pid";
    // toybox's own timeout would run its nc without looking at PATH: this one is found first.
    writeFile(dir / "bin" / "timeout", "#!/bin/mksh\nshift\necho $$ >" + pidFile.string() + "\nexec \"$@\"\n");
    ::chmod((dir / "bin" / "timeout").c_str(), 0755);
    const std::string script = "PATH=" + (dir / "bin").string() + ":$PATH\n" + GameAdoptionDetector::getStatusShellCommand(port);
    const auto ncPid = [&]() -> pid_t {
        const std::string text = fs::exists(pidFile) ? readFile(pidFile) : std::string();
        return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
    };
    std::optional<ShellResult> result;
    bool ncStayed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        fs::remove(pidFile);
        auto run = std::async(std::launch::async, [&] { return runAndroidShell(script); });
        // The limit only ends a query that waits for nc: nc is then ended here, and the query with it.
        const bool returned = run.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        const pid_t nc = ncPid();
        ncStayed = nc > 0 && ::kill(nc, 0) == 0;
        if (nc > 0) ::kill(nc, SIGKILL);
        result = run.get();
        ASSERT_TRUE(returned) << "the query waited for nc to end";
    } while (result && result->output.empty() && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_EQ(RetroArchStatusReport::parse(result->output), RetroArchStatusReport::of(Kind::contentless)) << result->output;
    EXPECT_TRUE(ncStayed) << "nc had already ended when the query returned";
    retroArch.quit();
}
