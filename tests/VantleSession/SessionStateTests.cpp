// The session manager's shared state: phases and their stream, errors, claims, the session context.

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "SessionTestSupport.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"

using namespace vantle;
using namespace vantle::sessiontest;
using namespace std::chrono_literals;

namespace {

// Googletest builds a new fixture for each test, so phases, notices and claims never carry over
// from one test to the next. The manager is wired to the members declared above it: a scripted
// stream, an in-memory store, a temporary backup folder and a clock the test holds.
class SessionStateTest : public ::testing::Test {
protected:
    ManualClock clock_;
    TempDir backups_;
    std::shared_ptr<ScriptedStream> stream_ = std::make_shared<ScriptedStream>();
    std::shared_ptr<RetroArchAdapter> adapter_ = std::make_shared<RetroArchAdapter>();
    // Never run here: the client only marks a session as armed.
    std::shared_ptr<ADB> adb_ =
        std::make_shared<ADB>(std::optional<std::string>("/nonexistent/adb"), std::make_shared<ProcessRunner>());
    // Must stay the last data member. Members are initialised in declaration order and this
    // initialiser reads the ones above it; destruction runs in reverse, so the manager is gone
    // before the clock and the backup folder are.
    std::unique_ptr<SessionManager> manager_ =
        makeManager(adb_, stream_, memoryStore(clock_), adapter_, backups_.path(), clock_);

    // Arms the session of `claim` as play does once the handheld answered, optionally with a row.
    void arm(const SessionManager::Claim& claim, std::optional<int64_t> sessionID) {
        // The result tells whether the claim still held. A failed ASSERT leaves only arm, not the
        // calling test, which carries on with an unarmed session.
        ASSERT_TRUE(manager_->updateContext(claim, [&](SessionManager::SessionContext& context) {
            context.lastClient = adb_->client("RP5SIM0001");
            context.currentGame = Game{.id = 7, .displayName = "Demo"};
            context.currentSessionID = sessionID;
        }));
    }

    // Reading consumes: a second call returns only the phases published since the first. Quit
    // notices stay queued, because states() takes phases alone.
    std::vector<SessionState> published() { return manager_->states().drain(); }
};

// Compares phases as text, so a mismatch prints readable words. The result is only as exact as
// describe; tests that need full equality compare the SessionState values themselves.
std::vector<std::string> names(const std::vector<SessionState>& states) {
    std::vector<std::string> out;
    for (const auto& state : states) out.push_back(describe(state));
    return out;
}

}  // namespace

TEST_F(SessionStateTest, NewManagerIsIdleUnarmedAndSilent) {
    EXPECT_EQ(manager_->state(), SessionState::idle());
    EXPECT_FALSE(manager_->currentGame());
    EXPECT_FALSE(manager_->currentSessionID());
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_EQ(manager_->streamProfile(), StreamProfile::p1080);
    EXPECT_TRUE(manager_->autoLoadState());
    EXPECT_TRUE(manager_->hideLoadSplash());
    // Both checks compare shared pointers, so the manager must hand back the very adapter it was
    // given, not an equal copy.
    EXPECT_EQ(manager_->adapter(), adapter_);
    EXPECT_EQ(manager_->defaultAdapter(), adapter_);
    EXPECT_FALSE(manager_->handedOff());
    EXPECT_FALSE(manager_->handoffInFlight());
    // The initial idle is readable through state() but was never published, so a consumer sees
    // nothing until the first real change.
    EXPECT_TRUE(published().empty());
    EXPECT_TRUE(manager_->quitNotices().drain().empty());
    EXPECT_TRUE(stream_->calls().empty());

    // Pins the timings this manager runs with. Changing one of them has to be matched here.
    const SessionTimings& t = manager_->timings();
    EXPECT_EQ(t.launchSettle, 350ms);
    EXPECT_EQ(t.launchVerifyAttempts, 3);
    EXPECT_EQ(t.launchVerifyInterval, 450ms);
    EXPECT_EQ(t.exitPollInterval, 500ms);
    EXPECT_EQ(t.exitTimeout, 6s);
    EXPECT_EQ(t.confirmQuitAfter, 2500ms);
    EXPECT_EQ(t.saveSettleInterval, 750ms);
    EXPECT_EQ(t.saveSettleTimeout, 5s);
    EXPECT_EQ(t.forceStopPauseDelay, 1500ms);
    EXPECT_EQ(t.refrontSettle, 400ms);
    EXPECT_EQ(t.forceStopSettleTimeout, 1500ms);
    EXPECT_EQ(t.forceStopSettlePoll, 150ms);
    EXPECT_EQ(t.focusWatchdogInterval, 1s);
    EXPECT_EQ(t.processExitTimeout, 2500ms);
    EXPECT_EQ(t.processExitPoll, 200ms);
    EXPECT_EQ(t.vdTeardownSettle, 400ms);
}

TEST(SessionStateValues, ActivityFailureAndEquality) {
    using K = SessionState::Kind;
    const struct {
        SessionState state;
        bool active;
    } table[] = {
        {SessionState::idle(), false},       {SessionState::preflighting(), true},
        {SessionState::launching(), true},   {SessionState::streaming(), true},
        {SessionState::exiting(), true},     {SessionState::backingUp(), true},
        {SessionState::finished(), false},   {SessionState::failed("x"), false},
    };
    // The failed flag is checked against the kind instead of a table column, so each row also
    // proves that other kinds don't report failure. The streamed description names the row that
    // broke.
    for (const auto& row : table) {
        EXPECT_EQ(row.state.isActive(), row.active) << describe(row.state);
        EXPECT_EQ(row.state.isFailed(), row.state.kind == K::failed) << describe(row.state);
    }
    EXPECT_EQ(SessionState::failed("Stream lost"), SessionState::failed("Stream lost"));
    // The text is part of equality: one trailing full stop makes two failures differ.
    EXPECT_NE(SessionState::failed("Stream lost"), SessionState::failed("Stream lost."));
    EXPECT_NE(SessionState::failed(""), SessionState::idle());
}

TEST(SessionErrors, TextsAndEquality) {
    // Whole sentences are compared, so any rewording of a message has to be repeated here.
    const struct {
        SessionError error;
        const char* text;
    } table[] = {
        {SessionError::deviceUnreachable("192.168.1.20:5555"), "Handheld 192.168.1.20:5555 can't be reached. Plug it in again or check its Wi-Fi connection, then try again."},
        {SessionError::deviceNotAnswering("RP5SIM0001"),
         "Handheld RP5SIM0001 didn't answer in time. Nothing was launched \u2014 try Play again."},
        // Named as the person knows the handheld; a name that is only its serial is still "Handheld".
        {SessionError::deviceNotAnswering("RP5SIM0001", "Retroid Pocket 5"),
         "Retroid Pocket 5 didn't answer in time. Nothing was launched \u2014 try Play again."},
        {SessionError::deviceUnreachable("RP5SIM0001", "Retroid Pocket 5"),
         "Retroid Pocket 5 can't be reached. Plug it in again or check its Wi-Fi connection, then try again."},
        {SessionError::deviceUnreachable("192.168.1.20:5555", "192.168.1.20:5555"),
         "Handheld 192.168.1.20:5555 can't be reached. Plug it in again or check its Wi-Fi connection, then try again."},
        {SessionError::preflightFailed("x did not start"), "Preflight failed: x did not start"},
        {SessionError::streamFailed("no video"), "Stream failed: no video"},
        {SessionError::noDeviceForGame(), "No handheld found for this game"},
        {SessionError::emulatorRunning(),
         "A game is already running on the handheld. Leave it running or quit it on the device before starting "
         "another game."},
        {SessionError::sessionAlreadyActive(), "A session is already running"},
    };
    for (const auto& row : table) EXPECT_EQ(row.error.message(), row.text);
    EXPECT_EQ(SessionError::preflightFailed("a"), SessionError::preflightFailed("a"));
    EXPECT_FALSE(SessionError::preflightFailed("a") == SessionError::preflightFailed("b"));
    // Same detail, different kind: comparing the text alone would wrongly call these two equal.
    EXPECT_FALSE(SessionError::preflightFailed("a") == SessionError::streamFailed("a"));
}

// An operation that resumes after a blocking call finds that another one ended its session, and
// neither publishes nor writes anything.
TEST_F(SessionStateTest, StaleClaimNeitherPublishesNorWrites) {
    auto play = manager_->claimSession(SessionState::preflighting());
    arm(play, 4);
    // Ends the session from outside, without holding its claim: first the context goes, then idle
    // is published.
    std::thread emergencyStop([&] {
        manager_->clearSessionContext();
        manager_->publish(SessionState::idle());
    });
    // Joined before the first check, so the outcome doesn't depend on thread timing; play is stale
    // from here on.
    emergencyStop.join();
    EXPECT_FALSE(manager_->isCurrent(play));
    EXPECT_FALSE(manager_->advance(play, SessionState::preflighting(), SessionState::launching()));
    // The expected phase matches this time, since the manager is idle. Only the stale claim can
    // cause the refusal, whereas the call before also named the wrong phase.
    EXPECT_FALSE(manager_->advance(play, SessionState::idle(), SessionState::launching()));
    EXPECT_FALSE(manager_->updateContext(play, [](SessionManager::SessionContext& c) { c.currentSessionID = 9; }));
    // Empty proves two things: the 4 written by arm was cleared, and the 9 from the refused update
    // never arrived.
    EXPECT_FALSE(manager_->currentSessionID());
    // One phase from claimSession and one from the other thread. The two refused advances left no
    // trace in the stream.
    EXPECT_EQ(names(published()), (std::vector<std::string>{"preflighting", "idle"}));
    // A claim that is still current but finds another phase does not move either.
    auto next = manager_->claimSession(SessionState::preflighting());
    EXPECT_FALSE(manager_->advance(next, SessionState::launching(), SessionState::streaming()));
    EXPECT_EQ(manager_->state(), SessionState::preflighting());
}

// Many plays asked at once: the busy test and the claim are one step, so exactly one goes ahead.
TEST_F(SessionStateTest, ConcurrentPlaysClaimOnce) {
    constexpr int callers = 12;
    // Each thread counts down and then waits for the twelfth, so the claims collide instead of
    // running one by one as the threads are created.
    std::latch start(callers);
    // Atomic because all the threads write these counters; they are compared only after the joins.
    std::atomic<int> claimed = 0;
    std::atomic<int> refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            try {
                // Refusal comes as an exception, so the increment is reached only by the winner.
                // The returned claim is dropped at once, yet the others must still be refused:
                // letting go of a claim doesn't free the session.
                manager_->claimSession(SessionState::preflighting());
                ++claimed;
            } catch (const SessionError& error) {
                EXPECT_EQ(error, SessionError::sessionAlreadyActive());
                ++refused;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(claimed, 1);
    EXPECT_EQ(refused, callers - 1);
    EXPECT_EQ(names(published()), (std::vector<std::string>{"preflighting"}));
}

// A consumer on another thread that is slower than the producer still gets every phase, in order.
TEST_F(SessionStateTest, SlowConsumerOnAnotherThreadMissesNothing) {
    constexpr int count = 2000;
    std::vector<SessionState> received;
    std::thread consumer([&] {
        while (static_cast<int>(received.size()) < count) {
            // Waits for the next phase and gives an empty result when the time runs out, which
            // ends the loop instead of blocking the join forever.
            auto next = manager_->states().next(60s);
            if (!next) break;  // only a hung test gets here
            received.push_back(*next);
        }
    });
    std::vector<SessionState> sent;
    for (int i = 0; i < count; ++i) {
        // Neighbours repeat on purpose: i = 2 and i = 3 both give launching, so a stream that
        // merged equal phases would come up short. The failures carry their index, as in 1, 4 and
        // 7, so a swap or a gap among them shows.
        const SessionState state = i % 3 == 0 ? SessionState::launching()
                                   : i % 3 == 1 ? SessionState::failed(std::to_string(i))
                                                : SessionState::launching();
        // publish takes no claim and accepts any order of phases, which is what lets the test send
        // this artificial sequence.
        manager_->publish(state);
        sent.push_back(state);
    }
    // The consumer thread owns received until this join; reading it earlier would be a data race.
    consumer.join();
    EXPECT_EQ(received, sent);
    manager_->publishNotice({"Demo closed", true});
    manager_->publishNotice({"Save backup created for Demo on this PC", false});
    EXPECT_EQ(manager_->quitNotices().drain(),
              (std::vector<QuitNotice>{{"Demo closed", true}, {"Save backup created for Demo on this PC", false}}));
}

// Phases and quit notices travel in one stream, in the order published; each kind can also be read
// alone, leaving the other where it was.
TEST_F(SessionStateTest, PhasesAndNoticesShareOneOrderAndEachKindReadsAlone) {
    // Measured as a difference, so the check doesn't depend on what was counted before. The five
    // are three phases and two notices.
    const auto before = manager_->events().yielded();
    manager_->publish(SessionState::exiting());
    manager_->publishNotice({"Demo closed", true});
    manager_->publish(SessionState::backingUp());
    manager_->publishNotice({"Save backup created for Demo on this PC", false});
    manager_->publish(SessionState::idle());
    EXPECT_EQ(manager_->events().yielded(), before + 5);
    EXPECT_EQ(manager_->events().drain(),
              (std::vector<SessionEvent>{SessionState::exiting(), QuitNotice{"Demo closed", true},
                                         SessionState::backingUp(),
                                         QuitNotice{"Save backup created for Demo on this PC", false},
                                         SessionState::idle()}));

    manager_->publish(SessionState::exiting());
    manager_->publishNotice({"Demo closed", true});
    manager_->publish(SessionState::idle());
    // Reaches past the exiting phase queued ahead of the notice and must not remove it.
    EXPECT_EQ(manager_->quitNotices().next(60s), (QuitNotice{"Demo closed", true}));
    // Exiting and idle are still queued, but they don't count for this reader, so it waits out its
    // time. The wait is kept short because it always runs to the end.
    EXPECT_EQ(manager_->quitNotices().next(10ms), std::nullopt) << "only phases are left";
    EXPECT_EQ(published(), (std::vector<SessionState>{SessionState::exiting(), SessionState::idle()}));
    manager_->publishNotice({"Demo closed", true});
    EXPECT_EQ(manager_->states().next(10ms), std::nullopt) << "only a notice is left";
    // The phase reader that found nothing must have left the notice in place, so it is still here
    // to be drained.
    EXPECT_EQ(manager_->events().drain(), (std::vector<SessionEvent>{QuitNotice{"Demo closed", true}}));
}

TEST_F(SessionStateTest, ArmedByAClientAloneAndClearedWhole) {
    auto claim = manager_->claimSession(SessionState::preflighting());
    ASSERT_TRUE(manager_->updateContext(claim, [&](SessionManager::SessionContext& c) {
        c.lastClient = adb_->client("RP5SIM0001");
    }));
    // The client alone arms the session; a missing database row, as checked next, makes no
    // difference.
    EXPECT_TRUE(manager_->hasArmedSession());
    EXPECT_FALSE(manager_->currentSessionID());

    // Fills every field that is checked after the clearing, so one that clearSessionContext
    // forgets will show. A new context field belongs both here and in those checks. The claim is
    // still current, since updating the context doesn't use it up.
    ASSERT_TRUE(manager_->updateContext(claim, [&](SessionManager::SessionContext& c) {
        c.currentGame = Game{.id = 3};
        c.currentSessionID = 11;
        c.currentDevice = Device{.id = 1, .serial = "RP5SIM0001"};
        c.sessionStartedAt = clock_.now();
        c.prePlayStatus = GameStatus::active;
        c.observedConfig = RetroArchConfig("savestate_auto_save = \"true\"\n");
        LaunchCommand command;
        command.component = "a/.B";
        command.packageName = "a";
        c.activeCommand = command;
        c.activeDisplayID = 7;
        c.activeRecipe = LaunchRecipe{.name = "RetroArch NES"};
        c.pendingDrop = c.backupAborted = c.didRefrontThisDrift = c.focusProbeFailed = c.focusLostPublished = true;
    }));
    // Each setting is moved away from the value a new manager has, otherwise a reset to defaults
    // would go unnoticed below.
    manager_->setStreamProfile(StreamProfile::p720);
    manager_->setAutoLoadState(false);
    manager_->setHideLoadSplash(false);
    manager_->bindAdapter(LaunchRecipe{.name = "Standalone", .packageName = "org.ppsspp.ppsspp"});
    // Kept to prove afterwards that the same adapter object is still bound.
    const auto bound = manager_->adapter();

    manager_->clearSessionContext();
    manager_->clearSessionContext();  // twice is harmless

    const auto c = manager_->context();
    // The fields are joined into one condition, so a failure says that something survived but not
    // which field.
    EXPECT_FALSE(c.currentGame || c.currentSessionID || c.currentDevice || c.lastClient || c.sessionStartedAt ||
                 c.prePlayStatus || c.observedConfig || c.activeCommand || c.activeDisplayID || c.activeRecipe);
    EXPECT_FALSE(c.pendingDrop || c.backupAborted || c.didRefrontThisDrift || c.focusProbeFailed ||
                 c.focusLostPublished);
    EXPECT_FALSE(manager_->hasArmedSession());
    // What outlives a session: the phase, the bound adapter and the settings.
    EXPECT_EQ(manager_->state(), SessionState::preflighting());
    EXPECT_EQ(manager_->adapter(), bound);
    EXPECT_EQ(manager_->streamProfile(), StreamProfile::p720);
    EXPECT_FALSE(manager_->autoLoadState());
    EXPECT_FALSE(manager_->hideLoadSplash());
    // Only the claim published a phase. Context updates, settings, binding an adapter and both
    // clearings are silent, so whoever ends a session has to publish the closing phase separately.
    EXPECT_EQ(names(published()), (std::vector<std::string>{"preflighting"}));
}
