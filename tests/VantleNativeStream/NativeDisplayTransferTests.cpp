// The display transfer's decisions, with a scripted handheld and a scripted display host: the
// refusals before anything is touched, the opening checks, the leave's budget and evidence note, and
// the verdict table. The same service against the simulated handheld and its stream server is in
// SimulatedDisplayTransferTests.cpp.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "../support/UntilStoppedSleeper.hpp"
#include "../VantleLaunch/UnusedClient.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleNativeStream/ContinuityShell.hpp"
#include "VantleNativeStream/NativeDisplayTransfer.hpp"
#include "VantleStream/StreamError.hpp"

namespace vantle {
namespace {

// Drives NativeDisplayTransfer with three doubles: a handheld that answers shell commands from a
// lambda, a display host whose opening, latch and teardown the test controls, and a manual clock.
// The fixture builds the service on first use, through factories that note what they made, so a
// test can prepare host_ beforehand. A test then opens a display, runs transfer, recover or
// release, and checks the result against the commands sent and the host's teardown count. Several
// scripts read that count to decide which display the game is on, which is how a teardown appears
// to move it from display 7 to display 0. The last two tests call the service's static functions
// directly and need no fixture.
constexpr const char* package = "emu.pkg";

// One record of the package in display `display`'s section: task 17, pid 4321 unless told.
std::string dumpWith(std::int64_t display, std::int64_t task = 17, std::int64_t pid = 4321, int records = 1) {
    std::string text = "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\n";
    text += "Display #" + std::to_string(display) + " (activities from top to bottom):\n";
    // Records get consecutive task numbers and share one pid: dumpWith(7, 17, 4321, 2) lists tasks
    // 17 and 18, both with pid 4321. Two records for the package are what the service reports as
    // ambiguous.
    for (int i = 0; i < records; ++i) {
        const auto t = std::to_string(task + i);
        text += "  * Task{b2 #" + t + " type=standard A=10090:emu.pkg U=0 visible=true sz=1}\n";
        text += "    * Hist  #0: ActivityRecord{a" + t + " u0 emu.pkg/.Main t" + t + "}\n";
        text += "      app=ProcessRecord{c3 " + std::to_string(pid) + ":emu.pkg/u0a90}\n";
        text += "      mState=RESUMED\n";
    }
    return text;
}

// A handheld that answers each command through `answer` and records what it was sent.
class ScriptedHandheld : public testsupport::UnusedClient {
public:
    using Answer = std::function<std::string(const std::string& command)>;
    // The default serial is the one request() fills in, so a handheld made without a serial passes
    // the serial check.
    explicit ScriptedHandheld(Answer answer, std::string serial = "SER1")
        : UnusedClient(std::move(serial)), answer_(std::move(answer)) {}

    // The command is noted under the lock but answered outside it, so an answer may block while
    // another thread still reads sent(). The stop token is ignored: an answer that blocks has to
    // be let go by the test itself.
    std::string shell(const std::string& command, std::stop_token) override {
        {
            std::lock_guard lock(mutex_);
            sent_.push_back(command);
        }
        return answer_(command);
    }
    std::vector<std::string> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    Answer answer_;
    mutable std::mutex mutex_;
    std::vector<std::string> sent_;
};

// A command timer that never runs out: the scripted handheld always answers.
using EndlessSleeper = testsupport::UntilStoppedSleeper;

// A host whose open answers as told.
class ScriptedHost final : public VirtualDisplayHost {
public:
    // Any id but 0 passes as a virtual display; 0 is the physical panel, and an opening that
    // yields it is refused.
    std::int64_t displayID = 7;
    // Set to false, the host opens normally but does not confirm that content is preserved, even
    // when asked to.
    bool latch = true;
    // Runs inside open() and is expected to throw; left empty, the opening succeeds.
    std::function<void()> openFails;
    // As long as a SHA-256 in hex. The evidence note of a leave repeats it.
    std::optional<std::string> sample = std::string(64, 'a');
    int opens = 0;
    int teardowns = 0;
    bool sessionRunning = false;

    std::int64_t open(std::shared_ptr<ADBClientProtocol>, const std::string&, bool preserve) override {
        ++opens;
        // Set before openFails runs, so an opening that throws leaves a running session behind.
        // That is what lets a test check that the service tears down after a failed opening.
        sessionRunning = true;
        if (openFails) openFails();
        // Both sides must agree: the caller asked for preservation and the scripted host grants
        // it.
        latched_ = preserve && latch;
        return displayID;
    }
    // The sample is gone once the session ended, so a service that wants it in its note has to
    // read it before the teardown.
    std::optional<std::string> decoderSampleSHA256() override { return sessionRunning ? sample : std::nullopt; }
    bool contentPreservationLatched() override { return sessionRunning && latched_; }
    void teardown() override {
        // Counts every call, including one on a session that already ended, so a double teardown
        // shows up as a wrong count.
        ++teardowns;
        sessionRunning = false;
    }

private:
    bool latched_ = false;
};

class DisplayTransferTest : public ::testing::Test {
protected:
    // Built on first use and again after service_.reset(). The host factory reads host_ at the
    // time it is called, so a test that wants a fresh host resets the service, replaces host_ and
    // then opens again.
    NativeDisplayTransfer& service() {
        if (!service_) {
            NativeDisplayTransfer::Options options;
            // Time and pauses both go through the one manual clock: a test spends the budget with
            // advance() and reads the pauses from slept(), without waiting for real. Command
            // timeouts have a timer of their own, so advancing this clock does not end a command.
            options.clock = &clock_;
            options.sleeper = &clock_;
            options.commandTimer = &endless_;
            service_ = std::make_unique<NativeDisplayTransfer>(
                [this](const std::string& serial) {
                    madeClients_.push_back(serial);
                    return std::make_shared<ScriptedHandheld>([](const std::string&) { return std::string(); }, serial);
                },
                [this] {
                    ++hostsMade_;
                    return host_;
                },
                options);
        }
        return *service_;
    }
    // The defaults pass every check on the request: the handheld's serial, a plain package name,
    // the size most tests open, and preservation asked for. A test then spoils just the field it
    // is about.
    DisplayTransferRequest request(TransferDirection direction, std::string size = "1280x960") {
        DisplayTransferRequest r;
        r.direction = direction;
        r.serial = "SER1";
        r.packageName = package;
        r.virtualDisplaySize = std::move(size);
        r.preserveContentOnTeardown = true;
        return r;
    }

    ManualClock clock_;
    EndlessSleeper endless_;
    std::shared_ptr<ScriptedHost> host_ = std::make_shared<ScriptedHost>();
    std::vector<std::string> madeClients_;
    int hostsMade_ = 0;
    // Declared last so that it is destroyed first: the service holds raw pointers to clock_ and
    // endless_, and its factories use the other members. Its destructor also ends a session that
    // is still open.
    std::unique_ptr<NativeDisplayTransfer> service_;
};

TEST_F(DisplayTransferTest, RefusesAForeignSerialOrAnUnsafePackageBeforeSendingAnything) {
    ScriptedHandheld handheld([](const std::string&) { return dumpWith(0); });
    struct Row {
        std::string serial;
        std::string package;
        std::string blocker;
    };
    // The first row has a good package and a wrong serial, the others a good serial and a bad
    // package, so each blocker has one cause. A hyphen is refused as well, along with spaces,
    // quotes and semicolons, and so is an empty name.
    const std::vector<Row> rows = {
        {"OTHER", package, "serial does not match the adb client"},
        {"SER1", "", "package name is not a safe shell token"},
        {"SER1", "emu.pkg; reboot", "package name is not a safe shell token"},
        {"SER1", "emu pkg", "package name is not a safe shell token"},
        {"SER1", "emu-pkg", "package name is not a safe shell token"},
        {"SER1", "emu.pkg'", "package name is not a safe shell token"},
    };
    for (auto direction : {TransferDirection::pickup, TransferDirection::leave}) {
        for (const auto& row : rows) {
            auto r = request(direction);
            r.serial = row.serial;
            r.packageName = row.package;
            const auto result = service().transfer(r, handheld);
            EXPECT_EQ(result.phase, TransferPhase::failed) << row.package;
            EXPECT_EQ(result.mechanism, TransferMechanism::none);
            EXPECT_EQ(result.direction, direction);
            EXPECT_EQ(result.blocker, row.blocker) << row.serial << " " << row.package;
            // This is the text describe() gives for a missing observation: the refusal comes
            // before the first look at the handheld.
            EXPECT_EQ(result.evidenceNote, "not observed");
            EXPECT_FALSE(result.before.has_value());
        }
    }
    EXPECT_TRUE(handheld.sent().empty());
    // observe() runs nothing for such a name either.
    EXPECT_FALSE(service().observe(handheld, "emu.pkg;reboot").has_value());
    EXPECT_TRUE(handheld.sent().empty());
    // No transfer stayed in flight: a valid one goes ahead.
    const auto result = service().transfer(request(TransferDirection::pickup), handheld);
    // With no display open this pickup is still blocked, but for another reason and after it has
    // asked the handheld. That shows the earlier refusals did not leave the service marked as
    // busy.
    EXPECT_NE(result.blocker, "a transfer is already in progress");
    EXPECT_FALSE(handheld.sent().empty());
}

TEST_F(DisplayTransferTest, ASecondTransferWhileOneRunsIsRefusedAndLeavesTheLastDirection) {
    std::mutex mutex;
    std::condition_variable changed;
    bool firstInside = false, release = false;
    // Holds the first transfer inside its first shell command. Once release is set it stays set,
    // so the later commands of that transfer return at once.
    ScriptedHandheld slow([&](const std::string&) {
        std::unique_lock lock(mutex);
        firstInside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        return std::string();
    });
    ScriptedHandheld quick([](const std::string&) { return std::string(); });

    auto first = std::async(std::launch::async, [&] { return service().transfer(request(TransferDirection::leave), slow); });
    {
        std::unique_lock lock(mutex);
        // Waiting for the first command settles two things: the first transfer is really under
        // way, and the service was already built on the other thread, so the service() call below
        // does not race with its creation.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return firstInside; }));
    }
    const auto second = service().transfer(request(TransferDirection::pickup), quick);
    EXPECT_EQ(second.phase, TransferPhase::failed);
    EXPECT_EQ(second.direction, TransferDirection::pickup);
    EXPECT_EQ(second.blocker, "a transfer is already in progress");
    // The busy check comes before any command, so the second handheld hears nothing.
    EXPECT_TRUE(quick.sent().empty());
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_EQ(first.get().direction, TransferDirection::leave);
    // The refused pickup did not become the last direction.
    EXPECT_EQ(service().recover(quick, package).direction, TransferDirection::leave);
}

TEST_F(DisplayTransferTest, RecoverNamesWhereTheGameIsAndMovesNothing) {
    struct Row {
        std::string dump;
        std::string location;
    };
    const std::vector<Row> rows = {
        {"", "no activity record"},
        {dumpWith(0, 17, 4321, 2), "ambiguous activity records"},
        {dumpWith(7), "display 7"},
        {dumpWith(0), "display 0"},
    };
    for (const auto& row : rows) {
        // pidof gets an empty answer here; the dump alone decides the location that the note
        // names.
        ScriptedHandheld handheld([&](const std::string& command) {
            return command == ContinuityShell::activityDumpCommand ? row.dump : std::string();
        });
        const auto result = service().recover(handheld, package);
        EXPECT_EQ(result.direction, TransferDirection::pickup);  // a fresh service
        EXPECT_EQ(result.phase, TransferPhase::failed);
        // A failed phase without a blocker is recover's ordinary answer: it reports where the game
        // is and does not claim a transfer.
        EXPECT_FALSE(result.blocker.has_value());
        EXPECT_EQ(result.evidenceNote,
                  "recover: " + row.location + "; process was not force-stopped and no task was moved");
        // The full list of commands, both of which only read. pidof is asked even when the dump
        // holds no record, as the first row shows.
        EXPECT_EQ(handheld.sent(),
                  (std::vector<std::string>{"dumpsys activity activities", "pidof emu.pkg"}));
    }
}

TEST_F(DisplayTransferTest, OpeningRefusesBadSizesASecondDisplayAndHostsThatCannotKeepTheGame) {
    // The reason is compared as well as the case, since these refusals share one case and differ
    // in the text alone.
    auto expectRefused = [&](const std::string& size, bool preserve, const std::string& reason) {
        try {
            service().openGameAspectDisplay("SER1", size, preserve, std::nullopt);
            ADD_FAILURE() << "opened " << size;
        } catch (const StreamError& error) {
            EXPECT_EQ(error.errorCase(), StreamError::Case::serverStartFailed);
            EXPECT_EQ(error.reason(), reason);
        }
    };
    // Sizes are checked before anything is made.
    for (const char* size : {"", "1280", "1280x", "x720", "0x720", "1280x720x2"})
        expectRefused(size, true, "virtual display size is empty or not WxH");
    EXPECT_EQ(hostsMade_, 0);
    EXPECT_TRUE(madeClients_.empty());

    // Every failure after the host started ends its session and keeps nothing.
    host_->latch = false;
    // The host did open display 7, but without the latch a later teardown could take the game with
    // it, so the opening is undone and reported as failed.
    expectRefused("1280x960", true, "content preservation was not latched");
    EXPECT_EQ(host_->teardowns, 1);
    host_->latch = true;
    host_->displayID = 0;
    expectRefused("1280x960", true, "display 0 is the physical panel, not a virtual display");
    EXPECT_EQ(host_->teardowns, 2);
    host_->displayID = 7;
    // The host's own error has to come through with its reason unchanged, after the half-started
    // session has been torn down.
    host_->openFails = [] { throw StreamError::serverStartFailed("virtual display id was not observed"); };
    expectRefused("1280x960", true, "virtual display id was not observed");
    EXPECT_EQ(host_->teardowns, 3);
    EXPECT_FALSE(host_->sessionRunning);
    EXPECT_FALSE(service().openDisplayID().has_value());

    host_->openFails = nullptr;
    // The same service opens normally after three failed attempts, so none of them left it marked
    // as open. A size with a suffix after a slash is accepted too.
    EXPECT_EQ(service().openGameAspectDisplay("SER1", "1280x960/240", true, std::string("title")), 7);
    EXPECT_EQ(madeClients_.back(), "SER1");
    EXPECT_EQ(service().openDisplayID(), 7);
    const int opens = host_->opens;
    expectRefused("1280x960", true, "a game-aspect display is already open");
    expectRefused("1280", true, "virtual display size is empty or not WxH");  // the size check comes first
    // Neither refusal reached the host, and the display that was already open is kept.
    EXPECT_EQ(host_->opens, opens);
    EXPECT_EQ(service().openDisplayID(), 7);
}

TEST_F(DisplayTransferTest, ReleaseTearsDownOnlyADisplayThatKeepsItsGame) {
    // Opened without preservation: a release leaves such a display alone, because tearing it down
    // would destroy the game on it. The session then lasts until the service itself is destroyed.
    service().openGameAspectDisplay("SER1", "1280x960", false, std::nullopt);
    service().releaseOpenedDisplay();
    EXPECT_EQ(host_->teardowns, 0);
    EXPECT_EQ(service().openDisplayID(), 7);

    service_.reset();  // the service ends the session it still holds
    EXPECT_EQ(host_->teardowns, 1);

    // A fresh host starts counting at zero, so the single teardown expected below belongs to the
    // release and not to the reset above.
    host_ = std::make_shared<ScriptedHost>();
    service().openGameAspectDisplay("SER1", "1280x960", true, std::nullopt);
    service().releaseOpenedDisplay();
    EXPECT_EQ(host_->teardowns, 1);
    EXPECT_FALSE(service().openDisplayID().has_value());
}

TEST_F(DisplayTransferTest, PickupIsObservedAndAlwaysRefused) {
    struct Row {
        const char* what;
        bool open;
        std::string size;
        std::string dump;
        TransferMechanism mechanism;
        std::string blocker;
    };
    const std::string forbidden =
        "am display move-stack / moveRootTaskToDisplay ANRs system_server on this Unisoc Android 12 build and was not "
        "executed. No other adopt API keeps the same task.";
    // A row fails for the first condition it breaks: no open display, then a size that differs
    // from the opened one ("1280x960/240" is not "1280x960"), then anything but a single record on
    // display 0. The one row that passes all of these gets the forbidden-move answer, so even the
    // ideal case is not carried out.
    const std::vector<Row> rows = {
        {"no display", false, "1280x960", dumpWith(0), TransferMechanism::none, "no game-aspect virtual display is open"},
        {"other size", true, "1280x960/240", dumpWith(0), TransferMechanism::none,
         "request size does not match the open game-aspect display"},
        {"single task on the panel", true, "1280x960", dumpWith(0), TransferMechanism::moveStackForbidden, forbidden},
        {"ambiguous", true, "1280x960", dumpWith(0, 17, 4321, 2), TransferMechanism::none,
         "ambiguous activity records; not tearing the display down"},
        {"already on the virtual display", true, "1280x960", dumpWith(7), TransferMechanism::none,
         "task is not a single activity on display 0"},
        {"not running", true, "1280x960", "", TransferMechanism::none, "task is not a single activity on display 0"},
    };
    for (const auto& row : rows) {
        // The service goes first, ending its session on the old host; the new host then counts
        // from zero, and the teardown check at the end speaks for this row alone.
        service_.reset();
        host_ = std::make_shared<ScriptedHost>();
        if (row.open) service().openGameAspectDisplay("SER1", "1280x960", true, std::nullopt);
        ScriptedHandheld handheld([&](const std::string& command) {
            if (command == ContinuityShell::activityDumpCommand) return row.dump;
            return std::string("4321");
        });
        const auto result = service().transfer(request(TransferDirection::pickup, row.size), handheld);
        SCOPED_TRACE(row.what);
        EXPECT_EQ(result.direction, TransferDirection::pickup);
        EXPECT_EQ(result.phase, TransferPhase::blocked);
        EXPECT_EQ(result.mechanism, row.mechanism);
        EXPECT_EQ(result.blocker, row.blocker);
        EXPECT_EQ(result.before, result.after);
        EXPECT_TRUE(result.evidenceNote.starts_with("not executed. "));
        // Continuity is claimed just for the single task on the panel. The "no display" row reads
        // the very same dump and still reports nothing, since its request was turned down before
        // the task was judged.
        EXPECT_EQ(result.sameTaskID, row.mechanism == TransferMechanism::moveStackForbidden);
        EXPECT_EQ(result.samePID, row.mechanism == TransferMechanism::moveStackForbidden);
        EXPECT_EQ(result.activityContinuity, row.mechanism == TransferMechanism::moveStackForbidden
                                                 ? ActivityContinuity::sameTaskAndProcess
                                                 : ActivityContinuity::notObserved);
        EXPECT_FALSE(result.displayChanged);
        // Nothing beyond the two observing commands reached the handheld, and the display stays.
        EXPECT_EQ(handheld.sent(), (std::vector<std::string>{"dumpsys activity activities", "pidof emu.pkg"}));
        EXPECT_EQ(host_->teardowns, 0);
    }
    // Uses the display that the loop's last row left open. pidof answers nothing this time, so the
    // pid in the note comes from the process line of the dump.
    EXPECT_EQ(service().transfer(request(TransferDirection::pickup), *std::make_shared<ScriptedHandheld>(
                                     [](const std::string& c) {
                                         return c == ContinuityShell::activityDumpCommand ? dumpWith(0) : std::string();
                                     }))
                  .evidenceNote,
              "not executed. task=17 pid=4321 display=0 state=RESUMED");
}

TEST_F(DisplayTransferTest, LeaveRefusesADisplayThatWouldDestroyTheGame) {
    ScriptedHandheld handheld([](const std::string& command) {
        return command == ContinuityShell::activityDumpCommand ? dumpWith(7) : std::string();
    });
    const std::string blocker =
        "virtual display was not opened with vd_destroy_content=false; refusing to destroy it under the task";
    // The note's prefix matters as much as the blocker: it tells the reader that the display was
    // left standing.
    auto expectBlocked = [&](const DisplayTransferRequest& r, const std::string& expectedBlocker) {
        const auto result = service().transfer(r, handheld);
        EXPECT_EQ(result.phase, TransferPhase::blocked);
        EXPECT_EQ(result.mechanism, TransferMechanism::none);
        EXPECT_EQ(result.blocker, expectedBlocker);
        EXPECT_EQ(result.evidenceNote.rfind("teardown skipped. ", 0), 0u) << result.evidenceNote;
    };
    expectBlocked(request(TransferDirection::leave), blocker);  // nothing open

    service().openGameAspectDisplay("SER1", "1280x960", false, std::nullopt);
    expectBlocked(request(TransferDirection::leave), blocker);
    // Ends the unpreserved session, because a second opening on the same service would be refused
    // as already open.
    service_.reset();

    host_ = std::make_shared<ScriptedHost>();
    service().openGameAspectDisplay("SER1", "1280x960", true, std::nullopt);
    // The display was opened with preservation, but the request does not ask for it. Both have to
    // agree before a leave may tear the display down.
    auto notPreserving = request(TransferDirection::leave);
    notPreserving.preserveContentOnTeardown = false;
    expectBlocked(notPreserving, blocker);
    EXPECT_EQ(host_->teardowns, 0);
    EXPECT_EQ(service().openDisplayID(), 7);

    // Preservation is in order on both sides here, so the refusal comes from the two records
    // alone: with two tasks there is no telling which one would have to survive.
    ScriptedHandheld twoRecords([](const std::string& command) {
        return command == ContinuityShell::activityDumpCommand ? dumpWith(7, 17, 4321, 2) : std::string();
    });
    const auto ambiguous = service().transfer(request(TransferDirection::leave), twoRecords);
    EXPECT_EQ(ambiguous.blocker, "ambiguous activity records; not tearing the display down");
    EXPECT_EQ(ambiguous.evidenceNote, "teardown skipped. ambiguous records=2");
    EXPECT_EQ(host_->teardowns, 0);
}

TEST_F(DisplayTransferTest, ALeaveThatRunsOutOfTimeBeforeTheTeardownKeepsTheDisplay) {
    service().openGameAspectDisplay("SER1", "1280x960", true, std::nullopt);
    // Each point where the budget is checked, reached with the 45 seconds spent.
    for (const std::string& slowCommand : {std::string("pidof emu.pkg"), ContinuityShell::screenDigestCommand(7)}) {
        ScriptedHandheld slow([&](const std::string& command) {
            // The first round spends the budget while the task is being observed, the second while
            // the screen is read as progress marker. The log command gets an empty answer, which
            // is why the service goes on to the screen digest.
            if (command == slowCommand) clock_.advance(std::chrono::seconds(45));
            return command == ContinuityShell::activityDumpCommand ? dumpWith(7) : std::string();
        });
        const auto result = service().transfer(request(TransferDirection::leave), slow);
        EXPECT_EQ(result.phase, TransferPhase::failed);
        EXPECT_EQ(result.blocker, "attempt budget exhausted before teardown");
        EXPECT_EQ(result.evidenceNote, "task=17 pid=4321 display=7 state=RESUMED");
        EXPECT_EQ(host_->teardowns, 0);
        // The display stays open after each failure, which is also what lets the second round run
        // without opening one again.
        EXPECT_EQ(service().openDisplayID(), 7);
    }
}

TEST_F(DisplayTransferTest, LeaveJudgesTheLogPairAndCutsItsNoteOnACharacterBoundary) {
    service().openGameAspectDisplay("SER1", "1280x960", true, std::nullopt);
    bool tornDown = false;
    // Before the teardown the game is on display 7, after it on display 0; one long log line of
    // three-byte characters on both sides.
    const std::string logLine = "01-01 00:00:00.000 4321 4321 I RetroArch: Loading content " + [] {
        std::string s;
        // 600 characters of three bytes make 1800 bytes, the note's whole limit, so with the text
        // in front of it the note must be cut, and the cut falls inside this run.
        for (int i = 0; i < 600; ++i) s += "\xe6\xbc\xa2";
        return s;
    }();
    ScriptedHandheld handheld([&](const std::string& command) {
        // The handheld learns of the teardown from the host's count: dumps name display 7 until
        // then and display 0 afterwards, with the same task and pid.
        tornDown = tornDown || host_->teardowns > 0;
        if (command == ContinuityShell::activityDumpCommand) return dumpWith(tornDown ? 0 : 7);
        if (command == ContinuityShell::contentLoadLogCommand) return logLine + "\n";
        return std::string();
    });
    const auto result = service().transfer(request(TransferDirection::leave), handheld);
    EXPECT_EQ(result.phase, TransferPhase::succeeded) << result.evidenceNote;
    EXPECT_EQ(result.mechanism, TransferMechanism::preserveContentOnVirtualDisplayTeardown);
    EXPECT_EQ(result.progressMarkerKind, "logcat.contentLoad");
    EXPECT_EQ(result.progressMarkerUnchanged, true);
    EXPECT_EQ(result.activityContinuity, ActivityContinuity::sameTaskAndProcess);
    EXPECT_EQ(host_->teardowns, 1);
    EXPECT_FALSE(service().openDisplayID().has_value());
    // Cut to at most 1800 bytes, never inside a character.
    EXPECT_LE(result.evidenceNote.size(), NativeDisplayTransfer::evidenceNoteLimit);
    // A cut at 1800 bytes can land one or two bytes into a character, and dropping that rest
    // leaves 1798 to 1800 bytes. Anything shorter would mean that whole characters were lost.
    EXPECT_GT(result.evidenceNote.size(), NativeDisplayTransfer::evidenceNoteLimit - 3);
    EXPECT_TRUE(result.evidenceNote.starts_with(
        "vd_destroy_content=false teardown of display 7; before task=17 pid=4321 display=7 state=RESUMED; after "
        "task=17 pid=4321 display=0 state=RESUMED; marker.before=logcat.contentLoad:"));
    // The last three bytes must form one whole character. In UTF-8 a three-byte character starts
    // with 1110xxxx and goes on with 10xxxxxx, so the masks leave 0xE0 for the byte third from the
    // end and 0x80 for the last one.
    const auto tail = static_cast<unsigned char>(result.evidenceNote.back());
    const auto lead = static_cast<unsigned char>(result.evidenceNote[result.evidenceNote.size() - 3]);
    EXPECT_TRUE((lead & 0xF0) == 0xE0 && (tail & 0xC0) == 0x80) << "ends inside a character";
}

TEST_F(DisplayTransferTest, ScreenDigestsAreComparedOnlyBetweenPicturesOfOneSize) {
    const std::string a(64, 'a'), b(64, 'b');
    // "sha256sum" line, then the PNG's width and height bytes as od prints them.
    auto digest = [](const std::string& sha, int width, int height) {
        // Splits a number into four bytes, highest first: 1080 is 4 × 256 + 56 and becomes "0 0 4
        // 56", 1920 is 7 × 256 + 128 and becomes "0 0 7 128".
        auto bytes = [](int v) {
            return std::to_string(v >> 24 & 255) + " " + std::to_string(v >> 16 & 255) + " " +
                   std::to_string(v >> 8 & 255) + " " + std::to_string(v & 255);
        };
        return sha + "  /data/local/tmp/vantle-continuity-frame.png\n   " + bytes(width) + "   " + bytes(height) + "\n";
    };
    struct Row {
        const char* what;
        std::string before, after;
        TransferPhase phase;
        std::optional<std::string> blocker;
        std::optional<bool> unchanged;
    };
    // "Changed" and "not read" are kept apart. Two digests of one size that differ give false;
    // pictures of different sizes, or of unknown size, give no answer even when the digests are
    // equal, because equal or not they prove nothing about the game. All but a proven match fail
    // the leave.
    const std::vector<Row> rows = {
        {"same picture, same size", digest(a, 1080, 1920), digest(a, 1080, 1920), TransferPhase::succeeded,
         std::nullopt, true},
        {"another picture, same size", digest(a, 1080, 1920), digest(b, 1080, 1920), TransferPhase::failed,
         "progress marker changed", false},
        {"another size", digest(a, 1280, 960), digest(a, 1080, 1920), TransferPhase::failed,
         "progress marker was not read on both sides", std::nullopt},
        {"size unread", a + "  f\n", a + "  f\n", TransferPhase::failed, "progress marker was not read on both sides",
         std::nullopt},
        {"no picture after", digest(a, 1080, 1920), "", TransferPhase::failed,
         "progress marker was not read on both sides", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        service_.reset();
        host_ = std::make_shared<ScriptedHost>();
        service().openGameAspectDisplay("SER1", "1080x1920", true, std::nullopt);
        // The content log stays empty, so the marker falls back to the screen. It is taken from
        // display 7 before the teardown and from display 0 after it, which are two different
        // commands.
        ScriptedHandheld handheld([&](const std::string& command) {
            const bool tornDown = host_->teardowns > 0;
            if (command == ContinuityShell::activityDumpCommand) return dumpWith(tornDown ? 0 : 7);
            if (command == ContinuityShell::screenDigestCommand(7)) return row.before;
            if (command == ContinuityShell::screenDigestCommand(0)) return row.after;
            return std::string();
        });
        const auto result = service().transfer(request(TransferDirection::leave, "1080x1920"), handheld);
        EXPECT_EQ(result.phase, row.phase) << result.evidenceNote;
        EXPECT_EQ(result.blocker, row.blocker);
        EXPECT_EQ(result.progressMarkerUnchanged, row.unchanged);
        EXPECT_EQ(result.progressMarkerKind, "screencap.sha256");
        // The host withholds its sample once the session ended, so finding it here shows that it
        // was read before the teardown.
        EXPECT_NE(result.evidenceNote.find("; decoder.sample=" + std::string(64, 'a') + "; move-stack not executed"),
                  std::string::npos);
    }
}

TEST_F(DisplayTransferTest, ASecondLookAfterTheTeardownCatchesATaskStillOnItsWay) {
    service().openGameAspectDisplay("SER1", "1280x960", true, std::nullopt);
    int dumpsAfterTeardown = 0;
    ScriptedHandheld handheld([&](const std::string& command) {
        if (command == ContinuityShell::contentLoadLogCommand) return std::string("x Loading content a\n");
        if (command != ContinuityShell::activityDumpCommand) return std::string();
        if (host_->teardowns == 0) return dumpWith(7);
        // Android moves the task a moment after the display went away.
        return ++dumpsAfterTeardown == 1 ? dumpWith(7) : dumpWith(0);
    });
    const auto result = service().transfer(request(TransferDirection::leave), handheld);
    EXPECT_EQ(result.phase, TransferPhase::succeeded) << result.evidenceNote;
    EXPECT_EQ(dumpsAfterTeardown, 2);
    // The pause before the second look goes through the manual clock, so the test itself does not
    // wait.
    EXPECT_EQ(clock_.slept(), std::chrono::milliseconds(300));
}

TEST(DisplayTransferJudgement, VerdictsFollowTheEvidence) {
    // Builds an observation of one record with no state. A missing task, pid or display stays
    // empty, which is how the rows express something that could not be read.
    auto observation = [](std::optional<std::int64_t> task, std::optional<std::int64_t> pid,
                          std::optional<std::int64_t> display) {
        RunningTaskObservation o;
        o.packageName = package;
        o.taskID = task;
        o.pid = pid;
        o.displayID = display;
        o.recordCount = 1;
        return std::optional<RunningTaskObservation>(o);
    };
    const ProgressMarker log1{"logcat.contentLoad", "line 1"}, log2{"logcat.contentLoad", "line 2"};
    const ProgressMarker screen1{"screencap.sha256", "aa"};
    using C = ActivityContinuity;
    struct Row {
        const char* what;
        std::optional<RunningTaskObservation> before, after;
        std::optional<ProgressMarker> beforeMarker, afterMarker;
        TransferPhase phase;
        std::optional<std::string> blocker;
        C continuity;
        bool displayChanged;
    };
    // Success needs all of it: the same task and pid, a move from a virtual display to display 0,
    // and equal markers of one kind. Two unknown pids do not count as the same process, and a game
    // that was on display 0 all along proves nothing about the teardown. displayChanged is judged
    // apart from the verdict: a move from 7 to 9 sets it although the leave failed.
    const std::vector<Row> rows = {
        {"moved alive", observation(17, 4321, 7), observation(17, 4321, 0), log1, log1, TransferPhase::succeeded,
         std::nullopt, C::sameTaskAndProcess, true},
        {"process replaced", observation(17, 4321, 7), observation(17, 999, 0), log1, log1, TransferPhase::failed,
         "task or process did not survive teardown", C::processReplaced, true},
        {"task replaced", observation(17, 4321, 7), observation(18, 4321, 0), log1, log1, TransferPhase::failed,
         "task or process did not survive teardown", C::taskReplaced, true},
        {"marker only before", observation(17, 4321, 7), observation(17, 4321, 0), log1, std::nullopt,
         TransferPhase::failed, "progress marker was not read on both sides", C::sameTaskAndProcess, true},
        {"markers of two kinds", observation(17, 4321, 7), observation(17, 4321, 0), log1, screen1,
         TransferPhase::failed, "progress marker was not read on both sides", C::sameTaskAndProcess, true},
        {"marker changed", observation(17, 4321, 7), observation(17, 4321, 0), log1, log2, TransferPhase::failed,
         "progress marker changed", C::sameTaskAndProcess, true},
        {"still on the virtual display", observation(17, 4321, 7), observation(17, 4321, 7), log1, log1,
         TransferPhase::failed, "task was not on display 0 after teardown", C::sameTaskAndProcess, false},
        {"never left the panel", observation(17, 4321, 0), observation(17, 4321, 0), log1, log1,
         TransferPhase::failed, "teardown did not show live continuity", C::sameTaskAndProcess, false},
        {"on another virtual display", observation(17, 4321, 7), observation(17, 4321, 9), log1, log1,
         TransferPhase::failed, "task was not on display 0 after teardown", C::sameTaskAndProcess, true},
        {"gone", observation(17, 4321, 7), std::nullopt, log1, log1, TransferPhase::failed,
         "task or process did not survive teardown", C::notObserved, false},
        {"pid unknown", observation(17, std::nullopt, 7), observation(17, std::nullopt, 0), log1, log1,
         TransferPhase::failed, "task or process did not survive teardown", C::notObserved, true},
    };
    for (const auto& row : rows) {
        const auto result = NativeDisplayTransfer::judgeLeave(row.before, row.after, row.beforeMarker, row.afterMarker,
                                                              "note");
        SCOPED_TRACE(row.what);
        EXPECT_EQ(result.phase, row.phase);
        EXPECT_EQ(result.blocker, row.blocker);
        EXPECT_EQ(result.activityContinuity, row.continuity);
        EXPECT_EQ(result.displayChanged, row.displayChanged);
        EXPECT_EQ(result.mechanism, TransferMechanism::preserveContentOnVirtualDisplayTeardown);
        EXPECT_EQ(result.evidenceNote, "note");
        // The kind is taken from the marker before the teardown when there is one, so the row with
        // two kinds reports the log.
        EXPECT_EQ(result.progressMarkerKind, row.beforeMarker ? row.beforeMarker->kind : row.afterMarker->kind);
    }
    // Without a task to name, an ambiguous observation is described by its record count; fields
    // that could not be read appear as "nil".
    auto ambiguous = observation(std::nullopt, std::nullopt, std::nullopt);
    ambiguous->ambiguous = true;
    ambiguous->recordCount = 2;
    EXPECT_EQ(NativeDisplayTransfer::describe(ambiguous), "ambiguous records=2");
    EXPECT_EQ(NativeDisplayTransfer::describe(std::nullopt), "not observed");
    EXPECT_EQ(NativeDisplayTransfer::describe(observation(17, std::nullopt, 0)), "task=17 pid=nil display=0 state=nil");
}

TEST(DisplayTransferScreenDigest, ReadsTheDigestAndThePictureSize) {
    // Mixed case on purpose: the parser returns the digest in lower case, so that two readings
    // compare equal whatever case they were printed in.
    const std::string sha = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    using D = NativeDisplayTransfer::ScreenDigest;
    // The eight numbers are two big-endian values of four bytes each: 5 × 256 + 0 = 1280 and 3 ×
    // 256 + 192 = 960.
    EXPECT_EQ(NativeDisplayTransfer::parseScreenDigest(sha + "  /data/local/tmp/f.png\n   0   0   5   0   0   0   3 192\n"),
              (D{lower, 1280, 960}));
    EXPECT_EQ(NativeDisplayTransfer::parseScreenDigest(sha + "  f\n"), (D{lower, std::nullopt, std::nullopt}));
    // An unusable size costs the size alone, not the digest: seven numbers instead of eight here,
    // then a 256 that no byte can hold, then a width of zero beside a height of 769. Width and
    // height are dropped together.
    EXPECT_EQ(NativeDisplayTransfer::parseScreenDigest(sha + "  f\n0 0 5 0 0 0 3\n"), (D{lower, std::nullopt, std::nullopt}));
    EXPECT_EQ(NativeDisplayTransfer::parseScreenDigest(sha + "  f\n0 0 5 0 0 0 3 256\n"), (D{lower, std::nullopt, std::nullopt}));
    EXPECT_EQ(NativeDisplayTransfer::parseScreenDigest(sha + "  f\n0 0 0 0 0 0 3 1\n"), (D{lower, std::nullopt, std::nullopt}));
    // Without a digest there is no reading at all, as when screencap prints an error instead of a
    // picture.
    EXPECT_FALSE(NativeDisplayTransfer::parseScreenDigest("screencap: no display\n").has_value());
}

}  // namespace
}  // namespace vantle
