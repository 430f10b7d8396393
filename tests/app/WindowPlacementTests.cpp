// The library window's first size on the screen the test runs on (its size and pixel ratio are set
// by the test's registration through the offscreen platform's screen file, which gives the size in
// device-independent pixels): it opens at the default size where that fits and smaller where it does
// not, measured in the screen's own pixels.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "App/AppShell.hpp"
#include "App/MainWindow.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "App/SettingsWindow.hpp"
#include "VantleController/SessionCoordinator.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

// "WIDTHxHEIGHT@RATIO": the physical screen the registration asked for.
struct ScreenAsked {
    int width = 0;
    int height = 0;
    double ratio = 1;
};

ScreenAsked screenAsked() {
    ScreenAsked asked;
    const char* text = std::getenv("VANTLE_TEST_SCREEN");
    if (text) std::sscanf(text, "%dx%d@%lf", &asked.width, &asked.height, &asked.ratio);
    return asked;
}

}  // namespace

TEST(MainWindowPlacement, OpensWithinTheScreenInItsOwnPixels) {
    const ScreenAsked asked = screenAsked();
    ASSERT_GT(asked.width, 0) << "VANTLE_TEST_SCREEN names the screen";
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The platform gave the screen that was asked for, in device-independent pixels.
    ASSERT_DOUBLE_EQ(screen->devicePixelRatio(), asked.ratio);
    ASSERT_EQ(screen->geometry().size(), QSize(qRound(asked.width / asked.ratio), qRound(asked.height / asked.ratio)));

    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    const QRect available = screen->availableGeometry();
    EXPECT_TRUE(available.contains(window.frameGeometry())) << "the whole window is on the screen";
    const QSize physical = window.size() * window.devicePixelRatio();
    EXPECT_LE(physical.width(), asked.width);
    EXPECT_LE(physical.height(), asked.height);
    // The default size where it fits, else as much of the screen as leaves room for a frame.
    const bool roomy = available.width() >= MainWindow::defaultWidth + 16 && available.height() >= MainWindow::defaultHeight + 48;
    if (roomy) EXPECT_EQ(window.size(), QSize(MainWindow::defaultWidth, MainWindow::defaultHeight));
    else EXPECT_EQ(window.size(), MainWindow::firstSize(available));
    // Centred on the free area.
    EXPECT_LE((window.geometry().center() - available.center()).manhattanLength(), 2);
    window.close();
}

// Settings opens over the main window (centred on it where the screen has room, else as close as
// the screen's free area allows), not at the screen's corner; the desktop adds the application's
// name to its title, which then names Vantle once ("Settings — Vantle").
TEST(MainWindowPlacement, SettingsOpensOverTheMainWindow) {
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vantle"));
    auto preferences = std::make_shared<NotifyingPreferences>(std::make_shared<InMemoryPreferences>());
    SessionCoordinator coordinator(preferences);
    MainWindow main(&coordinator);
    AppShell shell(&coordinator, preferences, &main);
    main.resize(700, 480);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, 60000));
    const QRect available = main.screen()->availableGeometry();
    main.move(available.left() + available.width() / 5, available.top() + available.height() / 6);
    QTest::qWait(50);
    SettingsWindow* settings = shell.showSettings();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings, 60000));
    const QRect over = settings->frameGeometry();
    const QRect under = main.frameGeometry();
    QRect centred(QPoint(0, 0), over.size());
    centred.moveCenter(under.center());
    const QPoint expected(std::clamp(centred.left(), available.left(), std::max(available.left(), available.right() + 1 - over.width())),
                          std::clamp(centred.top(), available.top(), std::max(available.top(), available.bottom() + 1 - over.height())));
    EXPECT_LE((over.topLeft() - expected).manhattanLength(), 2) << "at " << over.x() << "," << over.y() << " " << over.width() << "x" << over.height() << " over " << under.x() << "," << under.y() << " " << under.width() << "x" << under.height();
    if (available.contains(centred)) EXPECT_LE((over.center() - under.center()).manhattanLength(), 2);
    const QString shown = settings->windowTitle() + QStringLiteral(" \u2014 ") + QGuiApplication::applicationDisplayName();
    EXPECT_EQ(shown.count(QStringLiteral("Vantle")), 1) << qPrintable(shown);
    settings->close();
}
