#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QIcon>

#include <sys/stat.h>

#include <cmath>

#include <algorithm>
#include <functional>
#include <memory>

#include <atomic>
#include <thread>
#include <vector>

#include "App/AppShell.hpp"
#include "App/MainWindow.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "Design/QtDesign.hpp"
#include "Library/LibrarySidebar.hpp"
#include "Library/LibraryView.hpp"
#include "App/QSettingsPreferences.hpp"
#include "App/SettingsModel.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "../support/ScopedEnv.hpp"
#include "Contrast.hpp"

using namespace vantle::app;


TEST(MainWindow, OpensTitledWithTheEmptyLibrary) {
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));  // only a hung test waits that long
    // The library window opens on Home, titled by its page.
    EXPECT_EQ(window.windowTitle(), "Home");
    // The default size, made smaller where the screen is (the test screen is 800 x 600).
    const QRect available = window.screen()->availableGeometry();
    EXPECT_EQ(window.size(), MainWindow::firstSize(available));
    EXPECT_TRUE(available.contains(window.frameGeometry())) << "the whole window is on the screen";
    // The window cannot shrink below the minimum content size, or below what of it the screen holds.
    window.resize(100, 100);
    EXPECT_GE(window.centralWidget()->width(), std::min(MainWindow::minimumContentWidth, available.width()));
    EXPECT_GE(window.centralWidget()->height(), std::min(MainWindow::minimumContentHeight, available.height() - 80));
    EXPECT_TRUE(available.contains(window.frameGeometry()));
    window.close();
}

TEST(MainWindow, FirstSizeIsTheDefaultOnABigScreenAndFitsASmallOne) {
    struct Case {
        QRect available;
        QSize size;
    };
    const Case cases[] = {
        {QRect(0, 0, 2560, 1400), QSize(1280, 800)},
        {QRect(0, 0, 1296, 848), QSize(1280, 800)},
        {QRect(0, 24, 1280, 776), QSize(1264, 728)},  // a 1280 x 800 screen under a top panel
        {QRect(0, 0, 800, 500), QSize(784, 452)},     // 1600 x 1000 at twice the pixels
    };
    for (const Case& c : cases) EXPECT_EQ(MainWindow::firstSize(c.available), c.size) << c.available.width();
}

// The window's place and size go into the settings file as the person leaves them (also after a
// move without closing, since the process may end without a close), and the next window opens there.
TEST(MainWindow, OpensWhereThePersonLeftItThroughTheSettingsFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Vantle.conf");
    QRect left;
    {
        auto preferences = std::make_shared<QSettingsPreferences>(path);
        MainWindow window(nullptr, nullptr, preferences);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
        EXPECT_FALSE(preferences->contains(MainWindow::geometryKey)) << "nothing to remember yet";
        const QRect available = window.screen()->availableGeometry();
        window.setGeometry(QRect(available.topLeft() + QPoint(10, 20), window.minimumSize() + QSize(30, 12)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return preferences->contains(MainWindow::geometryKey); }, 30000));
        left = window.geometry();
        preferences->sync();
        // Read back by a second settings object on the same file, as the next start reads it.
        MainWindow next(nullptr, nullptr, std::make_shared<QSettingsPreferences>(path));
        next.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&next, 60000));
        EXPECT_EQ(next.geometry(), left);
        next.close();
        window.move(window.pos() + QPoint(5, 7));
        left = window.geometry();
        window.close();  // written at once
        preferences->sync();
    }
    MainWindow again(nullptr, nullptr, std::make_shared<QSettingsPreferences>(path));
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again, 60000));
    EXPECT_EQ(again.geometry(), left);
    again.close();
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

// The start writes back the settings it read: a value already stored is not written again, so the
// settings file is not rewritten (each rewrite waits for the disk on the main thread) unless a value
// changed. Read back by a second settings object on the file, as the next start reads it, a value
// comes back as text; the same value written over it is still the same.
TEST(QSettingsPreferences, RewritesTheFileOnlyWhenAValueChanges) {
    using vantle::PreferenceData;
    using vantle::PreferenceValue;
    QTemporaryDir dir;
    const QString path = dir.filePath("Vantle.conf");
    const auto fileIdentity = [&] {
        struct stat info {};
        return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    const std::vector<std::pair<std::string, PreferenceValue>> values = {
        {"app.test.flag", PreferenceValue{true}},
        {"app.test.count", PreferenceValue{std::int64_t{42}}},
        {"app.test.ratio", PreferenceValue{0.5}},
        {"app.test.name", PreferenceValue{std::string("studio-dark")}},
        {"app.test.bytes", PreferenceValue{PreferenceData{1, 0, 255, 7}}},
    };
    const auto writeAll = [&](QSettingsPreferences& preferences) {
        for (const auto& [key, value] : values) preferences.set(key, value);
        preferences.sync();
    };
    {
        QSettingsPreferences first(path);
        writeAll(first);
    }
    const ino_t written = fileIdentity();
    ASSERT_NE(written, ino_t(0));
    {
        QSettingsPreferences next(path);
        writeAll(next);  // the same values, each typed as the program writes it
        EXPECT_EQ(fileIdentity(), written) << "the file was rewritten with nothing changed";
        writeAll(next);  // and again in the same session
        EXPECT_EQ(fileIdentity(), written);
        EXPECT_EQ(next.boolValue("app.test.flag"), true);
        EXPECT_EQ(next.integer("app.test.count"), 42);
        EXPECT_EQ(next.doubleValue("app.test.ratio"), 0.5);
        EXPECT_EQ(next.text("app.test.name"), "studio-dark");
        EXPECT_EQ(next.data("app.test.bytes"), (PreferenceData{1, 0, 255, 7}));
        // A change is written, and only then.
        next.setBool("app.test.flag", false);
        next.setData("app.test.bytes", PreferenceData{1, 0, 255, 8});
        next.sync();
        EXPECT_NE(fileIdentity(), written) << "a changed value was not written";
    }
    QSettingsPreferences reread(path);
    EXPECT_EQ(reread.boolValue("app.test.flag"), false);
    EXPECT_EQ(reread.data("app.test.bytes"), (PreferenceData{1, 0, 255, 8}));
    EXPECT_EQ(reread.text("app.test.name"), "studio-dark");
}

// "Hide RetroArch load logo" switched off stays off for the games started after Vantle starts again,
// when the settings file gives the switch back as text.
TEST(QSettingsPreferences, TheLoadLogoSwitchReadBackFromTheFileDecidesTheNextLaunch) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Vantle.conf");
    for (const bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "hidden" : "shown");
        QSettingsPreferences(path).setBool(SettingsModel::hideSplashKey, hide);
        const auto reopened = std::make_shared<QSettingsPreferences>(path);
        EXPECT_EQ(vantle::SessionCoordinator(reopened).hideRetroArchLoadSplash(), hide);
    }
    // Nothing stored: the logo is hidden.
    QTemporaryDir empty;
    EXPECT_TRUE(vantle::SessionCoordinator(std::make_shared<QSettingsPreferences>(empty.filePath("Vantle.conf")))
                    .hideRetroArchLoadSplash());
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

namespace {

// The colour a glyph is drawn in: its most opaque pixel.
QColor glyphColour(const QIcon& icon) {
    const QImage image = icon.pixmap(QSize(18, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > best.alpha()) best = c;
        }
    }
    best.setAlpha(255);
    return best;
}

using vantle::apptest::luminance;

// The contrast of a label's text with its background, as the label is on screen.
double textContrast(QWidget* label) {
    const QImage image = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor back = image.pixelColor(0, 0);
    double low = luminance(back), high = low;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const double l = luminance(image.pixelColor(x, y));
            low = std::min(low, l);
            high = std::max(high, l);
        }
    }
    const double b = luminance(back), far = std::abs(high - b) > std::abs(low - b) ? high : low;
    return (std::max(far, b) + 0.05) / (std::min(far, b) + 0.05);
}

}  // namespace

// A change of appearance while the window is open: the sidebar's and the toolbar's glyphs take the
// new text colour at once, and the status line's text stays readable on its background.
TEST(MainWindow, AChangeOfAppearanceRetintsTheGlyphsAtOnceAndKeepsTheStatusLineReadable) {
    QtAppearanceApplier appearance;
    appearance.setAppearance(AppAppearanceMode::light, false);
    MainWindow window;
    window.resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    QAbstractItemModel* rows = window.libraryView()->sidebar()->model();
    ASSERT_GE(rows->rowCount(), 1);
    QAction* sidebarToggle = window.action("toggleSidebar");
    ASSERT_NE(sidebarToggle, nullptr);
    auto* statusCount = window.findChild<QLabel*>("statusCount");
    ASSERT_NE(statusCount, nullptr);
    for (const AppAppearanceMode mode : {AppAppearanceMode::dark, AppAppearanceMode::light, AppAppearanceMode::dark}) {
        appearance.setAppearance(mode, false);
        QTest::qWait(20);  // the windows take the new palette from the event loop
        const char* name = mode == AppAppearanceMode::dark ? "dark" : "light";
        const QColor text = window.palette().color(QPalette::WindowText);
        // Home's glyph and the sidebar button's, as drawn now (no rebuild in between).
        const QColor home = glyphColour(rows->index(0, 0).data(Qt::DecorationRole).value<QIcon>());
        const QColor toggle = glyphColour(sidebarToggle->icon());
        for (const QColor& drawn : {home, toggle}) {
            EXPECT_LE(std::abs(drawn.red() - text.red()) + std::abs(drawn.green() - text.green()) +
                          std::abs(drawn.blue() - text.blue()), 12)
                << name << ": " << drawn.name().toStdString() << " for " << text.name().toStdString();
        }
        EXPECT_GE(textContrast(statusCount), mode == AppAppearanceMode::dark ? 4.5 : 3.0) << name;
    }
    appearance.setAppearance(std::nullopt, false);
    window.close();
}

// Ctrl+Q is heard while a sheet covers the library window (a window-modal sheet blocks the
// window's own menu) and goes through the one quit decision, which with nothing playing ends the
// application at once, as it does from the window itself.
TEST(AppShell, CtrlQQuitsWhileASheetIsOpenOverTheLibraryWindow) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    vantle::testsupport::ScopedEnv dataDir("VANTLE_DATA_DIR", data.path().toStdString());
    struct Sheet {
        const char* what;
        std::function<void(MainWindow&)> open;
    };
    const Sheet sheets[] = {
        {"the scan sheet", [](MainWindow& main) {
             main.model().setScanDevice(vantle::Device{.id = 1, .serial = "RP5SIM0001", .displayName = "Pocket"});
         }},
        {"a window-modal message", [](MainWindow& main) {
             auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Note"), QStringLiteral("A note."),
                                         QMessageBox::Ok, &main);
             box->setAttribute(Qt::WA_DeleteOnClose);
             box->setWindowModality(Qt::WindowModal);
             box->open();
         }},
    };
    for (const Sheet& sheet : sheets) {
        SCOPED_TRACE(sheet.what);
        auto preferences = std::make_shared<NotifyingPreferences>(std::make_shared<vantle::InMemoryPreferences>());
        vantle::SessionCoordinator coordinator(preferences);
        MainWindow main(&coordinator, nullptr, preferences);
        AppShell shell(&coordinator, preferences, &main);
        shell.start();
        main.show();
        main.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main, 60000));
        sheet.open(main);
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 60000));
        QPointer<QWidget> modal = QApplication::activeModalWidget();
        bool hung = false;
        QTimer limit;  // bounds a hang only
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&] {
            hung = true;
            QApplication::quit();
        });
        limit.start(60000);
        QTimer::singleShot(0, modal, [modal] {
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : modal.data();
            QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
        });
        QApplication::exec();
        limit.stop();
        EXPECT_FALSE(hung) << "Ctrl+Q did nothing while the sheet was open";
        if (modal) modal->close();
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 60000));
    }
}
