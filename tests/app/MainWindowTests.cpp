#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "App/MainWindow.hpp"
#include "App/QSettingsPreferences.hpp"
#include "VantleController/SessionCoordinator.hpp"

using namespace vantle::app;


TEST(MainWindow, OpensTitledWithTheEmptyLibrary) {
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));  // only a hung test waits that long
    EXPECT_EQ(window.windowTitle(), "Vantle");
    EXPECT_EQ(window.size(), QSize(MainWindow::defaultWidth, MainWindow::defaultHeight));
    EXPECT_EQ(window.emptyStateTitle(), "No games yet");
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

namespace {

QString noticeText(QWidget* row) { return row->findChild<QLabel*>("message")->text(); }

}  // namespace

TEST(MainWindow, ShowsEachSetupIssueWithItsActionAndTheRecoveryNotice) {
    vantle::SessionCoordinator coordinator(std::make_shared<vantle::InMemoryPreferences>());
    MainWindow window(&coordinator);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.findChildren<QWidget*>("setupIssue").isEmpty());

    coordinator.raiseIssue(vantle::SetupIssue::adbMissing());
    coordinator.raiseIssue(vantle::SetupIssue::databaseUnavailable());
    const auto rows = window.findChildren<QWidget*>("setupIssue");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(noticeText(rows[0]), "adb not found — install Android platform-tools, then Retry.");
    EXPECT_EQ(noticeText(rows[1]),
              "The library database couldn't be opened — games and saves stay on the handheld.");
    ASSERT_NE(rows[1]->findChild<QPushButton*>("Reveal Data Folder"), nullptr);
    ASSERT_NE(rows[0]->findChild<QPushButton*>("Retry"), nullptr);
    auto* copy = rows[0]->findChild<QPushButton*>("Copy Install Command");
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sudo apt install adb");

    coordinator.clearIssue(vantle::SetupIssue::Family::adb);
    coordinator.clearIssue(vantle::SetupIssue::Family::database);
    EXPECT_TRUE(window.findChildren<QWidget*>("setupIssue").isEmpty());

    coordinator.setRecoveryNotice("Vantle quit during a session — the game may still be running on the handheld");
    auto* notice = window.findChild<QWidget*>("recoveryNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(noticeText(notice), "Vantle quit during a session — the game may still be running on the handheld");
    notice->findChild<QPushButton*>("Dismiss")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator.recoveryNotice().has_value(); }, 60000));
    EXPECT_EQ(window.findChild<QWidget*>("recoveryNotice"), nullptr);
    window.close();
}
