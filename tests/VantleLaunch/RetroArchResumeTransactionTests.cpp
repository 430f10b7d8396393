#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "RealRetroArch.hpp"
#include "TestSupport.hpp"
#include "VantleLaunch/RetroArchResumePlan.hpp"
#include "VantleLaunch/RetroArchResumeTransaction.hpp"

using namespace vantle;
using namespace vantle::testsupport;
namespace fs = std::filesystem;
using Failure = RetroArchResumeTransaction::Failure;

namespace {

std::optional<Failure::Case> outcome(const std::string& output) {
    try {
        RetroArchResumeTransaction::checkResult(output);
        return std::nullopt;
    } catch (const Failure& failure) {
        return failure.failureCase();
    }
}

// The script runs on this machine, where other tests (running at the same time) start processes
// under RetroArch's real package name; a name of this test process's own keeps pidof to our child.
const std::string package = "com.retroarch.t" + std::to_string(::getpid());

// A handheld folder holding RetroArch's configuration (as RetroArch itself wrote it) and the two
// texts of a resume plan pushed beside it, as the apply step prepares them.
struct Handheld {
    TempDir dir;
    fs::path folder;
    fs::path config, original, updated, candidate, backup;
    RetroArchResumePlan plan;

    explicit Handheld(const std::string& folderName = "files")
        : folder(dir / folderName),
          config(folder / "retroarch.cfg"),
          original(dir / "vantle-original.cfg"),
          updated(dir / "vantle-updated.cfg"),
          candidate(folder / "retroarch.cfg.vantle-new-1"),
          backup(folder / "retroarch.cfg.vantle-backup-1"),
          plan(retroArchWrittenConfig()) {
        fs::create_directories(folder);
        writeFile(config, plan.original);
        ::chmod(config.c_str(), 0640);
        writeFile(original, plan.original);
        writeFile(updated, plan.updated);
    }

    std::string script() const {
        return RetroArchResumeTransaction::script(package, config.string(), original.string(), updated.string(),
                                                  candidate.string(), backup.string());
    }

    std::string run() const {
        const auto result = runAndroidShell(script());
        EXPECT_TRUE(result);
        EXPECT_EQ(result->exitCode, 0);
        return result ? result->output : std::string();
    }
};

bool realPeersAvailable() { return retroArchInstalled() && androidShellAvailable(); }

}  // namespace

TEST(RetroArchResumeTransaction, ResultMarkers) {
    EXPECT_EQ(outcome("VANTLE_UPDATED\n\n"), std::nullopt);
    EXPECT_EQ(outcome("noise\r\nVANTLE_UPDATED\r\n"), std::nullopt);
    EXPECT_EQ(outcome("VANTLE_UPDATED \n"), Failure::Case::unknown);
    EXPECT_EQ(outcome(""), Failure::Case::unknown);
    EXPECT_EQ(outcome("VANTLE_CHANGED"), Failure::Case::changed);
    EXPECT_EQ(outcome("VANTLE_WRITE_FAILED\n"), Failure::Case::write);
    EXPECT_EQ(outcome("VANTLE_UNKNOWN"), Failure::Case::unknown);
    EXPECT_EQ(outcome("VANTLE_UPDATED\nsh: oops"), Failure::Case::unknown);
}

// Every failure's marker and user text, as the user is to read them (plain apostrophes, except the
// typographic one of "handheld’s").
TEST(RetroArchResumeTransaction, FailureMarkersAndTexts) {
    const struct {
        Failure::Case failureCase;
        const char* marker;
        const char* text;
    } rows[] = {
        {Failure::Case::running, "VANTLE_RUNNING", "Close RetroArch on the handheld before changing its save settings."},
        {Failure::Case::changed, "VANTLE_CHANGED",
         "These settings changed since they were checked. Check them again before applying changes."},
        {Failure::Case::invalid, "VANTLE_INVALID",
         "The configuration is no longer available as a regular file. Check the handheld again."},
        {Failure::Case::write, "VANTLE_WRITE_FAILED",
         "Couldn't write the settings. The original configuration was not replaced."},
        {Failure::Case::verify, "VANTLE_VERIFY_FAILED",
         "The update could not be verified. A backup was kept beside the configuration. Recheck before continuing."},
        {Failure::Case::unknown, "VANTLE_UNKNOWN",
         "Couldn't confirm the update. Recheck the handheld’s settings before trying again."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Failure::marker(row.failureCase), row.marker);
        EXPECT_STREQ(Failure(row.failureCase).what(), row.text) << row.marker;
    }
}

TEST(RetroArchResumeTransaction, ScriptQuotesEveryOperand) {
    const std::string script = RetroArchResumeTransaction::script("p", "/a/it's.cfg", "/o", "/u", "/c", "/b");
    EXPECT_EQ(script.substr(0, script.find('\n')), "if pidof 'p' >/dev/null; then echo VANTLE_RUNNING; exit 0; fi");
    EXPECT_NE(script.find("test -f '/a/it'\"'\"'s.cfg' && test ! -L '/a/it'\"'\"'s.cfg'"), std::string::npos);
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 11);
    EXPECT_EQ(script.substr(script.rfind('\n') + 1), "echo VANTLE_UPDATED");
}

// The script runs in Android's shell and userland (mksh, toybox) on the file RetroArch wrote.
TEST(RetroArchResumeTransaction, UpdatesTheFileRetroArchWrote) {
    if (!realPeersAvailable()) GTEST_SKIP() << "retroarch, mksh or toybox is not installed";
    // A folder name with a single quote checks the quoting end to end.
    Handheld handheld("Player's files");
    ASSERT_EQ(handheld.plan.changes.size(), 3u);
    const std::string output = handheld.run();
    EXPECT_EQ(outcome(output), std::nullopt) << output;
    EXPECT_EQ(readFile(handheld.config), handheld.plan.updated);
    EXPECT_EQ(readFile(handheld.backup), handheld.plan.original);
    EXPECT_FALSE(fs::exists(handheld.candidate));
    struct stat info{};
    ::stat(handheld.config.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the new file keeps the old one's mode";
}

TEST(RetroArchResumeTransaction, RefusesWhenTheFileChangedUnderneath) {
    if (!realPeersAvailable()) GTEST_SKIP() << "retroarch, mksh or toybox is not installed";
    Handheld handheld;
    const std::string edited = handheld.plan.original + "video_fullscreen = \"true\"\n";
    writeFile(handheld.config, edited);
    EXPECT_EQ(outcome(handheld.run()), Failure::Case::changed);
    EXPECT_EQ(readFile(handheld.config), edited);
    EXPECT_FALSE(fs::exists(handheld.backup));
    EXPECT_FALSE(fs::exists(handheld.candidate));
}

TEST(RetroArchResumeTransaction, RefusesASymbolicLink) {
    if (!realPeersAvailable()) GTEST_SKIP() << "retroarch, mksh or toybox is not installed";
    Handheld handheld;
    const fs::path real = handheld.folder / "real.cfg";
    fs::rename(handheld.config, real);
    fs::create_symlink(real, handheld.config);
    EXPECT_EQ(outcome(handheld.run()), Failure::Case::invalid);
    EXPECT_TRUE(fs::is_symlink(handheld.config));
    EXPECT_EQ(readFile(real), handheld.plan.original);
}

TEST(RetroArchResumeTransaction, RefusesWhileRetroArchRuns) {
    if (!realPeersAvailable()) GTEST_SKIP() << "retroarch, mksh or toybox is not installed";
    Handheld handheld;
    // A process that pidof finds under RetroArch's package name, as on the handheld; it lives
    // until the test ends, however slowly the run goes.
    ChildProcess running("/bin/sleep", {package, "3600"});
    EXPECT_EQ(outcome(handheld.run()), Failure::Case::running);
    EXPECT_EQ(readFile(handheld.config), handheld.plan.original);
    EXPECT_FALSE(fs::exists(handheld.backup));
}
