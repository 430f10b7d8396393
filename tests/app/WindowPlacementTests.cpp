// The library window's first size on the screen the test runs on (its size and pixel ratio are set
// by the test's registration through the offscreen platform's screen file, which gives the size in
// device-independent pixels): it opens at the default size where that fits and smaller where it does
// not, measured in the screen's own pixels.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <cstdlib>

#include "App/MainWindow.hpp"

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
