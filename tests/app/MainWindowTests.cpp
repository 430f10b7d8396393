#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "App/MainWindow.hpp"
#include "App/QSettingsPreferences.hpp"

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
