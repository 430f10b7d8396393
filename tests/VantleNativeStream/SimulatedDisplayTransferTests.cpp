// The display transfer against the simulated handheld: its stream server makes the game-aspect
// virtual display ("new_display="), the game is started on it, and a leave tears the display down
// with "vd_destroy_content=false", after which the handheld carries the task to its own screen as
// Android does. The proof is judged from the handheld's own activity dump, log and screen captures.

#include <gtest/gtest.h>

#include <algorithm>

#include "StreamSimSupport.hpp"
#include "VantleNativeStream/NativeDisplayTransfer.hpp"
#include "VantleNativeStream/ScrcpyVirtualDisplayHost.hpp"
#include "VantleStream/StreamError.hpp"

using namespace vantle;
using namespace vantle::testing;

namespace {

// The two emulators differ in what proves a leave: RetroArch's log names the content it loaded,
// while for the standalone one the proof has to come from screen captures.
constexpr const char* retroArch = "com.retroarch.aarch64";
constexpr const char* retroArchActivity = "com.retroarch.browser.retroactivity.RetroActivityFuture";
constexpr const char* standalone = "org.ppsspp.ppsspp";

// Installs both emulators on the simulated handheld and gives each test a transfer of its own,
// built on the fixture's adb client and a ScrcpyVirtualDisplayHost. The tests compare what the
// transfer reports with what the handheld's own state says through device().
class SimulatedDisplayTransferTest : public StreamServerSimTest {
protected:
    void SetUp() override {
        StreamServerSimTest::SetUp();
        // A skip in the base SetUp ends only that function, so this one has to return by itself.
        if (IsSkipped()) return;
        ctl({"install", "rp5", retroArch, "--activity", retroArchActivity});
        ctl({"install", "rp5", standalone, "--activity", "org.ppsspp.ppsspp.PpssppActivity"});
        // Copied into the second callback, which can run after SetUp's locals are gone; a
        // reference would dangle.
        const NativeStreamSession::Options session = sessionOptions();
        transfer_ = std::make_unique<NativeDisplayTransfer>(
            [this](const std::string& serial) { return adb_->client(serial); },
            [session] { return std::make_shared<ScrcpyVirtualDisplayHost>(session); });
    }
    void TearDown() override {
        // Destroyed before the base fixture is taken down, since the transfer's first callback
        // reaches into adb_.
        transfer_.reset();
        StreamServerSimTest::TearDown();
    }

    std::string shell(const std::string& command) {
        const auto result = runner_->run(simADB_, {"-s", serial, "shell", command}, 60);
        EXPECT_EQ(result.exitCode, 0) << command << ": " << result.stderrText;
        return result.stdoutText;
    }
    void startRetroArch(std::int64_t display) {
        shell("am start --display " + std::to_string(display) + " -n " + retroArch + "/" + retroArchActivity +
              " -e ROM /sdcard/Roms/nes/Demo.nes -e LIBRETRO "
              "/data/data/com.retroarch.aarch64/cores/nestopia_libretro_android.so");
    }
    void startStandalone(std::int64_t display) {
        shell("am start --display " + std::to_string(display) + " -n " + standalone +
              "/.PpssppActivity -d file:///sdcard/Roms/psp/Demo.iso");
    }
    // Describes a leave that may tear the display down. Tests change single fields for other
    // cases: the direction for a pickup, preserveContentOnTeardown for a display opened without
    // preservation.
    DisplayTransferRequest leaveRequest(const std::string& package, const std::string& size) {
        DisplayTransferRequest request;
        request.direction = TransferDirection::leave;
        request.serial = serial;
        request.packageName = package;
        request.virtualDisplaySize = size;
        request.preserveContentOnTeardown = true;
        return request;
    }
    std::vector<std::int64_t> displayIDs() {
        std::vector<std::int64_t> ids;
        // One snapshot is held for the whole loop, so the list can't change halfway through and
        // the range doesn't refer to a temporary.
        const auto state = device();
        for (const auto& display : state["displays"]) ids.push_back(display.value("id", 0));
        return ids;
    }
    bool hasDisplay(std::int64_t id) {
        const auto ids = displayIDs();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    // The display the package's task sits on, per the handheld's own state.
    std::optional<std::int64_t> taskDisplay(const std::string& package) {
        const auto state = device();
        for (const auto& task : state["tasks"]) {
            // A task without a display gives -1, so that it can't pass for the panel, which is 0;
            // no task at all gives nullopt.
            if (task.value("package", "") == package) return task.value("display", -1);
        }
        return std::nullopt;
    }
    std::string panelSize() {
        const auto state = device();
        for (const auto& display : state["displays"]) {
            if (display.value("id", -1) == 0)
                return std::to_string(display.value("width", 0)) + "x" + std::to_string(display.value("height", 0));
        }
        return "";
    }

    std::unique_ptr<NativeDisplayTransfer> transfer_;
};

// Takes a leave through its whole path: open a display, start the game on it, transfer, then ask
// the handheld. The task's display and the pid are read before the transfer, since "the same
// process" can't be judged without them.
TEST_F(SimulatedDisplayTransferTest, LeaveCarriesTheGameToThePanelAndProvesItByTheContentLoadLine) {
    const auto display = transfer_->openGameAspectDisplay(serial, "1280x960", true, std::nullopt);
    EXPECT_NE(display, 0);
    ASSERT_TRUE(hasDisplay(display));
    startRetroArch(display);
    ASSERT_EQ(taskDisplay(retroArch), display);
    const auto pidBefore = client_->pidof(retroArch);
    ASSERT_TRUE(pidBefore.has_value());
    const auto result = transfer_->transfer(leaveRequest(retroArch, "1280x960"), *client_);

    EXPECT_EQ(result.phase, TransferPhase::succeeded) << result.evidenceNote;
    EXPECT_FALSE(result.blocker.has_value());
    EXPECT_EQ(result.mechanism, TransferMechanism::preserveContentOnVirtualDisplayTeardown);
    // The log line holds across the change from 1280x960 to the panel's size, where two screen
    // captures couldn't be compared.
    EXPECT_EQ(result.progressMarkerKind, "logcat.contentLoad");
    EXPECT_EQ(result.progressMarkerUnchanged, true);
    EXPECT_EQ(result.activityContinuity, ActivityContinuity::sameTaskAndProcess);
    EXPECT_TRUE(result.displayChanged);
    ASSERT_TRUE(result.before && result.after);
    EXPECT_EQ(result.before->displayID, display);
    EXPECT_EQ(result.after->displayID, 0);
    EXPECT_EQ(result.after->pid, pidBefore);
    EXPECT_NE(result.evidenceNote.find("marker.before=logcat.contentLoad:"), std::string::npos);
    EXPECT_NE(result.evidenceNote.find("Loading content file: \"/sdcard/Roms/nes/Demo.nes\""), std::string::npos);
    // The note ends with what was not done: the task changed screens because its display went
    // away, not through a move command.
    EXPECT_TRUE(result.evidenceNote.ends_with("; move-stack not executed")) << result.evidenceNote;

    // The handheld agrees: the display is gone and the same process's task is on the panel.
    EXPECT_FALSE(hasDisplay(display));
    EXPECT_EQ(taskDisplay(retroArch), 0);
    EXPECT_EQ(client_->pidof(retroArch), pidBefore);
    EXPECT_FALSE(transfer_->openDisplayID().has_value());

    // After a finished leave there is nothing left to carry: recovery finds the game on display 0
    // and says that it neither stopped nor moved it.
    const auto recovered = transfer_->recover(*client_, retroArch);
    EXPECT_EQ(recovered.direction, TransferDirection::leave);
    EXPECT_EQ(recovered.evidenceNote, "recover: display 0; process was not force-stopped and no task was moved");
}

TEST_F(SimulatedDisplayTransferTest, WithoutALogLineScreenCapturesOfOneSizeAreTheProof) {
    // A game-aspect display the panel's size: the same game drawn at the same size on both sides.
    const std::string size = panelSize();
    const auto display = transfer_->openGameAspectDisplay(serial, size, true, std::nullopt);
    startStandalone(display);
    ASSERT_EQ(taskDisplay(standalone), display);

    const auto result = transfer_->transfer(leaveRequest(standalone, size), *client_);
    EXPECT_EQ(result.phase, TransferPhase::succeeded) << result.evidenceNote;
    // A hash of the picture takes the place of the log line; it is unchanged when both sides show
    // the same picture.
    EXPECT_EQ(result.progressMarkerKind, "screencap.sha256");
    EXPECT_EQ(result.progressMarkerUnchanged, true);
    EXPECT_EQ(taskDisplay(standalone), 0);
    // The capture file never stays on the handheld.
    EXPECT_FALSE(fs::exists(handheldTmp() / "vantle-continuity-frame.png"));
}

// Arrival and proof are judged apart: the task keeps its id and process and reaches the panel, yet
// the phase is failed, because the 1280x960 capture can't be compared with the panel's.
TEST_F(SimulatedDisplayTransferTest, CapturesOfTwoSizesAreNotComparedAndTheLeaveIsNotProven) {
    const auto display = transfer_->openGameAspectDisplay(serial, "1280x960", true, std::nullopt);
    startStandalone(display);
    const auto result = transfer_->transfer(leaveRequest(standalone, "1280x960"), *client_);
    // The task did arrive, but a picture of another size says nothing about the game's progress.
    EXPECT_EQ(result.phase, TransferPhase::failed);
    EXPECT_EQ(result.blocker, "progress marker was not read on both sides");
    EXPECT_EQ(result.activityContinuity, ActivityContinuity::sameTaskAndProcess);
    EXPECT_NE(result.evidenceNote.find("1280x960"), std::string::npos) << result.evidenceNote;
    EXPECT_NE(result.evidenceNote.find("not compared"), std::string::npos) << result.evidenceNote;
    EXPECT_EQ(taskDisplay(standalone), 0);
    EXPECT_FALSE(hasDisplay(display));
}

TEST_F(SimulatedDisplayTransferTest, PickupOnlyLooksAndLeavesTheGameWhereItIs) {
    // The game starts on the panel, so a pickup would have to carry it to the new display.
    startRetroArch(0);
    const auto display = transfer_->openGameAspectDisplay(serial, "1280x960", true, std::nullopt);
    // Cleared once the display is open, so that the log holds just what the transfer itself runs.
    ctl({"argv", "--clear"});
    DisplayTransferRequest request = leaveRequest(retroArch, "1280x960");
    request.direction = TransferDirection::pickup;
    const auto result = transfer_->transfer(request, *client_);
    EXPECT_EQ(result.phase, TransferPhase::blocked);
    EXPECT_EQ(result.mechanism, TransferMechanism::moveStackForbidden);
    EXPECT_TRUE(result.sameTaskID);
    EXPECT_TRUE(result.samePID);
    EXPECT_NE(result.blocker->find("was not executed"), std::string::npos);
    // Both commands only read: one looks for the task and its display, the other for the process.
    // Comparing the whole log means that an added command which moves or stops something fails the
    // test.
    const std::vector<std::vector<std::string>> expected = {
        {"-s", serial, "shell", "dumpsys activity activities"},
        {"-s", serial, "shell", "pidof com.retroarch.aarch64"},
    };
    EXPECT_EQ(argvLog(), expected);
    EXPECT_EQ(taskDisplay(retroArch), 0);
    EXPECT_TRUE(hasDisplay(display));
}

// Without vd_destroy_content=false the task would be destroyed along with its display, so neither
// the leave nor an explicit release may close it.
TEST_F(SimulatedDisplayTransferTest, ADisplayOpenedWithoutPreservationIsNeverTornDownUnderTheGame) {
    const auto display = transfer_->openGameAspectDisplay(serial, "1280x960", false, std::nullopt);
    startRetroArch(display);
    auto request = leaveRequest(retroArch, "1280x960");
    request.preserveContentOnTeardown = false;
    const auto result = transfer_->transfer(request, *client_);
    EXPECT_EQ(result.phase, TransferPhase::blocked);
    EXPECT_EQ(result.blocker,
              "virtual display was not opened with vd_destroy_content=false; refusing to destroy it under the task");
    // Called on purpose while the game is on the display: it has to change nothing here, and
    // openDisplayID() goes on naming the display.
    transfer_->releaseOpenedDisplay();
    EXPECT_TRUE(hasDisplay(display));
    EXPECT_EQ(taskDisplay(retroArch), display);
    EXPECT_EQ(transfer_->openDisplayID(), display);
    // A second display is refused while this one is open.
    try {
        transfer_->openGameAspectDisplay(serial, "1280x960", true, std::nullopt);
        ADD_FAILURE() << "opened a second display";
    } catch (const StreamError& error) {
        EXPECT_EQ(error.reason(), "a game-aspect display is already open");
    }
    // The refusal must come before another display is made: besides the panel there is still
    // exactly one.
    const auto ids = displayIDs();
    EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](std::int64_t id) { return id != 0; }), 1);
}

TEST_F(SimulatedDisplayTransferTest, ADisplayThatNeverShowsInTheDisplayListIsNotKept) {
    // The handheld's display list cannot be read: the server makes its display, but the session
    // never sees which one it is.
    ctl({"set", "rp5", "/faults/failCommand",
         R"([{"match": "dumpsys display", "stdout": "", "stderr": "Can't find service: display", "exitCode": 1}])"});
    try {
        transfer_->openGameAspectDisplay(serial, "1280x960", true, std::nullopt);
        ADD_FAILURE() << "opened a display it could not name";
    } catch (const StreamError& error) {
        EXPECT_EQ(error.reason(), "virtual display id was not observed");
    }
    // Nothing may stay recorded, or the next open would be refused because a game-aspect display
    // is already open.
    EXPECT_FALSE(transfer_->openDisplayID().has_value());
    // The server was ended, and its display with it.
    EXPECT_TRUE(eventually([&] { return displayIDs() == std::vector<std::int64_t>{0}; }));

    // Once the list can be read again the same transfer object opens a display, so the failed
    // attempt left nothing in the way.
    ctl({"unset", "rp5", "/faults/failCommand"});
    const auto display = transfer_->openGameAspectDisplay(serial, "1280x960", true, std::nullopt);
    EXPECT_EQ(transfer_->openDisplayID(), display);
}

}  // namespace
