// One Vantle per data folder, with real processes: the real vantle program started a second time on
// the folder of a running Vantle (the application's own objects in this process, or another vantle)
// brings that one's main window forward and ends; a lock left by a killed Vantle is taken over; a
// Vantle on another data folder runs beside it.
#include <gtest/gtest.h>
#include "../support/QtWait.hpp"
#include "../support/ScopedEnv.hpp"
#include "../support/SimulatedPC.hpp"

#include <signal.h>

#include <QApplication>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "App/MainWindow.hpp"
#include "App/SingleInstance.hpp"
#include "App/VantleApplication.hpp"

namespace {

using namespace vantle;
using namespace vantle::app;
using Env = testsupport::ScopedEnv;
namespace fs = std::filesystem;

// Waits through the shared Qt helper, up to 90 seconds unless told otherwise. Tests where this
// process is the running Vantle must wait this way: a second start is answered from this process's
// event loop, which QProcess::waitForFinished would not turn.
bool waitFor(const std::function<bool()>& done, int limitMs = 90000) { return vantle::qttest::waitFor(done, limitMs); }

// Gives each test a temporary folder, an environment and the processes it starts. Tests drive it
// through startVantle and then watch two things from outside: whether a process has ended, and
// which pid the lock file names.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.emplace_back("VANTLE_STREAM_DRIVER", std::nullopt);
        env_.emplace_back("VANTLE_ARTWORK_NETWORK", std::string("0"));
        // A handheld-less PC: adb answers with an empty list.
        ASSERT_TRUE(testsupport::simulatedPC(dir_.path().toStdString(), env_));
    }

    // Runs even when a test body stopped at a failed assertion, so processes still up are not left
    // behind. kill() only sends the signal; the wait lets each process be gone before its folder
    // is deleted.
    void TearDown() override {
        for (auto& process : processes_) {
            if (process->state() == QProcess::NotRunning) continue;
            process->kill();
            process->waitForFinished(30000);
        }
    }

    fs::path dataFolder() const { return fs::path(dir_.path().toStdString()) / "data"; }

    // The real vantle program, on the offscreen platform, with this test's environment.
    // `token`: the XDG_ACTIVATION_TOKEN a launcher gave it (none by default).
    QProcess& startVantle(const std::optional<fs::path>& folder = std::nullopt,
                          const std::optional<QString>& token = std::nullopt) {
        // Held by pointer in a list, so the returned reference stays valid while later starts are
        // added.
        auto& process = *processes_.emplace_back(std::make_unique<QProcess>());
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The desktop running the tests may have set a token itself; inherited, it would be handed
        // over in the case that expects none.
        environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        if (token) environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), *token);
        if (folder) environment.insert(QStringLiteral("VANTLE_DATA_DIR"), QString::fromStdString(folder->string()));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VANTLE_APP_BINARY), {});
        // EXPECT rather than ASSERT, since a fatal assertion can only return from a void function.
        EXPECT_TRUE(process.waitForStarted(30000));
        return process;
    }

    // The process that holds a data folder, by the lock file it left there.
    static qint64 holder(const fs::path& folder) {
        // Constructing a QLockFile does not take the lock, so looking here never competes with the
        // processes under test. The result is 0 when there is no readable lock file.
        QLockFile lock(QString::fromStdString((folder / "Vantle.lock").string()));
        qint64 pid = 0;
        QString host, app;
        return lock.getLockInfo(&pid, &host, &app) ? pid : 0;
    }

    static bool ended(QProcess& process) { return process.state() == QProcess::NotRunning; }

    // Reading empties the process's buffers, so a second call returns only what was written since.
    static std::string output(QProcess& process) {
        return (process.readAllStandardOutput() + process.readAllStandardError()).toStdString();
    }

    // Members are destroyed in reverse order: the processes first, then the environment, and the
    // folder last.
    QTemporaryDir dir_;
    std::list<Env> env_;
    std::list<std::unique_ptr<QProcess>> processes_;
};

}  // namespace

TEST_F(SingleInstanceTest, ASecondStartBringsTheRunningWindowForwardAndEnds) {
    // This process is the running Vantle, made as main() makes it.
    SingleInstance instance(dataFolder());
    // The folder has to be held before anything is started, or the new process could claim it and
    // keep running.
    ASSERT_EQ(instance.claim(), SingleInstance::Claim::first);
    VantleApplication application;
    application.start();
    application.answerLaterStarts(instance);
    auto* window = application.mainWindow();
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));

    const struct {
        const char* how;
        std::function<void()> putAway;
    } cases[] = {
        {"closed to the tray", [&] { window->hide(); }},
        {"minimised", [&] { window->showMinimized(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        c.putAway();
        // Without this wait the later check for a visible window could pass on the state from
        // before it was put away.
        ASSERT_TRUE(waitFor([&] { return !window->isVisible() || window->isMinimized(); }));
        auto& second = startVantle();
        // The running Vantle answers from its event loop, which this wait keeps turning.
        ASSERT_TRUE(waitFor([&] { return ended(second); })) << "the second start kept running";
        // The exit code means something only after a normal exit, so that is checked first.
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << output(second);
        EXPECT_TRUE(waitFor([&] { return window->isVisible() && !window->isMinimized(); }, 10000))
            << "the running window was not brought forward";
        // The second start must also have left the lock alone: it still names this process.
        EXPECT_EQ(holder(dataFolder()), QCoreApplication::applicationPid());
    }
}

// No application is built here: the test listens to the signal itself. A token that cannot travel
// costs only the token; the request still arrives, with an empty one, and the second start still
// exits with 0.
TEST_F(SingleInstanceTest, ASecondStartHandsOverTheActivationTokenItWasGiven) {
    SingleInstance instance(dataFolder());
    ASSERT_EQ(instance.claim(), SingleInstance::Claim::first);
    std::vector<QString> heard;
    QObject::connect(&instance, &SingleInstance::activationRequested, [&](const QString& token) { heard.push_back(token); });
    // 255 characters is the last length that travels; the 256 of the final case is the first that
    // does not.
    const QString longest(255, QLatin1Char('t'));
    const struct {
        const char* how;
        std::optional<QString> given;
        QString handedOver;
    } cases[] = {
        {"a launcher's token", QStringLiteral("gnome-shell/Vantle/2417-3-pc_TIME1234"), QStringLiteral("gnome-shell/Vantle/2417-3-pc_TIME1234")},
        {"the longest token", longest, longest},
        {"no token (a start from a terminal)", std::nullopt, QString()},
        {"a token with a space, which cannot travel", QStringLiteral("two words"), QString()},
        {"a token too long to travel", QString(256, QLatin1Char('t')), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        heard.clear();
        auto& second = startVantle(std::nullopt, c.given);
        ASSERT_TRUE(waitFor([&] { return ended(second); })) << "the second start kept running";
        EXPECT_EQ(second.exitCode(), 0) << output(second);
        // Fatal, because front() on an empty vector is undefined.
        ASSERT_EQ(heard.size(), 1u) << "the running one was not asked once for its window";
        EXPECT_EQ(heard.front(), c.handedOver);
    }
}

// The same limits without processes: 255 characters pass and 256 do not, and an empty token, a
// space or a line break is refused.
TEST(SingleInstanceToken, WhatCanTravelInARequest) {
    EXPECT_TRUE(SingleInstance::isActivationToken("mutter-1234"));
    EXPECT_TRUE(SingleInstance::isActivationToken(std::string(255, 'x')));
    EXPECT_FALSE(SingleInstance::isActivationToken(std::string(256, 'x')));
    EXPECT_FALSE(SingleInstance::isActivationToken(""));
    EXPECT_FALSE(SingleInstance::isActivationToken("a b"));
    EXPECT_FALSE(SingleInstance::isActivationToken("line\nbreak"));
}

TEST_F(SingleInstanceTest, TwoRealStartsAKilledOneAndAnotherFolder) {
    auto& first = startVantle();
    // Ending early also stops the wait, so a start that fails at once is reported with its output
    // instead of after the full limit.
    ASSERT_TRUE(waitFor([&] { return holder(dataFolder()) == first.processId() || ended(first); }))
        << "the first start did not take its data folder";
    ASSERT_FALSE(ended(first)) << output(first);

    auto& second = startVantle();
    // A plain blocking wait will do here, as the Vantle that answers is another process with its
    // own event loop.
    ASSERT_TRUE(second.waitForFinished(90000)) << "the second start kept running";
    EXPECT_EQ(second.exitCode(), 0) << output(second);
    EXPECT_FALSE(ended(first));
    EXPECT_EQ(holder(dataFolder()), first.processId());

    // A Vantle on another data folder is a Vantle of its own.
    const auto otherFolder = fs::path(dir_.path().toStdString()) / "other-data";
    auto& other = startVantle(otherFolder);
    ASSERT_TRUE(waitFor([&] { return holder(otherFolder) == other.processId() || ended(other); })) << output(other);
    EXPECT_FALSE(ended(other)) << output(other);

    // A Vantle that was killed leaves its lock behind; the next start takes the folder over.
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    // Also reaps the child; until then the killed process's pid still exists.
    ASSERT_TRUE(first.waitForFinished(30000));
    // Confirms the premise: SIGKILL leaves no chance to clean up, so the third start really meets
    // a leftover lock.
    ASSERT_TRUE(fs::exists(dataFolder() / "Vantle.lock"));
    auto& third = startVantle();
    // The leftover lock names the first pid, so this holds only once the third has written its
    // own.
    ASSERT_TRUE(waitFor([&] { return holder(dataFolder()) == third.processId() || ended(third); }))
        << "the lock of the killed Vantle was not taken over";
    EXPECT_FALSE(ended(third)) << output(third);
    // The takeover has to be complete: the third must also answer later starts, as the first did.
    auto& fourth = startVantle();
    ASSERT_TRUE(fourth.waitForFinished(90000)) << "the fourth start kept running";
    EXPECT_EQ(fourth.exitCode(), 0) << output(fourth);
    EXPECT_FALSE(ended(third));
}

TEST(SingleInstanceName, OneNamePerFolderWhateverItsSpelling) {
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "data";
    fs::create_directories(folder);
    // "data/./../data" steps out of the folder and back in, so it is the same folder.
    EXPECT_EQ(SingleInstance::serverName(folder), SingleInstance::serverName(folder / "." / ".." / "data"));
    EXPECT_EQ(SingleInstance::serverName(folder), SingleInstance::serverName(folder.string() + "/"));
    EXPECT_NE(SingleInstance::serverName(folder), SingleInstance::serverName(folder.parent_path() / "other"));
}
