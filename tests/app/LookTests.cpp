// What a person sees in each main view of the application (Home, All Games, a handheld's page with
// each tab, Settings with each tab, the game window with its pause sheet) in the default appearance
// ("System") on a light and on a dark desktop and in the forced Light and Dark: System draws as the
// forced appearance of the desktop's scheme, after a live switch each view draws as a start in that
// appearance draws it, every text and control stands out from what lies behind it, and the views fit
// a smaller window. The desktop's scheme comes from a portal of the test's own on the session bus
// the suite runs with.
//
// The views are the real ones, made as the application makes them (the main window with the device
// views, the application shell that switches the appearance, the game window) over a real
// coordinator and library file.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QAbstractSlider>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/ScopedEnv.hpp"
#include "App/AlertPresenter.hpp"
#include "App/AppIconTiles.hpp"
#include "App/AppShell.hpp"
#include "App/MainWindow.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "App/SettingsWindow.hpp"
#include "Design/AppearancePreferences.hpp"
#include "Design/QtDesign.hpp"
#include "Design/SettingsKit.hpp"
#include "Devices/ConnectSheet.hpp"
#include "Devices/DevicePage.hpp"
#include "Devices/HandheldPreviewView.hpp"
#include "Devices/PairingQRView.hpp"
#include "Devices/ScanPromptSheet.hpp"
#include "Devices/SheetSymbols.hpp"
#include "App/DeviceViewHosts.hpp"
#include "Library/GameTable.hpp"
#include "Library/LibrarySidebar.hpp"
#include "Library/LibraryView.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantlePlayer/NativePlayerWindow.hpp"
#include "VantlePlayer/QtMainThreadScheduler.hpp"
#include "../VantleNativeStream/ManualMainThreadScheduler.hpp"
#include "VantleSupport/Preferences.hpp"
#include "CompanionSheetOverHost.hpp"
#include "Contrast.hpp"
#include "FakePortal.hpp"
#include "PaintedTexts.hpp"
#include "WindowTestSupport.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

using apptest::waitFor;

// A view of the application, reached the way a person reaches it.
struct View {
    std::string name;
    enum class Window { main, settings, game } window = Window::main;
    SidebarItem item = SidebarItem::home();
    std::optional<DevicePageTab> tab;
    int settingsTab = 0;
};

std::vector<View> mainViews(int64_t deviceID) {
    return {
        {"Home", View::Window::main, SidebarItem::home(), std::nullopt, 0},
        {"All Games", View::Window::main, SidebarItem::allGames(), std::nullopt, 0},
        {"Device General", View::Window::main, SidebarItem::ofDevice(deviceID), DevicePageTab::general, 0},
        {"Device Controls", View::Window::main, SidebarItem::ofDevice(deviceID), DevicePageTab::controls, 0},
        {"Device Systems", View::Window::main, SidebarItem::ofDevice(deviceID), DevicePageTab::systems, 0},
        {"Device Library", View::Window::main, SidebarItem::ofDevice(deviceID), DevicePageTab::library, 0},
        {"Settings General", View::Window::settings, {}, std::nullopt, 0},
        {"Settings App Icon", View::Window::settings, {}, std::nullopt, 1},
        {"Settings Library", View::Window::settings, {}, std::nullopt, 2},
        {"Game Pause Sheet", View::Window::game, SidebarItem::home(), std::nullopt, 0},
    };
}

const char* modeName(AppAppearanceMode mode) { return mode == AppAppearanceMode::dark ? "dark" : "light"; }

// An appearance a person can have: the default, "System", on a light or a dark desktop, or a forced
// Light or Dark (on a light desktop).
struct Appearance {
    const char* name;
    AppAppearanceMode mode;
    bool desktopDark;

    bool dark() const { return mode == AppAppearanceMode::system ? desktopDark : mode == AppAppearanceMode::dark; }
};

constexpr Appearance systemLight{"system-light", AppAppearanceMode::system, false};
constexpr Appearance systemDark{"system-dark", AppAppearanceMode::system, true};
constexpr Appearance forcedLight{"light", AppAppearanceMode::light, false};
constexpr Appearance forcedDark{"dark", AppAppearanceMode::dark, false};
const Appearance everyAppearance[] = {systemLight, systemDark, forcedLight, forcedDark};

// Keeps every text cursor drawn while it lives, as on a desktop set not to blink: a field with the
// focus then draws alike in two pictures, however far apart a loaded machine takes them.
class TextCursorHeldOn {
public:
    TextCursorHeldOn() { QApplication::setCursorFlashTime(0); }
    ~TextCursorHeldOn() { QApplication::setCursorFlashTime(flash_); }
    TextCursorHeldOn(const TextCursorHeldOn&) = delete;
    TextCursorHeldOn& operator=(const TextCursorHeldOn&) = delete;

private:
    int flash_ = QApplication::cursorFlashTime();
};

// Grabs `widget` until two grabs a moment apart are the same: what moves (an entrance, a fade) has
// come to rest. A spinner turns while its work goes on and is left out of the comparison. The
// limit only ends a view that never rests.
QImage steadyGrab(QWidget* widget) {
    const auto still = [widget](QImage image) {
        QPainter blank(&image);
        for (Spinner* spinner : widget->findChildren<Spinner*>()) {
            if (spinner->isVisible()) blank.fillRect(QRect(spinner->mapTo(widget, QPoint(0, 0)), spinner->size()), Qt::black);
        }
        return image;
    };
    QImage last;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        apptest::settle();
        QTest::qWait(120);
        QImage now = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (!last.isNull() && still(now) == still(last)) return now;
        last = std::move(now);
    }
    ADD_FAILURE() << "the view never came to rest";
    return last;
}

// The application as it runs: the main window with the device views, the shell over it (menus,
// appearance), the Settings window when asked for, a game window when asked for.
class RunningApp {
public:
    RunningApp(SessionCoordinator& coordinator, std::shared_ptr<NotifyingPreferences> preferences,
               DeviceLinkAccess& link, QSize size)
        : main_(std::make_unique<MainWindow>(&coordinator, nullptr, preferences, nullptr,
                                             makeDeviceViewHosts(coordinator, link, preferences))) {
        shell_ = std::make_unique<AppShell>(&coordinator, preferences, main_.get());
        shell_->start();
        if (size.isValid()) main_->resize(size);  // else the size it opens in on this screen
        main_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(main_.get(), 60000));
    }
    ~RunningApp() {
        if (game_) game_->close();
        game_.reset();
        shell_.reset();
        main_.reset();
        apptest::settle();
    }

    AppShell& shell() { return *shell_; }
    MainWindow& main() { return *main_; }

    // Shows `view` and answers the widget that draws it.
    QWidget* show(const View& view, QSize settingsSize = {940, 720}) {
        switch (view.window) {
        case View::Window::main: {
            main_->model().setSidebarSelection(view.item);
            if (view.tab) {
                DevicePage* page = nullptr;
                EXPECT_TRUE(waitFor([&] { return (page = main_->findChild<DevicePage*>()) && page->isVisible(); }));
                if (page) page->setTab(*view.tab);
            }
            return main_.get();
        }
        case View::Window::settings: {
            SettingsWindow* settings = shell_->showSettings();
            settings->resize(settingsSize);
            settings->tabs()->setCurrentIndex(view.settingsTab);
            EXPECT_TRUE(QTest::qWaitForWindowExposed(settings, 60000));
            return settings;
        }
        case View::Window::game: {
            if (!game_) {
                game_ = std::make_unique<NativePlayerWindow>("Star Hopper", PlayerChromeLayout::Size{960, 540}, gameDefaults_,
                                                             std::make_shared<QtMainThreadScheduler>());
                game_->model().setSessionInfo(
                    {"Star Hopper", "Nintendo Entertainment System", "Mesen", "RetroArch", "Retroid Pocket 5", {}, true});
                game_->syncTitle();
                game_->show();
                game_->noteStreamSize({1280, 720});
                EXPECT_TRUE(QTest::qWaitForWindowExposed(game_->widget(), 60000));
                Image still = Image::filled(1280, 720, {40, 90, 160, 255});
                game_->freezeFrame(still);
                game_->setPaused(true);
            }
            return game_->widget();
        }
        }
        return nullptr;
    }

private:
    std::unique_ptr<MainWindow> main_;
    std::unique_ptr<AppShell> shell_;
    InMemoryPreferences gameDefaults_;
    std::unique_ptr<NativePlayerWindow> game_;
};

// A settings file and a library of the test's own with one handheld online and its games; no adb on
// this PC (the window's start-up probe always finds the same adb issue).
class Look : public ::testing::Test {
protected:
    void SetUp() override {
        startDesktop();
        prepare(true);
    }

    // The desktop's portal, light until a test says otherwise.
    void startDesktop() {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        desktop_ = std::make_unique<PortalService>();
        ASSERT_TRUE(desktop_->registered);
        desktop_->portal->scheme = 0;
    }

    // The settings file and the library; with `withHandheld` false, a first start's: no handheld
    // and no games.
    void prepare(bool withHandheld) {
        ASSERT_TRUE(dir_.isValid());
        dataDir_.emplace("VANTLE_DATA_DIR", dir_.filePath(QStringLiteral("data")).toStdString());
        settings_ = std::make_shared<InMemoryPreferences>();
        preferences_ = std::make_shared<NotifyingPreferences>(settings_);
        CoordinatorServices services;
        services.locateADB = []() -> std::optional<std::string> { return std::nullopt; };
        coordinator_ = std::make_unique<SessionCoordinator>(preferences_, services);
        auto store = coordinator_->ensureStore();
        if (!withHandheld) {
            coordinator_->refresh();
            ASSERT_TRUE(waitFor([&] { return !coordinator_->refreshing(); }));
            return;
        }
        device_ = store->upsertDevice(Device{.serial = "RP5SIM0001", .displayName = "Retroid Pocket 5",
                                             .model = "Retroid Pocket 5", .androidVersion = "13"});
        std::vector<Game> games;
        for (const auto& [title, system] : std::vector<std::pair<std::string, GameSystem>>{
                 {"Star Hopper", GameSystem::nes}, {"Cave Runner", GameSystem::nes}, {"Neon Drift", GameSystem::gba},
                 {"Pocket Quest", GameSystem::gba}, {"Lighthouse Keeper", GameSystem::gb},
                 {"Moon Garden", GameSystem::snes}, {"Tidal Racer", GameSystem::genesis}}) {
            games.push_back(Game{.deviceID = *device_.id, .displayName = title, .system = system,
                                 .romPathOrURI = "/sdcard/ROMs/" + title});
        }
        games = store->upsertGames(games);
        // One game played a day ago: Home features it.
        store->updateGamePlayState(*games.front().id, std::chrono::system_clock::now() - std::chrono::hours(24),
                                   GameStatus::active, 3600);
        coordinator_->refresh();
        ASSERT_TRUE(waitFor([&] { return !coordinator_->refreshing() && coordinator_->devices().size() == 1; }));
        coordinator_->setADBStates({{device_.serial, ADBDeviceStatus::device}});
        link_.vitals_[device_.serial] = DeviceVitals{76, true, DeviceVitals::Transport::usb};
    }
    void TearDown() override {
        apptest::settle();
        coordinator_.reset();
        dataDir_.reset();
        desktop_.reset();
    }

    // The desktop's scheme and the appearance applied before anything is built, as a start in it
    // would have them.
    void startIn(const Appearance& appearance) {
        desktop_->portal->scheme = appearance.desktopDark ? 1 : 0;
        desktopDark_ = appearance.desktopDark;
        std::optional<AppAppearanceMode> forced;
        if (appearance.mode != AppAppearanceMode::system) forced = appearance.mode;
        QtAppearanceApplier().setAppearance(forced, appearance.desktopDark);
        preferences_->setText(AppearancePreferences::modeKey, rawValue(appearance.mode));
    }
    void startIn(AppAppearanceMode mode) { startIn(mode == AppAppearanceMode::dark ? forcedDark : forcedLight); }

    // The application, once it has the desktop's answer.
    std::unique_ptr<RunningApp> run(QSize size = {1280, 800}) {
        auto app = std::make_unique<RunningApp>(*coordinator_, preferences_, link_, size);
        EXPECT_TRUE(waitFor([&] { return app->shell().appearance()->systemIsDark() == desktopDark_; }))
            << "the portal never answered";
        return app;
    }

    // The connect sheet for a handheld at a made-up address, shown and exposed; null, the failure
    // reported, when it does not come.
    static std::unique_ptr<ConnectSheet> showConnectSheet(DeviceLink& link) {
        std::unique_ptr<ConnectSheet> sheet(new ConnectSheet(link, ConnectRequest{"192.168.1.42", "37123"}));
        sheet->show();
        if (QTest::qWaitForWindowExposed(sheet.get(), 60000)) return sheet;
        ADD_FAILURE() << "the connect sheet was not shown";
        return nullptr;
    }

    // The segmented pickers, each shown in its window: Settings → Appearance, the connect sheet's
    // "Pair using" (the sheet made and shown here, kept with the pickers) and the handheld page's
    // sections. None when one of them is missing.
    struct SegmentedPicker {
        const char* what;
        QWidget* window;
        QWidget* picker;
    };
    struct SegmentedPickers {
        std::unique_ptr<ConnectSheet> sheet;
        std::vector<SegmentedPicker> each;
    };
    SegmentedPickers everySegmentedPicker(RunningApp& app, DeviceLink& link) {
        SegmentedPickers found{showConnectSheet(link), {}};
        if (!found.sheet) return found;
        QWidget* settings = app.show(mainViews(*device_.id)[6]);  // Settings, General
        QWidget* appearancePicker = nullptr;
        for (auto* control : settings->findChildren<AppearanceSegmentedControl*>()) {
            if (control->accessibleName() == QStringLiteral("App appearance")) appearancePicker = control;
        }
        QWidget* main = app.show(mainViews(*device_.id)[2]);  // the handheld's page, General
        auto* sections = main->findChild<QWidget*>(QStringLiteral("tabPicker"));
        auto* pairUsing = found.sheet->findChild<QPushButton*>(QStringLiteral("codeSegment"));
        if (!appearancePicker || !sections || !pairUsing) return found;
        found.each = {SegmentedPicker{"Appearance", settings, appearancePicker},
                      SegmentedPicker{"Pair using", found.sheet.get(), pairUsing->parentWidget()},
                      SegmentedPicker{"Device section", main, sections}};
        return found;
    }

    std::unique_ptr<PortalService> desktop_;
    bool desktopDark_ = false;

    QTemporaryDir dir_;
    std::optional<testsupport::ScopedEnv> dataDir_;
    std::shared_ptr<InMemoryPreferences> settings_;
    std::shared_ptr<NotifyingPreferences> preferences_;
    std::unique_ptr<SessionCoordinator> coordinator_;
    apptest::SetVitalsLink link_;
    Device device_;
};

// Where two pictures differ: the number of pixels and the rectangle around them.
struct Difference {
    int pixels = 0;
    QRect box;
};

Difference compare(const QImage& a, const QImage& b) {
    Difference d;
    if (a.size() != b.size()) {
        d.pixels = -1;
        return d;
    }
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (ra[x] == rb[x]) continue;
            ++d.pixels;
            d.box = d.box.united(QRect(x, y, 1, 1));
        }
    }
    return d;
}

// Where a failing comparison leaves its two pictures for a person to look at.
QString keepFor(const QString& name) {
    const QString dir = QDir::temp().filePath(QStringLiteral("vantle-look"));
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

QString fileName(const std::string& view, const char* what) {
    return QString::fromStdString(view).replace(QLatin1Char(' '), QLatin1Char('-')).toLower() + QLatin1Char('-') +
           QLatin1String(what) + QStringLiteral(".png");
}

}  // namespace

// For each main view and each direction: the view built in one appearance and switched live to the
// other draws, pixel for pixel, as the view built in that other appearance.
TEST_F(Look, ALiveSwitchDrawsEachViewAsAStartInThatAppearance) {
    const auto other = [](AppAppearanceMode mode) {
        return mode == AppAppearanceMode::light ? AppAppearanceMode::dark : AppAppearanceMode::light;
    };
    for (const auto& view : mainViews(*device_.id)) {
        // One start in each appearance serves both directions: its view at rest is the picture of a
        // start in that appearance, and the same view switched live is the other direction's.
        std::map<AppAppearanceMode, QImage> fresh;     // by the appearance started in
        std::map<AppAppearanceMode, QImage> switched;  // by the appearance switched to
        for (const auto from : {AppAppearanceMode::light, AppAppearanceMode::dark}) {
            SCOPED_TRACE(view.name + " started in " + modeName(from));
            startIn(from);
            auto app = run();
            QWidget* shown = app->show(view);
            fresh[from] = steadyGrab(shown);
            app->shell().appearance()->setAppAppearance(other(from));
            switched[other(from)] = steadyGrab(shown);
        }
        for (const auto to : {AppAppearanceMode::dark, AppAppearanceMode::light}) {
            const auto from = other(to);
            SCOPED_TRACE(view.name + " " + modeName(from) + " to " + modeName(to));
            const auto d = compare(fresh[to], switched[to]);
            if (d.pixels != 0) {
                const std::string label = view.name + " " + modeName(from) + "-to-" + modeName(to);
                fresh[to].save(keepFor(fileName(label, "fresh")));
                switched[to].save(keepFor(fileName(label, "switched")));
            }
            EXPECT_EQ(d.pixels, 0) << "differs in " << d.box.x() << "," << d.box.y() << " " << d.box.width() << "x"
                                   << d.box.height() << " (pictures in " << qPrintable(keepFor(QString())) << ")";
        }
    }
}

// A sheet left open across a live switch draws, pixel for pixel, as the sheet opened in the new
// appearance: the connect sheet's numbered steps and the folder sheet's symbols take the new colours.
TEST_F(Look, ASheetLeftOpenAcrossALiveSwitchDrawsAsOneOpenedInThatAppearance) {
    DeviceLink link(*coordinator_, DeviceLinkOptions{});
    // The code field's text cursor stays on, so the two pictures agree on it.
    const TextCursorHeldOn cursorOn;
    struct Sheet {
        std::string name;
        std::function<QDialog*()> open;
    };
    const Sheet sheets[] = {
        {"Connect sheet", [&]() -> QDialog* { return new ConnectSheet(link, ConnectRequest{"192.168.1.42", "37123"}); }},
        {"Folder sheet", [&]() -> QDialog* { return new ScanPromptSheet(*coordinator_, device_); }},
    };
    const auto grabOpen = [](QDialog* sheet) {
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet, 60000));
        return steadyGrab(sheet);
    };
    for (const Sheet& sheet : sheets) {
        for (const auto& [from, to] : {std::pair{AppAppearanceMode::light, AppAppearanceMode::dark},
                                      std::pair{AppAppearanceMode::dark, AppAppearanceMode::light}}) {
            SCOPED_TRACE(sheet.name + " " + modeName(from) + " to " + modeName(to));
            startIn(to);
            std::unique_ptr<QDialog> opened(sheet.open());
            const QImage fresh = grabOpen(opened.get());
            opened.reset();
            apptest::settle();
            startIn(from);
            std::unique_ptr<QDialog> left(sheet.open());
            grabOpen(left.get());
            QtAppearanceApplier().setAppearance(to, false);
            const QImage switched = steadyGrab(left.get());
            left.reset();
            apptest::settle();
            const auto d = compare(fresh, switched);
            if (d.pixels != 0) {
                const std::string label = sheet.name + " " + modeName(from) + "-to-" + modeName(to);
                fresh.save(keepFor(fileName(label, "fresh")));
                switched.save(keepFor(fileName(label, "switched")));
            }
            EXPECT_EQ(d.pixels, 0) << "differs in " << d.box.x() << "," << d.box.y() << " " << d.box.width() << "x"
                                   << d.box.height() << " (pictures in " << qPrintable(keepFor(QString())) << ")";
        }
    }
}

// A toast sits above the playback strip, and a panel never moves for it: with the game paused, the
// toast "No sound — …" comes and the pause sheet's texts stay where they were, while the toast's
// lines stand clear above the strip's buttons; in a regular window and in two compact ones (in the
// narrowest the toast takes two lines).
TEST_F(Look, AToastSitsAboveTheStripAndThePauseSheetNeverMovesForIt) {
    // The window's own main thread, with its timers held: a toast lasts until the test lets it
    // go, however long the grabs take on a busy machine.
    struct HeldTimers final : MainThreadScheduler {
        std::shared_ptr<QtMainThreadScheduler> main = std::make_shared<QtMainThreadScheduler>();
        vantle::testing::ManualMainThreadScheduler timers;
        std::shared_ptr<Pending> after(Duration delay, std::function<void()> task) override {
            return timers.after(delay, std::move(task));
        }
        void post(std::function<void()> task) override { main->post(std::move(task)); }
        void postReportingDrop(std::function<void()> task, std::function<void()> dropped) override {
            main->postReportingDrop(std::move(task), std::move(dropped));
        }
    };
    startIn(systemLight);
    for (const QSize size : {QSize(960, 540), QSize(400, 330), QSize(300, 300)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        InMemoryPreferences defaults;
        auto scheduler = std::make_shared<HeldTimers>();
        NativePlayerWindow game("Star Hopper", PlayerChromeLayout::Size{double(size.width()), double(size.height())},
                                defaults, scheduler);
        game.model().setSessionInfo(
            {"Star Hopper", "Nintendo Entertainment System", "Mesen", "RetroArch", "Retroid Pocket 5", {}, true});
        game.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(game.widget(), 60000));
        QWidget* window = game.widget();
        // The toast's lines (the texts `after` has and `before` had not) end above the strip's buttons.
        const auto clearOfStrip = [&](const std::vector<apptest::PaintedText>& before,
                                      const std::vector<apptest::PaintedText>& after) {
            int stripTop = window->height();
            for (QWidget* w : window->findChildren<QWidget*>()) {
                if (!QString::fromLatin1(w->metaObject()->className()).contains(QStringLiteral("PlaybackStrip")) || !w->isVisible())
                    continue;
                for (QWidget* button : w->findChildren<QWidget*>()) {
                    if (button->isVisible()) stripTop = std::min(stripTop, button->mapTo(window, QPoint(0, 0)).y());
                }
            }
            ASSERT_LT(stripTop, window->height()) << "the strip is not shown";
            int toastLines = 0;
            for (const auto& text : after) {
                if (std::any_of(before.begin(), before.end(), [&](const apptest::PaintedText& b) { return b.text == text.text; }))
                    continue;
                ++toastLines;
                EXPECT_LE(text.box.bottom(), stripTop) << qPrintable(text.text) << " runs down to " << text.box.bottom()
                                                       << ", the strip starts at " << stripTop;
            }
            EXPECT_GT(toastLines, 0) << "the toast was not drawn";
        };

        // Playing, the strip up with the pointer resting on it: it stays up however long the grabs
        // below take (the pointer's movement alone would let it hide after its delay).
        game.model().noteStripHover(true);
        steadyGrab(window);
        const auto playing = apptest::paintedTexts(window);
        game.model().showToast("Couldn't resume the game. Try Resume again.");
        apptest::settle();
        clearOfStrip(playing, apptest::paintedTexts(window));

        // Paused, with the pause sheet, once the toast's time is up.
        game.setPaused(true);
        scheduler->timers.advance(PlayerSessionModel::toastDuration);
        ASSERT_TRUE(waitFor([&] { return !game.model().toast(); }));
        steadyGrab(window);
        const auto before = apptest::paintedTexts(window);
        game.model().setSoundAvailable(false);
        apptest::settle();
        const auto after = apptest::paintedTexts(window);
        clearOfStrip(before, after);
        for (const auto& text : before) {
            const auto same = std::find_if(after.begin(), after.end(), [&](const apptest::PaintedText& a) { return a.text == text.text; });
            ASSERT_NE(same, after.end()) << qPrintable(text.text) << " went away";
            EXPECT_EQ(same->box, text.box) << qPrintable(text.text) << " moved from " << text.box.y() << " to " << same->box.y();
        }
        game.close();
        apptest::settle();
    }
}

// The toolbar's overflow button shows the application's own chevrons in the text colour of the
// appearance in use, from the start and after a live switch, as the toolbar's other symbols do.
TEST_F(Look, TheToolbarsOverflowButtonDrawsInEachAppearancesTextColour) {
    // The colour of the icon's strokes: its most opaque pixel (drawn large enough for the core of
    // a stroke to be opaque).
    const auto inkOf = [](const QIcon& icon) -> std::optional<QColor> {
        const QImage image = icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
        std::optional<QColor> ink;
        int alpha = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > alpha) {
                    alpha = c.alpha();
                    ink = c;
                }
            }
        }
        if (alpha < 255) return std::nullopt;
        return ink;
    };
    const auto sameRgb = [](const QColor& a, const QColor& b) { return a.rgb() == b.rgb(); };
    for (const auto& [from, to] : {std::pair{AppAppearanceMode::light, AppAppearanceMode::dark},
                                  std::pair{AppAppearanceMode::dark, AppAppearanceMode::light}}) {
        SCOPED_TRACE(std::string(modeName(from)) + " to " + modeName(to));
        startIn(from);
        auto app = run();
        auto* overflow = app->main().findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        ASSERT_NE(overflow, nullptr);
        auto ink = inkOf(overflow->icon());
        ASSERT_TRUE(ink.has_value()) << "the overflow button has no picture";
        EXPECT_TRUE(sameRgb(*ink, app->main().palette().color(QPalette::WindowText))) << qPrintable(ink->name());
        app->shell().appearance()->setAppAppearance(to);
        apptest::settle();
        ink = inkOf(overflow->icon());
        ASSERT_TRUE(ink.has_value()) << "the overflow button lost its picture";
        EXPECT_TRUE(sameRgb(*ink, app->main().palette().color(QPalette::WindowText))) << qPrintable(ink->name());
    }
}

namespace {

using apptest::contrast;
using apptest::luminance;

// One text (or a control's border) as drawn: the colour behind it, its own colour, their ratio and
// the least ratio it needs.
struct Measured {
    QString what;
    QRgb ink = 0;
    QRgb behind = 0;
    double ratio = 0;
    double needed = 4.5;
};

// Measures the colours in `area` of the picture: the colour behind is the one most pixels have (a
// text covers few of its box's pixels), the ink is the pixel that stands out from it the most (the
// core of a stroke, drawn at the text's full colour). What the picture shows is measured, so a
// colour from a palette, a style sheet or a painter counts alike.
std::optional<Measured> measure(const QImage& shot, const QRect& area) {
    const QRect inside = area.intersected(shot.rect());
    if (inside.width() < 2 || inside.height() < 2) return std::nullopt;
    std::map<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[row[x] | 0xff000000u];
    }
    const auto most = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; });
    Measured m;
    m.behind = most->first;
    for (const auto& [colour, count] : counts) {
        const double r = contrast(colour, m.behind);
        if (r > m.ratio) {
            m.ratio = r;
            m.ink = colour;
        }
    }
    return m;
}

// A control's box against the colour around it: the colour behind is the one most pixels of the
// ring of `margin` pixels around the box have, the ink the pixel of the box that stands out most.
std::optional<Measured> measureBox(const QImage& shot, const QRect& box, int margin) {
    const QRect outer = box.adjusted(-margin, -margin, margin, margin).intersected(shot.rect());
    if (box.width() < 2 || !shot.rect().contains(box)) return std::nullopt;
    std::map<QRgb, int> ring;
    for (int y = outer.top(); y <= outer.bottom(); ++y) {
        for (int x = outer.left(); x <= outer.right(); ++x) {
            if (!box.contains(x, y)) ++ring[shot.pixel(x, y) | 0xff000000u];
        }
    }
    if (ring.empty()) return std::nullopt;
    Measured m;
    m.behind = std::max_element(ring.begin(), ring.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb c = shot.pixel(x, y) | 0xff000000u;
            if (const double r = contrast(c, m.behind); r > m.ratio) {
                m.ratio = r;
                m.ink = c;
            }
        }
    }
    return m;
}

// A control's edge (the band of `band` pixels inside its box) against the colour around it (the one
// most pixels of the ring of `margin` pixels outside have): what shows where the control ends,
// leaving out what it holds (a field's text, a button's title).
std::optional<Measured> measureEdge(const QImage& shot, const QRect& box, int band, int margin) {
    if (box.width() < 2 * band + 2 || !shot.rect().contains(box)) return std::nullopt;
    std::map<QRgb, int> ring;
    const QRect outer = box.adjusted(-margin, -margin, margin, margin).intersected(shot.rect());
    for (int y = outer.top(); y <= outer.bottom(); ++y) {
        for (int x = outer.left(); x <= outer.right(); ++x) {
            if (!box.contains(x, y)) ++ring[shot.pixel(x, y) | 0xff000000u];
        }
    }
    if (ring.empty()) return std::nullopt;
    Measured m;
    m.behind = std::max_element(ring.begin(), ring.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const QRect inner = box.adjusted(band, band, -band, -band);
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (inner.contains(x, y)) continue;
            const QRgb c = shot.pixel(x, y) | 0xff000000u;
            if (const double r = contrast(c, m.behind); r > m.ratio) {
                m.ratio = r;
                m.ink = c;
            }
        }
    }
    m.needed = 3.0;
    return m;
}

QString describe(const QWidget* w, const QString& text) {
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) name += QLatin1Char('#') + w->objectName();
    return name + QStringLiteral(" \"") + text.left(40) + QLatin1Char('"');
}

// Whether text of this font counts as large: 18 points (24 pixels) or 14 points (18.66 pixels) bold.
bool largeText(const QFont& font) {
    const int pixels = QFontInfo(font).pixelSize();
    return pixels >= 24 || (pixels >= 19 && font.weight() >= QFont::Bold);
}

// Every text `root` draws that a person can see in `shot` (root's grab), each against what lies
// behind it: labels, buttons, table cells, list rows and the texts views paint themselves; and the
// box of each check box and radio button against the colour around it. Texts of disabled widgets
// and texts drawn faded (a row shown as unavailable) are left out, as WCAG leaves out inactive parts.
std::vector<Measured> measureTexts(QWidget* root, const QImage& shot) {
    std::vector<Measured> found;
    const double ratio = shot.devicePixelRatio();
    auto toShot = [&](const QWidget* w, QRect r) {
        r = r.intersected(w->visibleRegion().boundingRect());
        if (r.isEmpty()) return QRect();
        const QPoint at = w->mapTo(root, r.topLeft());
        return QRect(QPointF(at * ratio).toPoint(), QSizeF(r.size() * ratio).toSize());
    };
    // A menu's item that cannot be chosen now is drawn as unavailable by its enabled menu.
    const auto unavailableItem = [](const apptest::PaintedText& text) {
        auto* menu = qobject_cast<QMenu*>(text.painter.data());
        if (!menu) return false;
        for (const QAction* action : menu->actions()) {
            if (!action->isEnabled() && QString(action->text()).remove(QLatin1Char('&')) == text.text) return true;
        }
        return false;
    };
    for (const apptest::PaintedText& text : apptest::paintedTexts(root)) {
        if (!text.painter || text.faded || !text.painter->isEnabled() || unavailableItem(text)) continue;
        // A text a scroll edge cuts above or below its middle shows a sliver without ink: a person
        // scrolls to read it, and it is measured where it shows whole.
        const double middle = text.whole.center().y();
        if (text.box.top() > middle || text.box.bottom() < middle) continue;
        const QRect area = QRectF(text.box.topLeft() * ratio, text.box.size() * ratio).toAlignedRect();
        if (auto m = measure(shot, area)) {
            m->what = describe(text.painter, text.text);
            m->needed = largeText(text.font) ? 3.0 : 4.5;
            found.push_back(*m);
        }
    }
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible() || !w->isEnabled() || w->window() != root) continue;
        // Where a framed control ends: a push button's, a field's, a pop-up button's edge.
        auto* push = qobject_cast<QPushButton*>(w);
        auto* field = qobject_cast<QLineEdit*>(w);
        if ((push && !push->isFlat()) || (field && field->hasFrame()) || qobject_cast<QComboBox*>(w)) {
            if (w->visibleRegion().boundingRect() == w->rect()) {
                if (auto m = measureEdge(shot, toShot(w, w->rect()), static_cast<int>(2 * ratio), static_cast<int>(3 * ratio))) {
                    m->what = describe(w, push ? push->text() : QString()) + QStringLiteral(" (its edge)");
                    found.push_back(*m);
                }
            }
            continue;
        }
        auto* button = qobject_cast<QAbstractButton*>(w);
        const bool check = qobject_cast<QCheckBox*>(button) != nullptr;
        if (!check && !qobject_cast<QRadioButton*>(button)) continue;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect indicator = button->style()->subElementRect(
            check ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option, button);
        // The box against the colour around it (a ring of three pixels).
        if (auto m = measureBox(shot, toShot(button, indicator), static_cast<int>(3 * ratio))) {
            m->what = describe(button, button->text()) + QStringLiteral(" (its box)");
            m->needed = 3.0;
            found.push_back(*m);
        }
    }
    return found;
}

}  // namespace

// Each main view in System on a light and on a dark desktop and in the forced Light and Dark: every
// text the view draws at least 4.5:1 against what lies behind it, large text and the boxes of check
// boxes and radio buttons at least 3:1 (WCAG 2.1 AA). The figures of each view (texts measured, the
// lowest ratio) are written to the test's output.
TEST_F(Look, EveryTextOfEachViewStandsOutFromWhatLiesBehindIt) {
    for (const Appearance& appearance : everyAppearance) {
        startIn(appearance);
        auto app = run();
        for (const auto& view : mainViews(*device_.id)) {
            SCOPED_TRACE(view.name + " " + appearance.name);
            QWidget* shown = app->show(view);
            const QImage shot = steadyGrab(shown);
            const auto texts = measureTexts(shown, shot);
            double lowest = 99;
            QString lowestWhat;
            for (const auto& m : texts) {
                if (m.ratio < lowest) {
                    lowest = m.ratio;
                    lowestWhat = m.what;
                }
                EXPECT_GE(m.ratio, m.needed) << qPrintable(m.what) << ": " << qPrintable(QColor(m.ink).name()) << " on "
                                             << qPrintable(QColor(m.behind).name()) << " is " << m.ratio << ":1";
            }
            EXPECT_GT(texts.size(), 3u) << "the view's texts were not found";
            std::printf("contrast %-18s %-12s %3zu texts, lowest %.2f:1 (%s)\n", view.name.c_str(), appearance.name,
                        texts.size(), lowest, qPrintable(lowestWhat));
        }
    }
}

// Two marks that are not text stand out at 3:1 in each appearance: the check mark of the chosen
// App Icon tile against the tile, and the ring of the connect sheet's focused code field against
// the sheet.
TEST_F(Look, TheChosenIconsMarkAndTheFocusedCodeFieldsRingStandOut) {
    DeviceLink link(*coordinator_, DeviceLinkOptions{});
    for (const Appearance& appearance : everyAppearance) {
        SCOPED_TRACE(appearance.name);
        startIn(appearance);
        {
            auto app = run();
            QWidget* settings = app->show(mainViews(*device_.id)[7]);  // Settings, App Icon
            const QImage shot = steadyGrab(settings);
            int chosen = 0;
            for (IconChoiceButton* tile : settings->findChildren<IconChoiceButton*>()) {
                if (!tile->isSelected() || !tile->isVisible()) continue;
                ++chosen;
                // The mark: 20 pixels square, 16 from the tile's right edge, in its middle.
                const QRect mark(tile->width() - 16 - 20, (tile->height() - 20) / 2, 20, 20);
                const auto m = measureBox(shot, QRect(tile->mapTo(settings, mark.topLeft()), mark.size()), 3);
                ASSERT_TRUE(m.has_value());
                EXPECT_GE(m->ratio, 3.0) << qPrintable(tile->objectName()) << "'s mark " << qPrintable(QColor(m->ink).name())
                                         << " on " << qPrintable(QColor(m->behind).name()) << " is " << m->ratio << ":1";
            }
            EXPECT_GT(chosen, 0) << "no chosen tile in sight";
        }
        const auto sheet = showConnectSheet(link);
        ASSERT_TRUE(sheet);
        sheet->activateWindow();
        auto* code = sheet->findChild<QWidget*>(QStringLiteral("code"));
        ASSERT_NE(code, nullptr);
        code->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitFor([&] { return code->hasFocus(); }));
        const QImage shot = steadyGrab(sheet.get());
        const auto m = measureEdge(shot, QRect(code->mapTo(sheet.get(), QPoint(0, 0)), code->size()), 2, 3);
        ASSERT_TRUE(m.has_value());
        EXPECT_GE(m->ratio, 3.0) << "the focused code field's ring " << qPrintable(QColor(m->ink).name()) << " on "
                                 << qPrintable(QColor(m->behind).name()) << " is " << m->ratio << ":1";
        std::printf("non-text %-12s code field ring %.2f:1\n", appearance.name, m->ratio);
    }
}

// System draws each main view, pixel for pixel, as the forced appearance that matches the desktop:
// on a light desktop as Light, on a dark one as Dark (but for the appearance picker's chosen
// segment).
TEST_F(Look, SystemDrawsEachViewAsTheForcedAppearanceOfTheDesktop) {
    std::map<std::string, QImage> forced;
    for (const Appearance& appearance : {forcedLight, forcedDark, systemLight, systemDark}) {
        startIn(appearance);
        auto app = run();
        for (const auto& view : mainViews(*device_.id)) {
            QWidget* shown = app->show(view);
            QImage shot = steadyGrab(shown);
            // The appearance picker shows which appearance is chosen: the one place that differs.
            for (QAbstractButton* segment : shown->findChildren<QAbstractButton*>()) {
                if (!segment->isVisible() || segment->window() != shown) continue;
                if (segment->objectName() != QStringLiteral("System") && segment->objectName() != QStringLiteral("Light") &&
                    segment->objectName() != QStringLiteral("Dark")) {
                    continue;
                }
                QPainter blank(&shot);
                blank.fillRect(QRect(segment->mapTo(shown, QPoint(0, 0)), segment->size()).adjusted(-2, -2, 2, 2), Qt::black);
            }
            const std::string key = view.name + (appearance.dark() ? " dark" : " light");
            if (appearance.mode != AppAppearanceMode::system) {
                forced[key] = shot;
                continue;
            }
            SCOPED_TRACE(view.name + " " + appearance.name);
            const auto d = compare(forced[key], shot);
            if (d.pixels != 0) {
                forced[key].save(keepFor(fileName(view.name + " " + appearance.name, "forced")));
                shot.save(keepFor(fileName(view.name + " " + appearance.name, "system")));
            }
            EXPECT_EQ(d.pixels, 0) << "differs in " << d.box.x() << "," << d.box.y() << " " << d.box.width() << "x"
                                   << d.box.height() << " (pictures in " << qPrintable(keepFor(QString())) << ")";
        }
    }
}

namespace {

// Whether a widget is seen whole: inside every ancestor up to its window (a splitter's pane, a
// scroll area's viewport, the window itself).
bool seenWhole(const QWidget* w) {
    QRect r(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    for (const QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
        const QRect ancestor(a->mapTo(w->window(), QPoint(0, 0)), a->size());
        if (!ancestor.contains(r)) return false;
        if (a->isWindow()) break;
    }
    return true;
}

bool insideScrollArea(const QWidget* w) {
    for (const QWidget* a = w->parentWidget(); a && !a->isWindow(); a = a->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(a)) return true;
    }
    return false;
}

// The scroll area a widget lies in that scrolls only up and down, if any: what sticks out of its
// viewport to the side is cut.
const QAbstractScrollArea* upDownScrollArea(const QWidget* w) {
    for (const QWidget* a = w->parentWidget(); a && !a->isWindow(); a = a->parentWidget()) {
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(a)) {
            return area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff ? area : nullptr;
        }
    }
    return nullptr;
}

// The texts a person sees cut: a label whose laid-out text needs more room than its box has (wider,
// or more lines than its height holds), a label shortened with "…" whose tooltip holds the whole
// text, a label outside a scroll area that a pane or the window cuts, or one that sticks out to
// the side of a scroll area that only scrolls up and down. With `within`, only the labels in it.
std::vector<QString> cutTexts(QWidget* root, const QWidget* within = nullptr) {
    std::vector<QString> cut;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().trimmed().isEmpty() || label->window() != root) continue;
        if (within && !within->isAncestorOf(label)) continue;
        const QRect box = label->contentsRect();
        const QString what = describe(label, label->text());
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height() + 1) cut.push_back(what + QStringLiteral(" (too tall)"));
        } else {
            if (label->sizeHint().width() > label->width() + 1 && label->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored) {
                cut.push_back(what + QStringLiteral(" (too wide)"));
            } else if (label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text())) {
                int widest = 0;
                for (const QString& line : label->text().split(QLatin1Char('\n')))
                    widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
                if (widest > box.width() + 1) cut.push_back(what + QStringLiteral(" (too wide)"));
            }
            if (label->pixmap().isNull() && label->minimumSizeHint().height() > label->height() + 1)
                cut.push_back(what + QStringLiteral(" (too short)"));
        }
        const QChar ellipsis(0x2026);
        if (label->text().contains(ellipsis) && !label->toolTip().isEmpty() && !label->toolTip().contains(ellipsis))
            cut.push_back(what + QStringLiteral(" (shortened with \u2026)"));
        if (!insideScrollArea(label) && !seenWhole(label)) cut.push_back(what + QStringLiteral(" (cut by its pane)"));
        if (const QAbstractScrollArea* area = upDownScrollArea(label)) {
            const int left = label->mapTo(area->viewport(), QPoint(0, 0)).x();
            if (left < 0 || left + label->width() > area->viewport()->width() + 1)
                cut.push_back(what + QStringLiteral(" (sticks out of its scroll area)"));
        }
    }
    return cut;
}

// The shown button with this text, if any.
QAbstractButton* buttonNamed(QWidget* root, const QString& text) {
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && button->text() == text) return button;
    }
    return nullptr;
}

// With VANTLE_LOOK_SHOTS set, keeps `shot` there for the gallery as
// 160-<stem>-<appearance>[-at-<scale>x].png.
void keepForGallery(const QImage& shot, const QString& stem, const char* appearance) {
    const QString shots = qEnvironmentVariable("VANTLE_LOOK_SHOTS");
    if (shots.isEmpty()) return;
    const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1;
    QDir().mkpath(shots);
    const QString name = QStringLiteral("160-%1-%2%3.png")
                             .arg(stem, QLatin1String(appearance), scale > 1 ? QStringLiteral("-at-%1x").arg(scale) : QString());
    shot.save(QDir(shots).filePath(name));
}

bool inSight(const QWidget* w) {
    if (!seenWhole(w)) return false;
    for (const QWidget* a = w->parentWidget(); a && !a->isWindow(); a = a->parentWidget()) {
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(a)) {
            const QRect viewport(area->viewport()->mapTo(w->window(), QPoint(0, 0)), area->viewport()->size());
            if (!viewport.contains(QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()))) return false;
        }
    }
    return true;
}

}  // namespace

// Each main view in a window of 1100 × 700 (a size the window remembers; the suite runs again at
// QT_SCALE_FACTOR=2, there in System on a light and a dark desktop only), in each appearance: no
// text cut by its box or by the pane it sits in, and on Home and All Games (a game selected) "Play
// on PC" in sight without scrolling. With VANTLE_LOOK_SHOTS set, each view is saved there for the
// gallery.
TEST_F(Look, EachViewFitsASmallerWindowWithItsPrimaryActionInSight) {
    const bool scaled = qEnvironmentVariableIsSet("QT_SCALE_FACTOR");
    for (const Appearance& appearance : everyAppearance) {
        if (scaled && appearance.mode != AppAppearanceMode::system) continue;
        startIn(appearance);
        auto app = run({1100, 700});
        const auto games = coordinator_->libraryGames();
        ASSERT_FALSE(games.empty());
        for (const auto& view : mainViews(*device_.id)) {
            SCOPED_TRACE(view.name + " " + appearance.name);
            if (view.item.kind == SidebarItem::Kind::allGames) coordinator_->setSelection({*games.front().id});
            QWidget* shown = app->show(view, {780, 600});
            const QImage shot = steadyGrab(shown);
            for (const QString& cut : cutTexts(shown)) ADD_FAILURE() << "cut: " << qPrintable(cut);
            if (view.item.kind == SidebarItem::Kind::home || view.item.kind == SidebarItem::Kind::allGames) {
                if (view.window == View::Window::main) {
                    QAbstractButton* play = buttonNamed(shown, QStringLiteral("Play on PC"));
                    EXPECT_NE(play, nullptr) << "no Play on PC";
                    if (play) EXPECT_TRUE(inSight(play)) << "Play on PC is out of sight";
                }
            }
            keepForGallery(shot, QStringLiteral("small-") + QString::fromStdString(view.name).replace(QLatin1Char(' '), QLatin1Char('-')).toLower(), appearance.name);
        }
    }
}

// The handheld's page in a window 640 px wide, each section, in System on a light and on a dark
// desktop: no text of the page cut and nothing reaching past its right edge (the page never scrolls
// sideways). With VANTLE_LOOK_SHOTS set, each section's whole page (as far down as it scrolls) is
// saved there for the gallery.
TEST_F(Look, EachSectionOfTheDevicePageFitsAWindow640PixelsWide) {
    for (const Appearance& appearance : {systemLight, systemDark}) {
        startIn(appearance);
        auto app = run({640, 700});
        for (const auto& view : mainViews(*device_.id)) {
            if (!view.tab) continue;
            SCOPED_TRACE(view.name + " " + appearance.name);
            QWidget* shown = app->show(view);
            auto* page = shown->findChild<DevicePage*>();
            ASSERT_TRUE(page);
            auto* scroll = page->findChild<QScrollArea*>();
            ASSERT_TRUE(scroll);
            const QImage shot = steadyGrab(scroll->widget());
            for (const QString& cut : cutTexts(shown, page)) ADD_FAILURE() << "cut: " << qPrintable(cut);
            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "the page scrolls sideways";
            keepForGallery(shot, QStringLiteral("narrow-") + QString::fromStdString(view.name).replace(QLatin1Char(' '), QLatin1Char('-')).toLower(), appearance.name);
        }
    }
}

namespace {

// Whether a person can bring `w` into view: it lies inside each of its ancestors up to its window,
// except where an ancestor is a scroll area's viewport, which brings it in by scrolling up and down
// (and sideways where the area scrolls sideways).
bool reachable(const QWidget* w) {
    QRect r(QPoint(0, 0), w->size());
    const QWidget* child = w;
    for (const QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
        r.translate(child->pos());
        const auto* area = qobject_cast<const QAbstractScrollArea*>(a->parentWidget());
        const QRect inside(QPoint(0, 0), a->size());
        if (area && area->viewport() == a) {
            if (area->horizontalScrollBar()->maximum() == 0 && (r.left() < inside.left() - 1 || r.right() > inside.right() + 1))
                return false;
            r = inside;  // scrolled into view, it is seen where the viewport is
        } else if (!inside.adjusted(-1, -1, 1, 1).contains(r)) {
            return false;
        }
        if (a->isWindow()) return true;
        child = a;
    }
    return true;
}

// The controls of `root` a person cannot reach: each shown button, field, pop-up, slider, scroll
// bar and list (and anything else the keyboard stops on) that lies even partly outside the window
// or outside a pane it sits in, where no scrolling brings it in.
std::vector<QString> unreachableControls(QWidget* root) {
    std::vector<QString> out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->window() != root || w->width() <= 0 || w->height() <= 0) continue;
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSlider*>(w) ||
                             qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w) ||
                             ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy());
        if (!control || reachable(w)) continue;
        const QRect at(w->mapTo(root, QPoint(0, 0)), w->size());
        QString text;
        if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
        if (text.isEmpty()) text = w->accessibleName();
        out.push_back(describe(w, text) + QStringLiteral(" at %1,%2 %3x%4").arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height()));
    }
    return out;
}

// The texts `root` draws cut off: a text (a label's, a button's, a row's, a painted caption) whose
// whole run reaches past the window's side or past the clip of what it is drawn in, other than a
// scroll area's edge in the direction it scrolls. A text shortened to fit is drawn whole, ending
// in "…".
std::vector<QString> clippedTexts(QWidget* root) {
    std::vector<QString> out;
    const QRectF window(QPointF(0, 0), QSizeF(root->size()));
    for (const apptest::PaintedText& text : apptest::paintedTexts(root)) {
        if (!text.painter || text.painter->window() != root) continue;
        // The scroll area it is drawn in; a list's header scrolls with its list.
        const QAbstractScrollArea* area = nullptr;
        for (QWidget* a = text.painter; a && !a->isWindow(); a = a->parentWidget()) {
            if ((area = qobject_cast<const QAbstractScrollArea*>(a)) && !qobject_cast<const QHeaderView*>(a)) break;
            area = nullptr;
        }
        const bool sideways = area && area->horizontalScrollBar()->maximum() > 0;
        const bool upDown = area && area->verticalScrollBar()->maximum() > 0;
        const QRectF& whole = text.whole;
        const QRectF& shown = text.box;
        QString why;
        if (whole.left() < window.left() - 1 || whole.right() > window.right() + 1) why = QStringLiteral("past the window's side");
        else if (!sideways && (shown.left() > whole.left() + 1.5 || shown.right() < whole.right() - 1.5)) why = QStringLiteral("cut at its side");
        else if (!upDown && !area && (shown.top() > whole.top() + 1.5 || shown.bottom() < whole.bottom() - 1.5)) why = QStringLiteral("cut above or below");
        if (why.isEmpty()) continue;
        out.push_back(describe(text.painter, text.text) +
                      QStringLiteral(" (%1: drawn %2 px of %3)").arg(why).arg(shown.width(), 0, 'f', 0).arg(whole.width(), 0, 'f', 0));
    }
    return out;
}

}  // namespace

// The application in a window 640 px wide, the narrowest the library window goes, in System on a
// light and on a dark desktop and in the forced Light and Dark: in each main view (Home, All Games as covers and as a list, a
// system's page, the devices page, each section of a handheld's page) with the sidebar folded as
// the window's width folds it and with the sidebar shown again by the person (with the window's
// Sidebar button, and left shown), and in Settings at its own narrowest, every control lies where a
// person can reach it (inside the window and its pane, or where its pane scrolls), no text is cut
// off (a text shortened to fit ends in "…"), the page keeps its 240 px and the handheld's page never
// scrolls sideways. With the sidebar shown, the page keeps room for Home's heading on one line. With VANTLE_LOOK_SHOTS set,
// each view is saved there for the gallery.
TEST_F(Look, EveryViewOfAWindow640PixelsWideKeepsItsControlsInReachAndNoTextCut) {
    struct NarrowView {
        std::string name;
        std::function<QWidget*(RunningApp&)> show;
    };
    const int64_t deviceID = *device_.id;
    const auto inMain = [this](SidebarItem item, LibraryStyle style = LibraryStyle::covers, std::optional<DevicePageTab> tab = {}) {
        return [this, item, style, tab](RunningApp& app) -> QWidget* {
            app.main().model().setLibraryStyle(style);
            const auto games = coordinator_->libraryGames();
            if (!games.empty()) coordinator_->setSelection({*games.front().id});
            return app.show(View{"", View::Window::main, item, tab, 0});
        };
    };
    std::vector<NarrowView> views = {
        {"Home", inMain(SidebarItem::home())},
        {"All Games covers", inMain(SidebarItem::allGames())},
        {"All Games list", inMain(SidebarItem::allGames(), LibraryStyle::list)},
        {"GBA page", inMain(SidebarItem::ofSystem(GameSystem::gba))},
        {"Devices", inMain(SidebarItem::devices())},
    };
    for (const auto& [tab, name] : std::vector<std::pair<DevicePageTab, std::string>>{{DevicePageTab::general, "General"},
                                                                                   {DevicePageTab::controls, "Controls"},
                                                                                   {DevicePageTab::systems, "Systems"},
                                                                                   {DevicePageTab::library, "Library"}})
        views.push_back({"Device " + name, inMain(SidebarItem::ofDevice(deviceID), LibraryStyle::covers, tab)});
    for (const auto& [settingsTab, name] : std::vector<std::pair<int, std::string>>{{0, "General"}, {1, "App Icon"}, {2, "Library"}}) {
        views.push_back({"Settings " + name, [index = settingsTab](RunningApp& app) {
                             return app.show(View{"", View::Window::settings, {}, std::nullopt, index}, {640, 600});
                         }});
    }
    for (const Appearance& appearance : everyAppearance) {
        startIn(appearance);
        auto app = run({640, 700});
        for (const bool sidebarShown : {false, true}) {
            for (const NarrowView& view : views) {
                const bool inSettings = view.name.rfind("Settings", 0) == 0;
                if (sidebarShown && inSettings) continue;
                SCOPED_TRACE(view.name + (sidebarShown ? " with the sidebar" : "") + " " + appearance.name);
                QWidget* shown = view.show(*app);
                MainWindow& main = app->main();
                if (!inSettings) {
                    // As a person has it: folded by the window's width, or shown again with the
                    // window's own Sidebar button and left shown from view to view.
                    QAction* toggle = main.findChild<QAction*>(QStringLiteral("toggleSidebar"));
                    ASSERT_NE(toggle, nullptr);
                    if (main.libraryView()->sidebar()->isVisible() != sidebarShown) toggle->trigger();
                    apptest::settle();
                    EXPECT_EQ(main.libraryView()->sidebar()->isVisible(), sidebarShown);
                    EXPECT_EQ(main.width(), 640);
                }
                const QImage shot = steadyGrab(shown);
                for (const QString& control : unreachableControls(shown)) ADD_FAILURE() << "out of reach: " << qPrintable(control);
                for (const QString& text : clippedTexts(shown)) ADD_FAILURE() << "cut: " << qPrintable(text);
                if (!inSettings) {
                    // The page never scrolls sideways (a text that would go past its side is
                    // shortened or wraps), and it keeps the room its texts are laid out for.
                    QWidget* page = main.libraryView()->currentPage();
                    ASSERT_NE(page, nullptr);
                    EXPECT_GE(page->width(), 240) << "the page is " << page->width() << " px wide";
                    if (auto* device = page->findChild<DevicePage*>(); device || (device = qobject_cast<DevicePage*>(page))) {
                        if (auto* scroll = device->findChild<QScrollArea*>()) {
                            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "the handheld's page scrolls sideways";
                        }
                    }
                }
                if (view.name == "Home") {
                    // Home's heading (the featured game's title) on one line.
                    QLabel* heading = nullptr;
                    for (QLabel* label : shown->findChildren<QLabel*>()) {
                        if (label->isVisible() && label->text() == QStringLiteral("Star Hopper") &&
                            main.libraryView()->currentPage()->isAncestorOf(label))
                            heading = label;
                    }
                    ASSERT_NE(heading, nullptr) << "Home's heading is not shown";
                    EXPECT_LT(heading->height(), heading->fontMetrics().lineSpacing() * 2) << "Home's heading wraps";
                }
                QString stem = QStringLiteral("640-") + QString::fromStdString(view.name).replace(QLatin1Char(' '), QLatin1Char('-')).toLower();
                if (sidebarShown) stem += QStringLiteral("-sidebar");
                keepForGallery(shot, stem, appearance.name);
            }
        }
    }
}

namespace {

// The painted titles shortened with "…" while their line has the room the whole title needs: the
// room up to the next text painted on the line, and the room left free at the line's end (before
// its widget's edge, less a margin). The whole title is the game's name the shortened one begins
// with.
std::vector<QString> titlesCutWithRoom(QWidget* window, const std::vector<Game>& games) {
    const QChar ellipsis(0x2026);
    const auto texts = apptest::paintedTexts(window);
    std::vector<QString> cut;
    for (const apptest::PaintedText& text : texts) {
        if (!text.text.endsWith(ellipsis) || !text.painter) continue;
        const QString kept = text.text.chopped(1);
        const Game* whole = nullptr;
        for (const Game& game : games) {
            if (QString::fromStdString(game.displayName).startsWith(kept)) whole = &game;
        }
        if (!whole) continue;
        const QRectF box = text.whole;
        const double edge = QRectF(text.painter->mapTo(window, QPoint(0, 0)), text.painter->size()).right() - 24;
        double next = edge, end = box.right();
        for (const apptest::PaintedText& other : texts) {
            if (&other == &text || other.painter != text.painter || other.whole.bottom() < box.top() ||
                other.whole.top() > box.bottom())
                continue;
            end = std::max(end, other.whole.right());
            if (other.whole.left() >= box.right()) next = std::min(next, other.whole.left());
        }
        const double lacking = QFontMetricsF(text.font).horizontalAdvance(QString::fromStdString(whole->displayName)) - box.width();
        const double free = std::max(0.0, next - box.right() - 8) + std::max(0.0, edge - end);
        if (lacking <= free) {
            cut.push_back(QStringLiteral("\"%1\" drawn %2 px wide at %3,%4, %5 px short, where its line has %6 px free")
                              .arg(text.text)
                              .arg(box.width(), 0, 'f', 0)
                              .arg(box.left(), 0, 'f', 0)
                              .arg(box.top(), 0, 'f', 0)
                              .arg(lacking, 0, 'f', 0)
                              .arg(free, 0, 'f', 0));
        }
    }
    return cut;
}

}  // namespace

// A window of 2560 × 1440 with games of long names, in System on a light and on a dark desktop and
// in the forced Light and Dark: on Home, on All Games as covers and as a list and on a system's page, no game's title is shortened
// with "…" while its line has the room for the whole of it. With VANTLE_LOOK_SHOTS set, each view is
// saved there for the gallery.
TEST_F(Look, AWindowOf2560By1440ShortensNoTitleItsLineHasRoomFor) {
    auto store = coordinator_->ensureStore();
    store->upsertGames({Game{.deviceID = *device_.id, .displayName = "Pixel Quest Adventures", .system = GameSystem::gba,
                             .romPathOrURI = "/sdcard/ROMs/Pixel Quest Adventures"},
                        Game{.deviceID = *device_.id, .displayName = "The Lighthouse Keeper's Long Night", .system = GameSystem::gb,
                             .romPathOrURI = "/sdcard/ROMs/The Lighthouse Keeper's Long Night"}});
    coordinator_->refresh();
    ASSERT_TRUE(waitFor([&] { return !coordinator_->refreshing() && coordinator_->libraryGames().size() == 9; }));
    const auto games = coordinator_->libraryGames();
    // Both played: the first leads Home, the other stands on its Recently Played shelf.
    for (const Game& game : games) {
        if (game.displayName.size() > 20)
            store->updateGamePlayState(*game.id,
                                       std::chrono::system_clock::now() - std::chrono::hours(game.system == GameSystem::gba ? 1 : 2),
                                       GameStatus::active, 600);
    }
    coordinator_->refresh();
    ASSERT_TRUE(waitFor([&] { return !coordinator_->refreshing(); }));
    struct WideView {
        std::string name;
        SidebarItem item;
        LibraryStyle style;
    };
    const std::vector<WideView> views{{"Home", SidebarItem::home(), LibraryStyle::covers},
                                      {"All Games covers", SidebarItem::allGames(), LibraryStyle::covers},
                                      {"All Games list", SidebarItem::allGames(), LibraryStyle::list},
                                      {"GBA page", SidebarItem::ofSystem(GameSystem::gba), LibraryStyle::covers}};
    for (const Appearance& appearance : everyAppearance) {
        startIn(appearance);
        auto app = run({2560, 1440});
        for (const WideView& view : views) {
            SCOPED_TRACE(view.name + " " + appearance.name);
            app->main().model().setLibraryStyle(view.style);
            coordinator_->setSelection({*games.front().id});
            QWidget* shown = app->show(View{"", View::Window::main, view.item, std::nullopt, 0});
            EXPECT_EQ(shown->width(), 2560);
            const QImage shot = steadyGrab(shown);
            for (const QString& cut : titlesCutWithRoom(shown, games)) ADD_FAILURE() << "cut with room: " << qPrintable(cut);
            keepForGallery(shot, QStringLiteral("2560-") + QString::fromStdString(view.name).replace(QLatin1Char(' '), QLatin1Char('-')).toLower(),
                           appearance.name);
        }
    }
}

namespace {

// A first start: no handheld, no games.
class EmptyLook : public Look {
protected:
    void SetUp() override {
        startDesktop();
        prepare(false);
    }
};

}  // namespace

// Home's empty state on a first start ("Connect your handheld"), in the window as it opens on this
// screen and in one of 1100 × 700, in System on a light and on a dark desktop: no text cut and "Add Device…" in sight
// without scrolling. The scale-2 run gives the suite a 1280 × 800 screen, where the window opens at
// 624 × 374 and Home's pane is narrower than the text once was. With VANTLE_LOOK_SHOTS set, each is
// saved there for the gallery.
TEST_F(EmptyLook, HomesEmptyStateFitsTheWindowItOpensInAndASmallerOne) {
    for (const Appearance& appearance : {systemLight, systemDark}) {
        for (const QSize size : {QSize(), QSize(1100, 700)}) {
            const std::string sizeName = size.isValid() ? "1100x700" : "as it opens";
            SCOPED_TRACE(std::string(appearance.name) + " " + sizeName);
            startIn(appearance);
            settings_->remove(MainWindow::geometryKey);  // each window opens as on a first start
            auto app = run(size);
            QWidget* shown = app->show(View{});
            const QImage shot = steadyGrab(shown);
            ASSERT_NE(buttonNamed(shown, QStringLiteral("Add Device\u2026")), nullptr) << "not the empty state";
            for (const QString& cut : cutTexts(shown)) ADD_FAILURE() << "cut: " << qPrintable(cut);
            QAbstractButton* add = buttonNamed(shown, QStringLiteral("Add Device\u2026"));
            EXPECT_TRUE(inSight(add)) << "Add Device\u2026 is out of sight";
            // The state's texts stand in one column in the middle, over its button.
            const int middle = add->mapTo(shown, add->rect().center()).x();
            for (QLabel* label : shown->findChildren<QLabel*>()) {
                if (!label->isVisible() || !label->text().contains(QStringLiteral("handheld"), Qt::CaseInsensitive) ||
                    !add->parentWidget()->isAncestorOf(label)) {
                    continue;
                }
                EXPECT_LE(std::abs(label->mapTo(shown, label->rect().center()).x() - middle), 2)
                    << qPrintable(describe(label, label->text())) << " stands off the middle";
            }
            std::printf("home empty %-12s %s: window %dx%d\n", appearance.name, sizeName.c_str(), shown->width(), shown->height());
            keepForGallery(shot, size.isValid() ? QStringLiteral("small-home-empty") : QStringLiteral("opened-home-empty"), appearance.name);
        }
    }
}

// The companion setup sheet in light and in dark: its texts and its consent box ("Allow these
// permissions on this handheld") stand out as every main view's do.
TEST_F(Look, TheCompanionSheetAndItsConsentBoxStandOut) {
    for (const auto mode : {AppAppearanceMode::light, AppAppearanceMode::dark}) {
        SCOPED_TRACE(modeName(mode));
        startIn(mode);
        apptest::CompanionSheetOverHost over(device_);
        ASSERT_TRUE(over.showHost(60000));
        QDialog* sheet = over.openSheet(60000);
        ASSERT_NE(sheet, nullptr) << "the setup sheet did not open on screen";
        const QImage shot = steadyGrab(sheet);
        const auto texts = measureTexts(sheet, shot);
        bool consentBox = false;
        double lowest = 99;
        for (const auto& m : texts) {
            consentBox = consentBox || m.what.contains(QStringLiteral("(its box)"));
            lowest = std::min(lowest, m.ratio);
            EXPECT_GE(m.ratio, m.needed) << qPrintable(m.what) << ": " << qPrintable(QColor(m.ink).name()) << " on "
                                         << qPrintable(QColor(m.behind).name()) << " is " << m.ratio << ":1";
        }
        EXPECT_TRUE(consentBox) << "the consent box was measured";
        std::printf("contrast %-18s %-5s %3zu texts, lowest %.2f:1\n", "Companion sheet", modeName(mode), texts.size(), lowest);
        sheet->reject();
        apptest::settle();
    }
}

namespace {

QAbstractButton* buttonCalled(QWidget* root, const QString& accessibleName) {
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && button->accessibleName() == accessibleName) return button;
    }
    return nullptr;
}

QRect globalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

}  // namespace

// The game window is dark in either appearance of the application, and so are its own menus: the
// window's right-click menu and the volume pop-up draw light text on a dark ground, not the light
// menus of the rest of the application. The volume pop-up stands over its button's middle (its
// slider is wider than the button), above the button and inside the window.
TEST_F(Look, TheGameWindowsMenusAreDarkAndTheVolumePopUpStandsOverItsButton) {
    for (const auto mode : {AppAppearanceMode::light, AppAppearanceMode::dark}) {
        SCOPED_TRACE(modeName(mode));
        startIn(mode);
        InMemoryPreferences defaults;
        NativePlayerWindow game("Star Hopper", PlayerChromeLayout::Size{960, 540}, defaults,
                                std::make_shared<QtMainThreadScheduler>());
        game.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(game.widget(), 60000));
        game.setPaused(true);  // the strip stays up while paused
        QWidget* window = game.widget();

        // The right-click menu over the picture, as a right-click sends it.
        const QPoint middle = window->rect().center();
        QWidget* under = window->childAt(middle) ? window->childAt(middle) : window;
        const QPoint local = under->mapFrom(window, middle);
        QContextMenuEvent click(QContextMenuEvent::Mouse, local, under->mapToGlobal(local));
        QApplication::sendEvent(under, &click);
        QMenu* windowMenu = nullptr;
        ASSERT_TRUE(waitFor([&] { return (windowMenu = window->findChild<QMenu*>("windowMenu")) && windowMenu->isVisible(); }));

        QAbstractButton* volume = nullptr;
        ASSERT_TRUE(waitFor([&] { return (volume = buttonCalled(window, QStringLiteral("Volume"))) != nullptr; }));
        struct Menu {
            const char* what;
            std::function<QWidget*()> open;
        };
        const Menu menus[] = {
            {"the right-click menu", [&] { return windowMenu; }},
            {"the volume pop-up",
             [&]() -> QWidget* {
                 windowMenu->close();
                 EXPECT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }));
                 volume->click();
                 EXPECT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
                 return QApplication::activePopupWidget();
             }},
        };
        for (const Menu& menu : menus) {
            SCOPED_TRACE(menu.what);
            QWidget* shown = menu.open();
            ASSERT_NE(shown, nullptr);
            steadyGrab(shown);
            // What the screen shows where the menu is.
            const QRect at = globalRect(shown);
            const QImage shot = shown->screen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage().convertToFormat(QImage::Format_RGB32);
            const auto m = measure(shot, shot.rect());
            ASSERT_TRUE(m.has_value());
            EXPECT_LT(luminance(m->behind), 0.05) << "the menu's ground is " << qPrintable(QColor(m->behind).name());
            EXPECT_GT(luminance(m->ink), luminance(m->behind)) << "its text is darker than its ground";
            EXPECT_GE(m->ratio, 4.5) << qPrintable(QColor(m->ink).name()) << " on " << qPrintable(QColor(m->behind).name());
        }

        // The volume pop-up (still open) over the button's middle, above it, inside the window.
        QWidget* popUp = QApplication::activePopupWidget();
        ASSERT_NE(popUp, nullptr);
        const QRect menuAt = globalRect(popUp), buttonAt = globalRect(volume), windowAt = globalRect(window);
        EXPECT_GT(menuAt.width(), buttonAt.width());
        EXPECT_LE(std::abs(menuAt.center().x() - buttonAt.center().x()), 2)
            << "the pop-up spans " << menuAt.left() << "–" << menuAt.right() << ", its button " << buttonAt.left() << "–"
            << buttonAt.right();
        EXPECT_LE(menuAt.bottom(), buttonAt.top()) << "the pop-up covers its button";
        EXPECT_TRUE(windowAt.contains(QRect(menuAt.left(), windowAt.top(), menuAt.width(), 1)))
            << "the pop-up sticks out of the window's sides";
        popUp->close();
        ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }));
        game.close();
        apptest::settle();
    }
}

namespace {

// The segments of a segmented picker (the checkable buttons of `picker`).
std::vector<QAbstractButton*> segmentsOf(QWidget* picker) {
    std::vector<QAbstractButton*> found;
    for (QAbstractButton* b : picker->findChildren<QAbstractButton*>()) {
        if (b->isCheckable()) found.push_back(b);
    }
    return found;
}

}  // namespace

// Every segmented picker (Settings → Appearance, the connect sheet's "Pair using", the handheld
// page's sections) gives a segment the same box checked or not, in each appearance: a segment laid
// out in one state and let go keeps the height it had.
TEST_F(Look, EachSegmentedPickerGivesASegmentOneBoxCheckedOrNot) {
    DeviceLink link(*coordinator_, DeviceLinkOptions{});
    for (const Appearance& appearance : everyAppearance) {
        SCOPED_TRACE(appearance.name);
        startIn(appearance);
        auto app = run();
        const auto pickers = everySegmentedPicker(*app, link);
        ASSERT_EQ(pickers.each.size(), 3u);
        for (const SegmentedPicker& p : pickers.each) {
            SCOPED_TRACE(p.what);
            auto segments = segmentsOf(p.picker);
            ASSERT_GE(segments.size(), 2u);
            // One box checked or not: the size each segment asks for is the same in both states.
            for (QAbstractButton* segment : segments) {
                // A button keeps the size it measured until its text changes: each state is measured anew.
                // A segment is let go by checking another (the picker always has one checked).
                QAbstractButton* other = segment == segments.front() ? segments.back() : segments.front();
                const auto measured = [segment, other](bool on) {
                    (on ? segment : other)->setChecked(true);
                    const QString text = segment->text();
                    segment->setText(text + QLatin1Char(' '));
                    segment->setText(text);
                    return segment->sizeHint();
                };
                QAbstractButton* was = segment->isChecked() ? segment : other;
                const QSize unchecked = measured(false);
                const QSize checked = measured(true);
                EXPECT_EQ(checked.height(), unchecked.height()) << qPrintable(segment->text()) << " asks for "
                                                                << checked.height() << " px checked, " << unchecked.height()
                                                                << " px not";
                was->setChecked(true);
            }
        }
    }
}

// Every segmented picker (Settings → Appearance, the connect sheet's "Pair using", the handheld
// page's sections) draws as one control in light and in dark: its segments touch, the line between
// two segments runs unbroken from the picker's top edge to its bottom edge, and the top and bottom
// edges run on across it (no gap, no rounded notch where two segments meet).
TEST_F(Look, EachSegmentedPickersSegmentsTouch) {
    DeviceLink link(*coordinator_, DeviceLinkOptions{});
    for (const Appearance& appearance : {forcedLight, forcedDark}) {
        SCOPED_TRACE(appearance.name);
        startIn(appearance);
        auto app = run();
        const auto pickers = everySegmentedPicker(*app, link);
        ASSERT_EQ(pickers.each.size(), 3u);
        for (const SegmentedPicker& p : pickers.each) {
            SCOPED_TRACE(p.what);
            auto segments = segmentsOf(p.picker);
            ASSERT_GE(segments.size(), 2u);
            std::sort(segments.begin(), segments.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
            const QImage shot = steadyGrab(p.window);
            const auto at = [&](const QWidget* w) { return QRect(w->mapTo(p.window, QPoint(0, 0)), w->size()); };
            const QRect first = at(segments.front());
            // What lies around the picker: the colour just above its middle.
            const QRgb ground = shot.pixel(at(p.picker).center().x(), first.top() - 3);
            const auto gap = [&](int x, int y) { return contrast(shot.pixel(x, y), ground) < 1.5; };
            for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
                const QRect a = at(segments[i]), b = at(segments[i + 1]);
                SCOPED_TRACE(segments[i]->text().toStdString() + " | " + segments[i + 1]->text().toStdString());
                EXPECT_LE(b.left(), a.right() + 1) << "the segments stand " << b.left() - a.right() - 1 << " px apart";
                int broken = 0;
                for (int y = a.top(); y <= a.bottom(); ++y) {
                    if (gap(a.right(), y) && gap(b.left(), y)) ++broken;
                }
                EXPECT_EQ(broken, 0) << "the line between the segments is broken on " << broken << " rows";
                int notched = 0;
                for (int x = a.right() - 3; x <= b.left() + 3; ++x) {
                    if (gap(x, a.top())) ++notched;
                    if (gap(x, a.bottom())) ++notched;
                }
                EXPECT_EQ(notched, 0) << "the edges are notched where the segments meet (" << notched << " px)";
                if (broken || notched) shot.copy(a.united(b).adjusted(-6, -6, 6, 6)).scaled(a.united(b).adjusted(-6, -6, 6, 6).size() * 4)
                                           .save(keepFor(fileName(std::string(p.what) + " " + appearance.name, "seam")));
            }
        }
    }
}

namespace {

// The ring the keyboard's focus draws on `box` of the picture: the pixels that differ from the
// picture without the focus, each against the colour it replaced. Answers, for the weakest of the
// box's four sides, the ratio of its most standing-out changed pixel (1 where nothing changed).
double focusRing(const QImage& without, const QImage& with, const QRect& box) {
    const auto side = [&](const QRect& band) {
        double ratio = 1;
        const QRect in = band.intersected(with.rect());
        for (int y = in.top(); y <= in.bottom(); ++y) {
            for (int x = in.left(); x <= in.right(); ++x) {
                const QRgb before = without.pixel(x, y) | 0xff000000u, after = with.pixel(x, y) | 0xff000000u;
                if (before != after) ratio = std::max(ratio, contrast(after, before));
            }
        }
        return ratio;
    };
    const int depth = std::min(box.width(), box.height()) / 3;
    return std::min({side(QRect(box.left() - 4, box.top(), depth + 4, box.height())),
                     side(QRect(box.right() - depth + 1, box.top(), depth + 4, box.height())),
                     side(QRect(box.left(), box.top() - 4, box.width(), depth + 4)),
                     side(QRect(box.left(), box.bottom() - depth + 1, box.width(), depth + 4))});
}

}  // namespace

// The segment of a segmented picker that the keyboard is on, checked or not, wears a ring that
// stands out at 3:1 from what it covers, on each of its four sides, in each appearance (Settings →
// Appearance, the connect sheet's "Pair using", the handheld page's sections).
TEST_F(Look, TheSegmentTheKeyboardIsOnWearsARingThatStandsOut) {
    DeviceLink link(*coordinator_, DeviceLinkOptions{});
    for (const Appearance& appearance : everyAppearance) {
        SCOPED_TRACE(appearance.name);
        startIn(appearance);
        auto app = run();
        const auto pickers = everySegmentedPicker(*app, link);
        ASSERT_EQ(pickers.each.size(), 3u);
        for (const SegmentedPicker& p : pickers.each) {
            SCOPED_TRACE(p.what);
            const auto segments = segmentsOf(p.picker);
            ASSERT_GE(segments.size(), 2u);
            segments.front()->setChecked(true);
            p.window->activateWindow();
            ASSERT_TRUE(waitFor([&] { return p.window->isActiveWindow(); }));
            for (QAbstractButton* segment : {segments.front(), segments.back()}) {
                const QRect box(segment->mapTo(p.window, QPoint(0, 0)), segment->size());
                if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
                const QImage without = steadyGrab(p.window);
                segment->setFocus(Qt::TabFocusReason);
                // As a Tab or an arrow key that brought the focus marks the window.
                p.window->setAttribute(Qt::WA_KeyboardFocusChange);
                ASSERT_TRUE(waitFor([&] { return segment->hasFocus(); }));
                const QImage with = steadyGrab(p.window);
                const double ratio = focusRing(without, with, box);
                if (ratio < 3.0) {
                    const QRect around = box.adjusted(-12, -12, 12, 12);
                    const std::string name = std::string(p.what) + " " + appearance.name + " " + segment->text().toStdString();
                    with.copy(around).scaled(around.size() * 3).save(keepFor(fileName(name, "ring")));
                }
                EXPECT_GE(ratio, 3.0) << "the ring on the focused " << (segment->isChecked() ? "checked " : "") << "segment "
                                      << qPrintable(segment->text()) << " stands out " << ratio << ":1 at its weakest side";
                std::printf("ring %-14s %-12s %-14s %s %.2f:1\n", p.what, appearance.name, qPrintable(segment->text()),
                            segment->isChecked() ? "checked  " : "unchecked", ratio);
            }
        }
    }
}

namespace {

// The symbol of a small button that shows a symbol and no words (a notice's Dismiss "×", the
// toolbar's buttons, the game window's strip), at most this wide and tall.
constexpr int symbolButtonSize = 48;

bool symbolOnly(const QAbstractButton* button) {
    if (button->width() > symbolButtonSize || button->height() > symbolButtonSize) return false;
    if (qobject_cast<const PreviewControlButton*>(button)) return false;  // drawn by the preview, measured there
    if (auto* tool = qobject_cast<const QToolButton*>(button); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
        return !tool->icon().isNull();
    return button->text().isEmpty();
}

// The marks that are not words in `root` as `shot` (root's picture) shows them, each against what
// lies behind it at 3:1 (WCAG 2.1's non-text contrast): the symbol of every small button that shows
// only a symbol against the button's ground; the selected sidebar row's symbol against the row's
// accent (the part of the row before its words, `texts` telling where they are); and each control
// of the handheld preview a person clicks (a face button, the D-pad, a shoulder, a stick, a menu
// button) by its edge against the body around it.
std::vector<Measured> measureMarks(QWidget* root, const QImage& shot, const std::vector<apptest::PaintedText>& texts) {
    std::vector<Measured> found;
    const auto inRoot = [root](const QWidget* w, const QRect& r) { return QRect(w->mapTo(root, r.topLeft()), r.size()); };
    const auto wholeInSight = [](const QWidget* w) { return w->visibleRegion().boundingRect() == w->rect(); };
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || !button->isEnabled() || button->window() != root || !symbolOnly(button)) continue;
        if (!wholeInSight(button)) continue;
        if (auto m = measure(shot, inRoot(button, button->rect()))) {
            m->what = describe(button, button->accessibleName().isEmpty() ? button->toolTip() : button->accessibleName()) +
                      QStringLiteral(" (its symbol)");
            m->needed = 3.0;
            found.push_back(*m);
        }
    }
    if (auto* sidebar = root->findChild<LibrarySidebar*>(); sidebar && sidebar->isVisible() && sidebar->window() == root) {
        const QModelIndex row = sidebar->currentIndex();
        if (row.isValid() && sidebar->selectionModel()->isSelected(row)) {
            const QRect rowBox = inRoot(sidebar->viewport(), sidebar->visualRect(row));
            for (const apptest::PaintedText& text : texts) {
                if (text.painter != sidebar->viewport() || text.text != row.data().toString()) continue;
                const QRect words = text.box.toAlignedRect();
                // From past the keyboard's ring at the row's edge to just before the words.
                const QRect before(rowBox.left() + 6, words.top(), words.left() - 4 - (rowBox.left() + 6), words.height());
                if (auto m = measure(shot, before)) {
                    m->what = QStringLiteral("the selected sidebar row's symbol (") + text.text + QLatin1Char(')');
                    m->needed = 3.0;
                    found.push_back(*m);
                }
            }
        }
    }
    for (HandheldPreviewView* preview : root->findChildren<HandheldPreviewView*>()) {
        if (!preview->isVisible() || preview->window() != root) continue;
        std::map<QString, QRect> controls;  // the D-pad's four arms are one control to the eye
        for (PreviewControlButton* button : preview->findChildren<PreviewControlButton*>()) {
            if (!button->isVisible() || !wholeInSight(button)) continue;
            const HandheldControl c = button->control();
            const bool dpad = c == HandheldControl::dpadUp || c == HandheldControl::dpadDown ||
                              c == HandheldControl::dpadLeft || c == HandheldControl::dpadRight;
            const QString name = dpad ? QStringLiteral("D-pad") : button->accessibleName();
            controls[name] = controls[name].united(inRoot(button, button->rect()));
        }
        for (const auto& [name, box] : controls) {
            if (auto m = measureEdge(shot, box, 2, 3)) {
                m->what = QStringLiteral("the preview's ") + name + QStringLiteral(" (its edge)");
                found.push_back(*m);
            }
        }
    }
    return found;
}

// A state of the application a person meets besides the main views at rest: `show` brings it about
// in the running application as the application gets there and answers the window that shows it
// (the main window, a sheet, an alert, a popup); `end` takes it away again. `popup`: the window is
// a popup, seen as the screen shows it (its corners are the window's below).
struct State {
    std::string name;
    std::function<QWidget*()> show;
    std::function<void()> end = [] {};
    bool popup = false;
};

// This PC with the simulated handheld's adb, for the connect sheet's states that need adb's answers
// (a pairing under way, a handheld connected, an adb that cannot pair): a coordinator of its own,
// its library in a folder of its own, and the real device link over it. Beside it, a device link
// whose network discovery finds no Avahi daemon (no system bus to reach one).
class SimulatedPC {
public:
    static constexpr const char* host = "192.168.1.42";

    // Null, the failure reported, when the simulated handheld is not built.
    static std::unique_ptr<SimulatedPC> start() {
        const char* adb = std::getenv("VANTLE_SIM_ADB");
        const char* ctl = std::getenv("VANTLE_SIM_CTL");
        if (!adb || !ctl || !QFileInfo::exists(QString::fromLocal8Bit(adb)) || !QFileInfo::exists(QString::fromLocal8Bit(ctl))) {
            ADD_FAILURE() << "the simulated handheld is not built";
            return nullptr;
        }
        auto pc = std::unique_ptr<SimulatedPC>(new SimulatedPC(adb, ctl));
        return pc->ready_ ? std::move(pc) : nullptr;
    }

    DeviceLink& link() { return *link_; }
    DeviceLink& withoutDiscovery() { return *quiet_; }

    bool control(const std::vector<std::string>& arguments) {
        const auto result = ProcessRunner().run(ctl_, arguments, 60);
        EXPECT_EQ(result.exitCode, 0) << result.stderrText;
        return result.exitCode == 0;
    }
    // The link, its handheld answering the pairing code after `milliseconds` (the handheld takes
    // its time to answer).
    DeviceLink& answeringCodeAfter(int milliseconds) {
        control({"host-set", "/pairing/" + std::string(host) + ":37123/delayMs", std::to_string(milliseconds)});
        return *link_;
    }
    // A link of its own that has heard this PC's adb say it is Debian 12's, which cannot pair (a
    // link asks adb its version once); the other links go on with a current adb.
    DeviceLink& withoutPairing() {
        if (!old_) {
            old_ = std::make_unique<DeviceLink>(*coordinator_, DeviceLinkOptions{});
            control({"host-set", "/adbVersion", "29.0.6-debian"});
            bool cycled = false;
            old_->refreshDiscovery([&] { cycled = true; });
            EXPECT_TRUE(waitFor([&] { return cycled; }));
            control({"host-set", "/adbVersion", "34.0.5-debian"});
        }
        return *old_;
    }

private:
    SimulatedPC(std::string adb, std::string ctl) : ctl_(std::move(ctl)) {
        simHome_.emplace("VANTLE_SIM_HOME", dir_.filePath(QStringLiteral("handheld")).toStdString());
        noBus_.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir_.filePath(QStringLiteral("no-bus")).toStdString());
        if (!control({"init"}) || !control({"add-device", "--id", "rp5", "--serial", "RP5SIM0001"})) return;
        // A handheld reachable over Wi-Fi only, announcing its connect service, and its pairing dialog.
        if (!control({"add-device", "--id", "rp5w", "--serial", std::string(host) + ":5555", "--transport", "tcp", "--json",
                      R"({"hardwareSerial": "RP5WIFI01"})"}) ||
            !control({"mdns", "add", "adb-RP5WIFI01-Ab12cd", "_adb-tls-connect._tcp", std::string(host) + ":5555"}) ||
            !control({"pairing", std::string(host) + ":37123", "482913"}))
            return;
        CoordinatorServices services;
        services.locateADB = [adb]() -> std::optional<std::string> { return adb; };
        coordinator_ = std::make_unique<SessionCoordinator>(std::make_shared<InMemoryPreferences>(), services);
        {
            testsupport::ScopedEnv data("VANTLE_DATA_DIR", dir_.filePath(QStringLiteral("data")).toStdString());
            coordinator_->ensureStore();
        }
        // No handheld-facing half records the Wi-Fi handheld as it connects: its record is stored
        // beforehand, as that half would have stored it.
        coordinator_->ensureStore()->upsertDevice(Device{.serial = std::string(host) + ":5555", .hardwareSerial = "RP5WIFI01",
                                                        .displayName = "Retroid Pocket 5", .model = "Retroid Pocket 5"});
        coordinator_->setDevices(coordinator_->ensureStore()->devices());
        link_ = std::make_unique<DeviceLink>(*coordinator_, DeviceLinkOptions{});
        quiet_ = std::make_unique<DeviceLink>(*coordinator_, DeviceLinkOptions{});
        quiet_->bonjour().start();
        ready_ = waitFor([&] { return quiet_->networkDiscovery() != NetworkDiscovery::unknown; });
        EXPECT_TRUE(ready_) << "the discovery never said it is off";
    }

    QTemporaryDir dir_;
    std::string ctl_;
    std::optional<testsupport::ScopedEnv> simHome_;
    std::optional<testsupport::ScopedEnv> noBus_;
    std::unique_ptr<SessionCoordinator> coordinator_;
    std::unique_ptr<DeviceLink> link_;
    std::unique_ptr<DeviceLink> quiet_;
    std::unique_ptr<DeviceLink> old_;
    bool ready_ = false;
};

// The handheld's code entered in the connect sheet and Pair pressed.
void pair(ConnectSheet& sheet) {
    sheet.findChild<QLineEdit*>(QStringLiteral("code"))->setText(QStringLiteral("482913"));
    sheet.findChild<QPushButton*>(QStringLiteral("pair"))->click();
}

// What the states hold open while they are shown: the connect sheet and a game window, and this PC
// with the simulated handheld's adb once a state has needed it.
struct StateWindows {
    std::unique_ptr<SimulatedPC> pc;
    std::unique_ptr<ConnectSheet> sheet;
    InMemoryPreferences gameDefaults;
    std::unique_ptr<NativePlayerWindow> game;
};

// What the screen shows where `window` (a popup) is.
QImage screenAt(QWidget* window) {
    steadyGrab(window);
    const QRect at(window->mapToGlobal(QPoint(0, 0)), window->size());
    return window->screen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage().convertToFormat(QImage::Format_RGB32);
}

class StateLook : public Look {
protected:
    void TearDown() override {
        held_.sheet.reset();
        held_.pc.reset();
        if (held_.game) held_.game->close();
        held_.game.reset();
        Look::TearDown();
    }

    // Every state a person meets that the main views at rest do not show, over `app`.
    std::vector<State> everyState(RunningApp& app, DeviceLink& link) {
        RunningApp* running = &app;
        DeviceLink* sheetLink = &link;
        StateWindows* held = &held_;
        SessionCoordinator* c = coordinator_.get();
        const Device handheld = device_;
        const int64_t deviceID = *device_.id;
        const auto games = coordinator_->libraryGames();
        const int64_t gameID = *games.front().id;
        const auto mainAt = [running](SidebarItem item) {
            return [running, item]() -> QWidget* { return running->show(View{"", View::Window::main, item, std::nullopt, 0}); };
        };
        const auto atDevice = [running, deviceID](DevicePageTab tab) {
            return running->show(View{"", View::Window::main, SidebarItem::ofDevice(deviceID), tab, 0});
        };
        const auto gameSelected = [running, c, gameID]() -> QWidget* {
            c->setSelection({gameID});
            return running->show(View{"", View::Window::main, SidebarItem::allGames(), std::nullopt, 0});
        };
        const auto onHandheld = [c, deviceID, gameID] {
            c->setRunningGameObservations({{deviceID, ContinuitySnapshot{.deviceID = deviceID, .gameID = gameID,
                                                                          .residence = GameResidence::physicalDisplay,
                                                                          .liveness = GameLiveness::alive}}});
        };
        const auto offline = [c, handheld] { c->setADBStates({{handheld.serial, ADBDeviceStatus::offline}}); };
        const auto online = [c, handheld] { c->setADBStates({{handheld.serial, ADBDeviceStatus::device}}); };
        const auto sheet = [held, sheetLink](std::function<void(ConnectSheet&)> into) {
            return [held, sheetLink, into]() -> QWidget* {
                held->sheet = showConnectSheet(*sheetLink);
                if (!held->sheet) return nullptr;
                into(*held->sheet);
                apptest::settle();
                return held->sheet.get();
            };
        };
        // A sheet over this PC with the simulated handheld's adb, kept open once it has connected:
        // `prepare` readies the PC and answers the link the sheet uses.
        const auto simulatedSheet = [held](std::function<DeviceLink&(SimulatedPC&)> prepare,
                                           std::function<void(ConnectSheet&)> into,
                                           ConnectRequest request = ConnectRequest{SimulatedPC::host, "37123"}) {
            return [held, prepare, into, request]() -> QWidget* {
                if (!held->pc) held->pc = SimulatedPC::start();
                if (!held->pc) return nullptr;
                DeviceLink& over = prepare(*held->pc);
                ConnectSheetOptions stay;
                stay.schedule = [](int, std::function<void()>) {};
                held->sheet = std::make_unique<ConnectSheet>(over, request, nullptr, stay);
                held->sheet->show();
                if (!QTest::qWaitForWindowExposed(held->sheet.get(), 60000)) return nullptr;
                into(*held->sheet);
                apptest::settle();
                return held->sheet.get();
            };
        };
        const auto closeSheet = [held] {
            held->sheet.reset();
            apptest::settle();
        };
        const auto game = [held]() -> NativePlayerWindow& {
            if (!held->game) {
                held->game = std::make_unique<NativePlayerWindow>("Star Hopper", PlayerChromeLayout::Size{960, 540}, held->gameDefaults,
                                                                  std::make_shared<QtMainThreadScheduler>());
                held->game->model().setSessionInfo(
                    {"Star Hopper", "Nintendo Entertainment System", "Mesen", "RetroArch", "Retroid Pocket 5", {}, true});
                held->game->syncTitle();
                held->game->show();
                held->game->noteStreamSize({1280, 720});
                EXPECT_TRUE(QTest::qWaitForWindowExposed(held->game->widget(), 60000));
                held->game->freezeFrame(Image::filled(1280, 720, {40, 90, 160, 255}));
            }
            // Playing, the strip up with the pointer resting on it.
            held->game->model().noteStripHover(true);
            return *held->game;
        };
        // The popup a button of the strip opens.
        const auto stripPopup = [game](const char* button) {
            return [game, button]() -> QWidget* {
                QWidget* window = game().widget();
                steadyGrab(window);
                QAbstractButton* opener = buttonCalled(window, QString::fromLatin1(button));
                EXPECT_NE(opener, nullptr) << "no " << button << " on the strip";
                if (!opener) return nullptr;
                opener->click();
                EXPECT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; })) << button << " opened nothing";
                return QApplication::activePopupWidget();
            };
        };
        const auto closePopup = [] {
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
            EXPECT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }));
        };
        return {
            {"All Games as a list",
             [running, gameSelected] {
                 running->main().model().setLibraryStyle(LibraryStyle::list);
                 return gameSelected();
             },
             [running] { running->main().model().setLibraryStyle(LibraryStyle::covers); }},
            {"A system's page", mainAt(SidebarItem::ofSystem(GameSystem::nes))},
            {"Devices page", mainAt(SidebarItem::devices())},
            {"Playing on the handheld, Home", [onHandheld, mainAt] { onHandheld(); return mainAt(SidebarItem::home())(); },
             [c] { c->setRunningGameObservations({}); }},
            {"Playing on the handheld, All Games", [onHandheld, gameSelected] { onHandheld(); return gameSelected(); },
             [c] { c->setRunningGameObservations({}); }},
            {"Handheld offline, Home", [offline, mainAt] { offline(); return mainAt(SidebarItem::home())(); }, online},
            {"Handheld offline, All Games", [offline, gameSelected] { offline(); return gameSelected(); }, online},
            {"Handheld offline, its page", [offline, atDevice] { offline(); return atDevice(DevicePageTab::general); }, online},
            {"Controls",
             [atDevice]() -> QWidget* {
                 // The preview of the handheld in sight.
                 QWidget* shown = atDevice(DevicePageTab::controls);
                 steadyGrab(shown);
                 auto* scroll = shown->findChild<DevicePage*>()->findChild<QScrollArea*>();
                 if (auto* preview = scroll->findChild<HandheldPreviewView*>()) scroll->ensureWidgetVisible(preview, 0, 0);
                 return shown;
             },
             [running] {
                 if (auto* page = running->main().findChild<DevicePage*>())
                     page->findChild<QScrollArea*>()->verticalScrollBar()->setValue(0);
             }},
            {"Controls at its foot",
             [atDevice]() -> QWidget* {
                 QWidget* shown = atDevice(DevicePageTab::controls);
                 auto* scroll = shown->findChild<DevicePage*>()->findChild<QScrollArea*>();
                 steadyGrab(shown);
                 scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                 return shown;
             },
             [running] {
                 if (auto* page = running->main().findChild<DevicePage*>())
                     page->findChild<QScrollArea*>()->verticalScrollBar()->setValue(0);
             }},
            {"A notice",
             [c, mainAt] {
                 c->setErrorMessage("Couldn't start Star Hopper. The handheld did not answer.");
                 return mainAt(SidebarItem::home())();
             },
             [c] { c->setErrorMessage(std::nullopt); }},
            {"A notice on All Games",
             [c, gameSelected] {
                 c->setRecoveryNotice("Your last session ended while the game was running. Its saves were kept.");
                 return gameSelected();
             },
             [c] { c->setRecoveryNotice(std::nullopt); }},
            {"An alert",
             [running]() -> QWidget* {
                 running->shell().alerts()->present({"Quit Vantle while Star Hopper is running?",
                                                     "The game keeps running on the handheld.",
                                                     {"Quit Session", "Leave Running", "Cancel"}},
                                                    [](int) {});
                 QMessageBox* alert = running->shell().alerts()->current();
                 EXPECT_TRUE(alert && QTest::qWaitForWindowExposed(alert, 60000));
                 return alert;
             },
             [running] {
                 if (QMessageBox* alert = running->shell().alerts()->current()) alert->reject();
                 apptest::settle();
             }},
            {"Connect sheet", sheet([](ConnectSheet&) {}), closeSheet},
            {"Connect sheet with a code",
             sheet([](ConnectSheet& s) { s.findChild<QLineEdit*>(QStringLiteral("code"))->setText(QStringLiteral("135790")); }),
             closeSheet},
            {"Connect sheet, pairing failed",
             sheet([](ConnectSheet& s) {
                 s.findChild<QLineEdit*>(QStringLiteral("code"))->setText(QStringLiteral("135790"));
                 s.findChild<QPushButton*>(QStringLiteral("pair"))->click();
                 EXPECT_TRUE(waitFor([&] { return s.model().stage().kind == ConnectSheetModel::Stage::Kind::failed; }))
                     << s.model().statusText();
             }),
             closeSheet},
            {"Connect sheet by QR code",
             sheet([](ConnectSheet& s) {
                 s.setMethod(ConnectSheetModel::Method::qr);
                 EXPECT_TRUE(waitFor([&] { return s.model().stage().kind != ConnectSheetModel::Stage::Kind::idle; }));
             }),
             closeSheet},
            {"Connect sheet, address refused",
             sheet([](ConnectSheet& s) {
                 s.findChild<QToolButton*>(QStringLiteral("manualToggle"))->setChecked(true);
                 s.findChild<QLineEdit*>(QStringLiteral("host"))->setText(QStringLiteral("-x"));
                 s.findChild<QLineEdit*>(QStringLiteral("pairingPort"))->setText(QStringLiteral("37123"));
             }),
             closeSheet},
            {"Connect sheet, pairing", simulatedSheet([](SimulatedPC& pc) -> DeviceLink& { return pc.answeringCodeAfter(8000); },
                                                      [](ConnectSheet& s) {
                                                          pair(s);
                                                          EXPECT_TRUE(s.model().isBusy()) << s.model().statusText();
                                                      }),
             closeSheet},
            {"Connect sheet, connected", simulatedSheet([](SimulatedPC& pc) -> DeviceLink& { return pc.answeringCodeAfter(0); },
                                                        [](ConnectSheet& s) {
                                                            pair(s);
                                                            EXPECT_TRUE(waitFor([&] {
                                                                return s.model().stage().kind == ConnectSheetModel::Stage::Kind::succeeded;
                                                            })) << s.model().statusText();
                                                        }),
             closeSheet},
            {"Connect sheet, adb cannot pair", simulatedSheet([](SimulatedPC& pc) -> DeviceLink& { return pc.withoutPairing(); },
                                                              [](ConnectSheet& s) { EXPECT_TRUE(s.model().pairingUnavailable()); }),
             closeSheet},
            {"Connect sheet, discovery off", simulatedSheet([](SimulatedPC& pc) -> DeviceLink& { return pc.withoutDiscovery(); },
                                                            [](ConnectSheet& s) { EXPECT_TRUE(s.model().discoveryOffShown()); },
                                                            ConnectRequest{}),
             closeSheet},
            {"Game strip", [game] { return game().widget(); }},
            {"Save state menu", stripPopup("Save state"), closePopup, true},
            {"Load state menu", stripPopup("Load state"), closePopup, true},
            {"Volume pop-up", stripPopup("Volume"), closePopup, true},
            {"Game and display pop-up", stripPopup("Game and display"), closePopup, true},
        };
    }

    StateWindows held_;
};

}  // namespace

// Each state a person meets besides the main views at rest (All Games as a list, a system's page,
// the Devices page, a game running on the handheld, a handheld offline, the Controls section at its
// foot, notices, an alert, the connect sheet in its states, the game window's strip and its
// pop-ups), in System on a light and on a dark desktop and in the forced Light and Dark: every text
// at 4.5:1 against what lies behind it (large text 3:1), and every mark a person reads or clicks
// that is not text at 3:1 (WCAG 2.1 AA), measured on the painted screen. The figures of each state
// are written to the test's output.
TEST_F(StateLook, EveryTextAndMarkOfEachStateStandsOut) {
    DeviceLink link(*coordinator_, DeviceLinkOptions{});
    // A field with the focus (the connect sheet's address) blinks its text cursor: held on, the
    // view comes to rest.
    const TextCursorHeldOn cursorOn;
    for (const Appearance& appearance : everyAppearance) {
        startIn(appearance);
        auto app = run();
        for (const State& state : everyState(*app, link)) {
            SCOPED_TRACE(state.name + " " + appearance.name);
            QWidget* shown = state.show();
            ASSERT_NE(shown, nullptr);
            const QImage shot = state.popup ? screenAt(shown) : steadyGrab(shown);
            auto measured = measureTexts(shown, shot);
            const std::size_t textCount = measured.size();
            for (auto& mark : measureMarks(shown, shot, apptest::paintedTexts(shown))) measured.push_back(std::move(mark));
            // The one nearest its limit.
            const Measured* weakest = nullptr;
            for (std::size_t i = 0; i < measured.size(); ++i) {
                const Measured& m = measured[i];
                if (!weakest || m.ratio / m.needed < weakest->ratio / weakest->needed) weakest = &m;
                if (i >= textCount) std::printf("  mark %-60s %.2f:1\n", qPrintable(m.what), m.ratio);
                EXPECT_GE(m.ratio, m.needed) << qPrintable(m.what) << ": " << qPrintable(QColor(m.ink).name()) << " on "
                                             << qPrintable(QColor(m.behind).name()) << " is " << m.ratio << ":1";
            }
            // (A menu of unavailable items only has nothing to measure.)
            if (!state.popup) EXPECT_FALSE(measured.empty()) << "nothing of the state was found";
            std::printf("contrast %-36s %-12s %3zu texts %3zu marks, nearest its limit %.2f:1 of %.1f (%s)\n", state.name.c_str(),
                        appearance.name, textCount, measured.size() - textCount, weakest ? weakest->ratio : 0.0,
                        weakest ? weakest->needed : 0.0, weakest ? qPrintable(weakest->what) : "");
            keepForGallery(shot, QStringLiteral("state-") + QString::fromStdString(state.name).replace(QLatin1Char(' '), QLatin1Char('-')).toLower(),
                           appearance.name);
            state.end();
            apptest::settle();
        }
        held_.sheet.reset();
        if (held_.game) held_.game->close();
        held_.game.reset();
        apptest::settle();
    }
}

// Each state of the main window and of the connect sheet (a notice with its Dismiss "×" among them),
// shown in one appearance and switched live to the other, draws pixel for pixel as the state shown
// in a start in that other appearance: every painted symbol follows the switch.
TEST_F(StateLook, ALiveSwitchDrawsEachStateAsAStartInThatAppearance) {
    DeviceLink link(*coordinator_, DeviceLinkOptions{});
    // The code field's text cursor stays on, so the two pictures agree on it.
    const TextCursorHeldOn cursorOn;
    // (A pairing under way is left out: it ends while it is looked at.)
    const auto switchable = [](const State& state) {
        return !state.popup && state.name.find("Game") == std::string::npos && state.name.find("alert") == std::string::npos &&
               state.name.find("pairing") == std::string::npos;
    };
    for (const auto& [from, to] : {std::pair{AppAppearanceMode::light, AppAppearanceMode::dark},
                                  std::pair{AppAppearanceMode::dark, AppAppearanceMode::light}}) {
        std::map<std::string, QImage> fresh;
        {
            startIn(to);
            auto app = run();
            for (const State& state : everyState(*app, link)) {
                if (!switchable(state)) continue;
                QWidget* shown = state.show();
                ASSERT_NE(shown, nullptr) << state.name;
                fresh[state.name] = steadyGrab(shown);
                state.end();
                apptest::settle();
            }
        }
        startIn(from);
        auto app = run();
        for (const State& state : everyState(*app, link)) {
            if (!switchable(state)) continue;
            SCOPED_TRACE(state.name + " " + modeName(from) + " to " + modeName(to));
            QWidget* shown = state.show();
            ASSERT_NE(shown, nullptr);
            steadyGrab(shown);
            app->shell().appearance()->setAppAppearance(to);
            QImage switched = steadyGrab(shown);
            // Each sheet draws a QR code of its own, and a spinner turns: those places are left out.
            for (QImage* picture : {&fresh[state.name], &switched}) {
                QPainter blank(picture);
                for (QWidget* part : shown->findChildren<QWidget*>()) {
                    if (part->isVisible() && (qobject_cast<Spinner*>(part) || qobject_cast<PairingQRView*>(part)))
                        blank.fillRect(QRect(part->mapTo(shown, QPoint(0, 0)), part->size()), Qt::black);
                }
            }
            const auto d = compare(fresh[state.name], switched);
            if (d.pixels != 0) {
                const std::string label = state.name + " " + modeName(from) + "-to-" + modeName(to);
                fresh[state.name].save(keepFor(fileName(label, "fresh")));
                switched.save(keepFor(fileName(label, "switched")));
            }
            EXPECT_EQ(d.pixels, 0) << "differs in " << d.box.x() << "," << d.box.y() << " " << d.box.width() << "x"
                                   << d.box.height() << " (pictures in " << qPrintable(keepFor(QString())) << ")";
            app->shell().appearance()->setAppAppearance(from);
            steadyGrab(shown);
            state.end();
            apptest::settle();
        }
    }
}

// The list's row the keyboard is on wears a ring that stands out at 3:1 from what it covers, on
// each of its four sides, in each appearance: All Games as a list, the selected game's row without
// the keyboard in the list (the keyboard on the sidebar) and with it (come in by Tab), on the
// painted window. The rows around it are drawn as they were.
TEST_F(Look, TheListsRowTheKeyboardIsOnWearsARingThatStandsOut) {
    for (const Appearance& appearance : everyAppearance) {
        SCOPED_TRACE(appearance.name);
        startIn(appearance);
        auto app = run();
        MainWindow& main = app->main();
        main.model().setLibraryStyle(LibraryStyle::list);
        const auto games = coordinator_->libraryGames();
        ASSERT_GE(games.size(), 3u);
        QWidget* shown = app->show(View{"All Games", View::Window::main, SidebarItem::allGames(), std::nullopt, 0});
        main.activateWindow();
        ASSERT_TRUE(waitFor([&] { return main.isActiveWindow(); }));
        GameTable* table = nullptr;
        ASSERT_TRUE(waitFor([&] { return (table = main.findChild<GameTable*>(QStringLiteral("gameTable"))) && table->isVisible(); }));
        ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == static_cast<int>(games.size()); }));
        // The second row's game selected, the keyboard on the sidebar.
        const Game second = table->rowsModel()->rows()[1];
        coordinator_->setSelection({second.id});
        main.libraryView()->sidebar()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitFor([&] { return main.libraryView()->sidebar()->hasFocus(); }));
        const QImage without = steadyGrab(shown);
        table->setFocus(Qt::TabFocusReason);
        shown->setAttribute(Qt::WA_KeyboardFocusChange);
        ASSERT_TRUE(waitFor([&] { return table->hasFocus() && table->currentIndex().row() == 1; }));
        const QImage with = steadyGrab(shown);
        const QRect cells = table->visualRect(table->model()->index(1, 0))
                                .united(table->visualRect(table->model()->index(1, table->model()->columnCount() - 1)));
        const QRect row(table->viewport()->mapTo(shown, cells.topLeft()), cells.size());
        const double ratio = focusRing(without, with, row);
        if (ratio < 3.0) with.copy(row.adjusted(-12, -12, 12, 12)).save(keepFor(fileName(std::string("list row ") + appearance.name, "ring")));
        EXPECT_GE(ratio, 3.0) << "the ring on the keyboard's row stands out " << ratio << ":1 at its weakest side";
        // The rows above and below are not touched.
        const QRect above(row.left(), row.top() - row.height(), row.width(), row.height() - 1);
        const QRect below(row.left(), row.bottom() + 2, row.width(), row.height() - 1);
        EXPECT_EQ(compare(without.copy(above), with.copy(above)).pixels, 0) << "the row above changed";
        EXPECT_EQ(compare(without.copy(below), with.copy(below)).pixels, 0) << "the row below changed";
        std::printf("list ring %-12s %.2f:1\n", appearance.name, ratio);
    }
}
