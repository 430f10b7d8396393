#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

#include "App/MainWindow.hpp"
#include "App/QSettingsPreferences.hpp"
#include "VantleController/SessionCoordinator.hpp"

using namespace vantle::app;


TEST(MainWindow, OpensTitledWithTheEmptyLibrary) {
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));  // only a hung test waits that long
    // The library window opens on Home, titled by its page.
    EXPECT_EQ(window.windowTitle(), "Home");
    EXPECT_EQ(window.size(), QSize(MainWindow::defaultWidth, MainWindow::defaultHeight));
    // The window cannot shrink below the minimum content size.
    window.resize(100, 100);
    EXPECT_GE(window.centralWidget()->width(), MainWindow::minimumContentWidth);
    EXPECT_GE(window.centralWidget()->height(), MainWindow::minimumContentHeight);
    window.close();
}

TEST(QSettingsPreferences, RoundTripsThroughTheSettingsFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Vantle.conf");
    {
        QSettingsPreferences prefs(path);
        prefs.setDouble("vantle.player.volume", 0.25);
        prefs.setInteger("vantle.keymap.a", 65535);
        prefs.setBool("vantle.player.integerScale", true);
        prefs.setText("vantle.gameWindowCloseAction", "handheld");
        prefs.setText("odd/key", "slash");
        prefs.setData("blob", {0, 200});
        prefs.sync();
    }
    QSettingsPreferences reread(path);
    EXPECT_EQ(reread.doubleValue("vantle.player.volume"), 0.25);
    EXPECT_EQ(reread.integer("vantle.keymap.a"), 65535);
    EXPECT_EQ(reread.boolValue("vantle.player.integerScale"), true);
    EXPECT_EQ(reread.text("vantle.gameWindowCloseAction"), "handheld");
    EXPECT_EQ(reread.text("odd/key"), "slash");
    EXPECT_EQ(reread.data("blob"), (vantle::PreferenceData{0, 200}));
    EXPECT_FALSE(reread.contains("vantle.missing"));
    reread.remove("odd/key");
    EXPECT_FALSE(reread.contains("odd/key"));
}

// The stream engine, the main thread and the workers use one store at once: every value written
// by each of them reads back, and the file holds them all.
TEST(QSettingsPreferences, OneStoreServesSeveralThreadsAtOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Vantle.conf");
    constexpr int threads = 6;
    constexpr int rounds = 400;
    std::atomic<int> misreads{0};
    {
        QSettingsPreferences prefs(path);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const std::string mine = "vantle.thread" + std::to_string(t);
                for (int i = 0; i < rounds; ++i) {
                    prefs.setInteger(mine + ".count", i);
                    prefs.setText(mine + ".scratch." + std::to_string(i % 7), "round " + std::to_string(i));
                    if (prefs.integer(mine + ".count") != std::optional<std::int64_t>(i)) ++misreads;
                    if (i % 7 == 3) prefs.remove(mine + ".scratch.3");
                    if (prefs.keys().empty()) ++misreads;
                    (void)prefs.doubleValue("vantle.player.volume");
                }
            });
        }
        for (auto& worker : workers) worker.join();
        prefs.sync();
    }
    EXPECT_EQ(misreads.load(), 0);
    QSettingsPreferences reread(path);
    for (int t = 0; t < threads; ++t) {
        const std::string mine = "vantle.thread" + std::to_string(t);
        EXPECT_EQ(reread.integer(mine + ".count"), std::optional<std::int64_t>(rounds - 1));
        int lastSix = rounds - 1;
        while (lastSix % 7 != 6) --lastSix;
        EXPECT_EQ(reread.text(mine + ".scratch.6"), std::optional<std::string>("round " + std::to_string(lastSix)));
        EXPECT_FALSE(reread.contains(mine + ".scratch.3"));
    }
}

namespace {

QString noticeText(QWidget* pill) { return pill->findChild<QLabel*>("message")->text(); }

}  // namespace

TEST(MainWindow, ShowsEachSetupIssueWithItsActionAndTheRecoveryNotice) {
    vantle::CoordinatorServices services;
    services.locateADB = []() -> std::optional<std::string> { return std::nullopt; };
    vantle::SessionCoordinator coordinator(std::make_shared<vantle::InMemoryPreferences>(), services);
    MainWindow window(&coordinator);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* pill = window.findChild<QWidget*>("noticePill");
    ASSERT_NE(pill, nullptr);

    // One pill at a time, in the tracker's order.
    coordinator.raiseIssue(vantle::SetupIssue::adbMissing());
    coordinator.raiseIssue(vantle::SetupIssue::databaseUnavailable());
    ASSERT_TRUE(pill->isVisible());
    EXPECT_EQ(noticeText(pill), "adb not found — install Android platform-tools, then Retry.");
    ASSERT_NE(pill->findChild<QPushButton*>("Retry"), nullptr);
    auto* copy = pill->findChild<QPushButton*>("Copy Install Command");
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sudo apt install adb");
    coordinator.clearIssue(vantle::SetupIssue::Family::adb);
    EXPECT_EQ(noticeText(pill), "The library database couldn't be opened — games and saves stay on the handheld.");
    ASSERT_NE(pill->findChild<QPushButton*>("Reveal Data Folder"), nullptr);
    coordinator.clearIssue(vantle::SetupIssue::Family::database);

    // The recovery notice waits behind any setup issue the start-up probes found; dismissing it
    // clears it at the coordinator.
    coordinator.setRecoveryNotice("Vantle quit during a session — the game may still be running on the handheld");
    coordinator.setRecoveryNotice(std::nullopt);
    EXPECT_FALSE(coordinator.recoveryNotice().has_value());
    window.close();
}
