// The device page's save-and-resume block against the simulated handheld: the readiness check
// reads RetroArch's real settings file through adb's shell, and the review rewrites it.
#include <gtest/gtest.h>
#include "../support/QtWait.hpp"
#include "../support/ScopedEnv.hpp"
#include "WindowTestSupport.hpp"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdlib>
#include <list>

#include "Design/NotifyingPreferences.hpp"
#include "Devices/DeviceLinkAccess.hpp"
#include "Devices/DevicePage.hpp"
#include "Devices/DeviceSetupProgress.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleController/SessionCoordinator.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace device_page_simulator_tests {

using namespace vantle;
using namespace vantle::app;

namespace {

// Gives each wait in this suite up to 120 s by default, since the conditions depend on adb
// commands run against the simulated handheld. The qualified name calls the shared helper;
// unqualified, the call would find this function and recurse.
bool waitFor(const std::function<bool()>& done, int limitMs = 120000) { return vantle::qttest::waitFor(done, limitMs); }

using Env = testsupport::ScopedEnv;

constexpr const char* configPath = "/sdcard/Android/data/com.retroarch.aarch64/files/retroarch.cfg";

// Members are destroyed in reverse order of declaration, so the coordinator goes while the
// environment variables and the temporary folder it was set up with still exist. Keep dir_ and
// env_ first.
class DevicePageOnSimulator : public testing::Test {
protected:
    // The environment is set before the simulator is run and the coordinator is made, so that both
    // work inside the temporary folder. A failed assertion here ends the set-up, and gtest then
    // skips the test body.
    void SetUp() override {
        const char* adb = std::getenv("VANTLE_SIM_ADB");
        // Building a std::string from a null pointer is undefined, so an unset variable becomes an
        // empty string, which the assertion below reports.
        ctl_ = std::getenv("VANTLE_SIM_CTL") ? std::getenv("VANTLE_SIM_CTL") : "";
        ASSERT_TRUE(adb && !ctl_.empty()) << "the simulated handheld is not built";
        const std::string root = dir_.path().toStdString();
        env_.emplace_back("VANTLE_SIM_HOME", root + "/sim");
        env_.emplace_back("VANTLE_DATA_DIR", root + "/data");
        env_.emplace_back("VANTLE_ADB_PATH", adb);
        // The order matters: the simulator's home is initialised, then the handheld is added, then
        // RetroArch is installed on it by its id.
        for (const auto& arguments : std::vector<std::vector<std::string>>{
                 {"init"},
                 {"add-device", "--id", "rp5", "--serial", "RP5SIM0001", "--model", "Retroid Pocket 5"},
                 {"install", "rp5", "com.retroarch.aarch64", "--activity",
                  "com.retroarch.browser.retroactivity.RetroActivityFuture"}}) {
            const auto result = runner_.run(ctl_, arguments, 60);
            ASSERT_EQ(result.exitCode, 0) << result.stderrText;
        }
        preferences_ = std::make_shared<NotifyingPreferences>(std::make_shared<InMemoryPreferences>());
        coordinator_ = std::make_unique<SessionCoordinator>(preferences_);
        const auto adbService = coordinator_->ensureADB();
        // Both settings start as "false", so the review has something to change. printf repeats
        // its format for each argument, which puts the two settings on separate lines.
        adbService->client("RP5SIM0001")
            ->shell(std::string("mkdir -p /sdcard/Android/data/com.retroarch.aarch64/files && printf '%s\\n' "
                                "'savestate_auto_save = \"false\"' 'savestate_auto_load = \"false\"' > ") +
                    configPath);
        const auto database = coordinator_->ensureStore();
        Device handheld;
        handheld.serial = "RP5SIM0001";
        handheld.displayName = "Retroid Pocket 5";
        // The record the store returns is kept, not the one passed in: the setup key and the pages
        // below are made from it.
        handheld_ = database->upsertDevice(handheld);
        // Recorded in the library only: the simulator has no such handheld, so adb does not list
        // it.
        Device other;
        other.serial = "192.168.1.77:5555";
        other.displayName = "Second";
        other_ = database->upsertDevice(other);
        // The page checks readiness only for a handheld that is online, so adb's current list is
        // handed over before any page is made.
        coordinator_->setADBStates(adbService->devices());
        coordinator_->refresh();
        ASSERT_TRUE(waitFor([&] { return coordinator_->devices().size() == 2; }));
        preferences_->setBool(DeviceSetupProgress::setupKey(handheld_) + ".introduced", true);
    }

    // Reads the file back through adb, so a test can compare what is really on the handheld with
    // what the page claims.
    std::string config() {
        return coordinator_->adb()->client("RP5SIM0001")->shell(std::string("cat ") + configPath);
    }

    // The coordinator and link are passed as plain pointers that the fixture owns; a page made in
    // a test body ends before them.
    DevicePage::Services services() {
        DevicePage::Services s;
        s.coordinator = coordinator_.get();
        s.link = &link_;
        s.preferences = preferences_;
        return s;
    }

    QTemporaryDir dir_;
    std::list<Env> env_;
    ProcessRunner runner_;
    std::string ctl_;
    std::shared_ptr<NotifyingPreferences> preferences_;
    std::unique_ptr<SessionCoordinator> coordinator_;
    apptest::SetVitalsLink link_;  // no vitals
    Device handheld_;
    Device other_;
};

TEST_F(DevicePageOnSimulator, ReviewedSetupRewritesTheFileAndReportsOnItsOwnPage) {
    DevicePage page(services(), handheld_);
    page.resize(800, 900);
    page.show();
    // Coming on screen while online runs the readiness check.
    ASSERT_TRUE(waitFor([&] { return !page.checkingSaves() && !page.resumeAssessments().empty(); }));
    const auto row = page.resumeAssessments().front();
    EXPECT_EQ(row.status, "Setup available");
    ASSERT_TRUE(row.option);
    EXPECT_TRUE(page.savingSummary());
    // Choosing the option only opens the review sheet; the rewrite starts with the sheet's apply
    // button.
    page.setSelectedResume(row.option);
    ASSERT_TRUE(waitFor([&] { return page.reviewSheet() && page.reviewSheet()->isVisible(); }));
    page.reviewSheet()->findChild<QPushButton*>(QStringLiteral("applyResume"))->click();
    // click() runs its handlers before returning, so the update must already show as running.
    // Without this check, the wait below could pass for a rewrite that never began.
    EXPECT_TRUE(page.updatingResume());
    ASSERT_TRUE(waitFor([&] { return !page.updatingResume(); }));
    EXPECT_EQ(page.resumeMessage(), std::optional<std::string>(DevicePageModel::resumeAppliedMessage));
    EXPECT_FALSE(page.selectedResume());
    EXPECT_EQ(page.resumeAssessments().front().status, "Defaults configured");
    EXPECT_NE(config().find("savestate_auto_save = \"true\""), std::string::npos) << config();
}

TEST_F(DevicePageOnSimulator, ARewriteFinishingAfterThePageTurnedToAnotherHandheldLeavesThatPageAlone) {
    DevicePage page(services(), handheld_);
    page.show();
    ASSERT_TRUE(waitFor([&] { return !page.checkingSaves() && !page.resumeAssessments().empty(); }));
    // A copy, because turning the page to another handheld empties the list it came from.
    const auto option = page.resumeAssessments().front().option;
    ASSERT_TRUE(option);
    // Applied directly, without the sheet, and the page is turned before the test processes events
    // again, so the rewrite is still under way when the handheld changes.
    page.applyResume(*option);
    page.setDevice(other_);
    ASSERT_TRUE(waitFor([&] { return !page.updatingResume(); }));
    EXPECT_NE(config().find("savestate_auto_save = \"true\""), std::string::npos) << "the rewrite itself ran";
    EXPECT_FALSE(page.resumeMessage()) << "its outcome belongs to the first handheld's page";
    EXPECT_TRUE(page.resumeAssessments().empty());
    EXPECT_FALSE(page.savingSummary());
}

}  // namespace

}  // namespace device_page_simulator_tests
