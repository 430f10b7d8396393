/*
 * Runs SessionCoordinator's automatic resume setup against a simulated handheld that holds a
 * configuration written by RetroArch. The fixture puts the files in place and turns the
 * coordinator's callbacks into return values, so a test reads as assess, then apply. An assessment
 * row can carry an option whose plan holds the text that was read and the text to write. Apply
 * takes that option back, and the test then compares the handheld's files with the plan. A second
 * apply of the same option must be refused, because the file no longer matches.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <regex>

#include "EventLoopWait.hpp"
#include "RealRetroArch.hpp"
#include "SessionTestSupport.hpp"
#include "VantleController/ResumeAssessor.hpp"
#include "VantleController/SessionCoordinator.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using sessiontest::retroArchPackage;
using sessiontest::SimulatedHandheld;

constexpr const char* configPath = "/sdcard/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
// On Android /sdcard leads to /storage/emulated/0, so this is configPath again. Results are
// expected in the /sdcard spelling.
constexpr const char* sameFileOtherSpelling = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
constexpr const char* overrideFolder = "/storage/emulated/0/RetroArch/config";
constexpr const char* gameOverride = "/storage/emulated/0/RetroArch/config/Nestopia/Demo (USA).cfg";

bool waitLongFor(const std::function<bool()>& done) { return controllertest::waitFor(done, 120000); }

LaunchRecipe recipe(std::string name, std::string package, std::optional<std::string> config) {
    LaunchRecipe r;
    r.name = std::move(name);
    r.packageName = std::move(package);
    r.system = GameSystem::nes;
    r.configPath = std::move(config);
    return r;
}

// The configuration RetroArch 1.14 writes itself, with its override folder on the handheld, and one
// game override that turns loading the state off again.
class AutomaticResume : public SimulatedHandheld {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it has to be checked
        // here before going on.
        if (HasFatalFailure()) return;
        if (testsupport::retroArchWrittenConfig().empty()) GTEST_SKIP() << "RetroArch is not installed";
        // As RetroArch writes it on a handheld: its folders on the handheld's storage.
        written_ = testsupport::withHandheldFolders(testsupport::retroArchWrittenConfig());
        // The pattern stops at the closing quote, so only this setting's value changes. It must
        // name the folder that holds gameOverride, or the summary could not list that exception.
        written_ = std::regex_replace(written_, std::regex("rgui_config_directory = \"[^\"]*\""),
                                      std::string("rgui_config_directory = \"") + overrideFolder + "\"");
        installRetroArch();
        control({"install", sessiontest::simDevice, "org.ppsspp.ppsspp", "--activity", ".PpssppActivity"});
        put(configPath, written_);
        put(gameOverride, "savestate_auto_load = \"false\"\n");
        dataEnv_ = data_.path() / "Vantle";
        ::setenv("VANTLE_DATA_DIR", dataEnv_.c_str(), 1);
        ::setenv("VANTLE_ADB_PATH", adbPath_.c_str(), 1);
        coordinator_ = std::make_unique<SessionCoordinator>(std::make_shared<InMemoryPreferences>());
        // Three recipes, but two rows are expected: the first names configPath in its other
        // spelling, PPSSPP has no configuration path, and the relative path adds no row of its
        // own.
        coordinator_->setRecipes({recipe("RetroArch NES", retroArchPackage, std::string(sameFileOtherSpelling)),
                                  recipe("PPSSPP", "org.ppsspp.ppsspp", std::nullopt),
                                  recipe("RetroArch NES (relative)", retroArchPackage, std::string("retroarch.cfg"))});
    }

    void TearDown() override {
        // The coordinator goes first, while its environment variables are still set. After a
        // skipped SetUp the pointer is null and the reset does nothing.
        coordinator_.reset();
        ::unsetenv("VANTLE_DATA_DIR");
        ::unsetenv("VANTLE_ADB_PATH");
    }

    // Returns an empty list when no rows arrive or the wait runs out, so callers check the size
    // before indexing. The checks inside are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    std::vector<ResumeAssessment> assess() {
        std::optional<std::vector<ResumeAssessment>> rows;
        std::optional<std::string> failure;
        bool done = false;
        coordinator_->automaticResumeAssessments(device_, [&](const auto& r, const auto& f) {
            rows = r;
            failure = f;
            done = true;
        });
        EXPECT_TRUE(waitLongFor([&] { return done; }));
        EXPECT_EQ(failure, std::nullopt);
        return rows.value_or(std::vector<ResumeAssessment>{});
    }

    // Returns the backup path and the failure text. A failure is not checked here, since a refusal
    // is a result one caller wants; a wait that runs out gives two empty values.
    std::pair<std::optional<std::string>, std::optional<std::string>> apply(const ResumeSetup& setup) {
        std::pair<std::optional<std::string>, std::optional<std::string>> out;
        bool done = false;
        coordinator_->applyAutomaticResume(setup, device_, [&](const auto& backup, const auto& failure) {
            out = {backup, failure};
            done = true;
        });
        EXPECT_TRUE(waitLongFor([&] { return done; }));
        return out;
    }

    std::string written_;
    testsupport::TempDir data_;
    fs::path dataEnv_;
    Device device_{.id = 1, .serial = sessiontest::simSerial};
    std::unique_ptr<SessionCoordinator> coordinator_;
};

TEST_F(AutomaticResume, TheSameFileUnderTwoSpellingsIsOneRow) {
    // Recipes a and b fold into one entry, and c belongs to another package. The path in d only
    // begins like /storage/emulated/0: its folder is 0x, so it must stay as written.
    const auto candidates = ResumeAssessor::configurationCandidates(
        retroArchPackage, {recipe("a", retroArchPackage, std::string(sameFileOtherSpelling)),
                           recipe("b", retroArchPackage, std::string(configPath)),
                           recipe("c", "com.retroarch", std::string("/sdcard/other.cfg")),
                           recipe("d", retroArchPackage, std::string("/storage/emulated/0x/retroarch.cfg"))});
    EXPECT_EQ(candidates, (std::vector<std::string>{configPath, "/storage/emulated/0x/retroarch.cfg"}));
}

TEST_F(AutomaticResume, RowsSummaryAndTheGuardedRewriteOnTheHandheld) {
    const auto rows = assess();
    ASSERT_EQ(rows.size(), 2u);
    // The id is the package followed directly by the path, in the /sdcard spelling although the
    // recipe used the other one.
    EXPECT_EQ(rows[0].id, std::string(retroArchPackage) + configPath);
    EXPECT_EQ(rows[0].name, "RetroArch 64-bit");
    EXPECT_EQ(rows[0].status, "Setup available");
    EXPECT_EQ(rows[0].detail, "Enable saving on exit and automatic resume for this configuration.");
    ASSERT_TRUE(rows[0].option.has_value());
    // The plan keeps the file's exact text, which is what a later apply can be compared against.
    EXPECT_EQ(rows[0].option->plan.original, written_);
    EXPECT_FALSE(rows[0].option->plan.changes.empty());
    EXPECT_EQ(rows[1], (ResumeAssessment{"org.ppsspp.ppsspp", "PPSSPP", "Not checked",
                                         "Automatic save setup for this emulator isn't supported yet. Its existing "
                                         "settings stay in place.",
                                         std::nullopt}));

    std::optional<std::string> summary;
    coordinator_->retroArchSavingSummary(device_, [&](const std::string& text) { summary = text; });
    ASSERT_TRUE(waitLongFor([&] { return summary.has_value(); }));
    const std::string head = std::string(retroArchPackage) + "\n" + configPath + "\n";
    EXPECT_TRUE(summary->starts_with(head)) << *summary;
    EXPECT_NE(summary->find(std::string("\nReview game/core exceptions:\n") + gameOverride +
                            ":savestate_auto_load = \"false\""),
              std::string::npos)
        << *summary;
    EXPECT_EQ(summary->find("\n\n"), std::string::npos) << "one section: one file";

    // The same option is applied again further down, so its plan must stay as it was assessed.
    const auto [backup, failure] = apply(*rows[0].option);
    ASSERT_EQ(failure, std::nullopt);
    ASSERT_TRUE(backup.has_value());
    EXPECT_TRUE(backup->starts_with(std::string(configPath) + ".vantle-backup-"));
    EXPECT_EQ(testsupport::readFile(local(configPath)), rows[0].option->plan.updated);
    EXPECT_EQ(testsupport::readFile(local(*backup)), written_);
    // No working file may stay behind, neither in the shell's temporary folder nor, below, beside
    // the configuration.
    for (const auto& entry : fs::directory_iterator(local("/data/local/tmp")))
        EXPECT_FALSE(entry.path().filename().string().starts_with("vantle-")) << entry.path();
    for (const auto& entry : fs::directory_iterator(local(configPath).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".vantle-new-"), std::string::npos) << entry.path();
    // The text after ".vantle-backup-" also names a working folder on this machine: a backup
    // ending in "-backup-X" means vantle-resume-X, which must be gone.
    const std::string callID = backup->substr((std::string(configPath) + ".vantle-backup-").size());
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / ("vantle-resume-" + callID)));

    // The same setup again meets the file it already changed.
    const auto [again, refused] = apply(*rows[0].option);
    // The file now holds plan.updated rather than plan.original, so no second backup is made.
    EXPECT_EQ(again, std::nullopt);
    EXPECT_EQ(refused, "These settings changed since they were checked. Check them again before applying changes.");

    // Checked again, the settings need nothing more.
    const auto after = assess();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0].status, "Defaults configured");
}

TEST_F(AutomaticResume, AHandheldWithoutRetroArchOrKnownEmulators) {
    std::optional<std::string> summary;
    // Both sources of rows are taken away, the recipes and the installed package, before anything
    // is asked.
    coordinator_->setRecipes({});
    client_->shell(std::string("pm uninstall ") + retroArchPackage);
    coordinator_->retroArchSavingSummary(device_, [&](const std::string& text) { summary = text; });
    ASSERT_TRUE(waitLongFor([&] { return summary.has_value(); }));
    EXPECT_EQ(*summary, "No readable RetroArch installation found. Other emulators have not been checked.");
    // Having nothing to assess is an empty list and not an error, since assess also expects no
    // failure text.
    EXPECT_TRUE(assess().empty());
}

}  // namespace
}  // namespace vantle
