#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QAbstractItemView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

#include "App/AboutDialog.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "App/SessionMenu.hpp"
#include "App/SettingsModel.hpp"
#include "App/SettingsWindow.hpp"
#include "Design/Glyphs.hpp"
#include "Design/QtDesign.hpp"
#include "Design/SettingsKit.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "../support/ScopedEnv.hpp"
#include "Contrast.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

// Shows `window` and waits until it is the active window, as a person's keys would reach it.
bool showActive(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window, 60000);
}

}  // namespace

TEST(SettingsWindow, ReopensOnTheLastPaneAndStoresChoicesAtOnce) {
    auto prefs = std::make_shared<NotifyingPreferences>(std::make_shared<InMemoryPreferences>());
    prefs->setText(SettingsModel::lastPaneKey, "handheld");
    {
        SettingsWindow window(prefs, nullptr, nullptr);
        EXPECT_EQ(window.minimumSize(), QSize(780, 600));
        EXPECT_EQ(window.tabs()->currentIndex(), 0);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));  // only a hung test waits that long
        EXPECT_EQ(prefs->text(SettingsModel::lastPaneKey), "general");
        window.tabs()->setCurrentIndex(2);
        EXPECT_EQ(prefs->text(SettingsModel::lastPaneKey), "library");

        auto* close = window.findChild<QComboBox*>("closeAction");
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->currentText(), "Return to handheld");
        close->setCurrentIndex(1);
        emit close->activated(1);
        EXPECT_EQ(prefs->text(SettingsModel::closeActionKey), "quit");
        // Another view of the same key (the device page) writes it: this one follows.
        prefs->setText(SettingsModel::closeActionKey, "handheld");
        EXPECT_EQ(close->currentText(), "Return to handheld");

        auto* splash = window.findChild<QCheckBox*>("hideLoadSplash");
        ASSERT_NE(splash, nullptr);
        EXPECT_TRUE(splash->isChecked());
        splash->click();
        EXPECT_EQ(prefs->boolValue(SettingsModel::hideSplashKey), false);

        // Without an appearance model the appearance control is disabled, and it keeps its size.
        auto* control = window.findChild<AppearanceSegmentedControl*>("appAppearance");
        ASSERT_NE(control, nullptr);
        EXPECT_FALSE(control->isEnabled());
        EXPECT_EQ(control->size(), QSize(252, 26));
        for (auto* segment : control->findChildren<QPushButton*>()) EXPECT_EQ(segment->width(), 84);
    }
    SettingsWindow again(prefs, nullptr, nullptr);
    EXPECT_EQ(again.tabs()->currentIndex(), 2);
}

// General's controls as assistive technology reads them: the window a window, the appearance picker
// a group of radio buttons named after it, the pickers and the check box named by their labels, the
// cards groups (Qt's own QFrame role is the desktop's window role, which screen readers take for
// another window and whose focus events they drop there).
TEST(SettingsWindow, GeneralsControlsAreNamedWithTheirRoles) {
    auto prefs = std::make_shared<NotifyingPreferences>(std::make_shared<InMemoryPreferences>());
    SettingsWindow window(prefs, nullptr, nullptr);
    auto read = [](QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); };
    ASSERT_NE(read(&window), nullptr);
    EXPECT_EQ(read(&window)->role(), QAccessible::Window);

    auto* control = window.findChild<AppearanceSegmentedControl*>("appAppearance");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(read(control)->role(), QAccessible::Grouping);
    EXPECT_EQ(read(control)->text(QAccessible::Name), "App appearance");
    const auto segments = control->findChildren<QPushButton*>();
    ASSERT_EQ(segments.size(), 3);
    for (auto* segment : segments) {
        EXPECT_EQ(read(segment)->role(), QAccessible::RadioButton) << segment->text().toStdString();
        EXPECT_EQ(read(segment)->parent()->object(), control);
    }

    struct Named {
        const char* objectName;
        QAccessible::Role role;
        const char* name;
    };
    // Each is labelled by its label (Qt on Linux names a combo box by its choice and relates it to
    // its label; the screen reader reads the label from that relation).
    for (const Named& n : {Named{"closeAction", QAccessible::ComboBox, "When closing a game window"},
                           Named{"hideLoadSplash", QAccessible::CheckBox, "Hide RetroArch load logo"}}) {
        auto* widget = window.findChild<QWidget*>(n.objectName);
        ASSERT_NE(widget, nullptr) << n.objectName;
        EXPECT_EQ(read(widget)->role(), n.role) << n.objectName;
        QStringList labels;
        for (const auto& [label, relation] : read(widget)->relations(QAccessible::Label)) labels << label->text(QAccessible::Name);
        EXPECT_TRUE(labels.contains(n.name)) << n.objectName << ": " << labels.join(", ").toStdString();
    }
    EXPECT_EQ(read(window.findChild<QWidget*>("hideLoadSplash"))->text(QAccessible::Name), "Hide RetroArch load logo");
    // The closing picker is read with its value: its choice is what it is named.
    auto* closeAction = window.findChild<QComboBox*>("closeAction");
    ASSERT_NE(closeAction, nullptr);
    EXPECT_EQ(read(closeAction)->text(QAccessible::Name), closeAction->currentText());
    EXPECT_FALSE(closeAction->currentText().isEmpty());
    int cards = 0;
    for (auto* frame : window.findChildren<QFrame*>()) {
        if (!dynamic_cast<SettingsCard*>(frame)) continue;
        ++cards;
        EXPECT_EQ(read(frame)->role(), QAccessible::Grouping);
    }
    EXPECT_EQ(cards, 3);  // General's two and Library's
}

TEST(SettingsWindow, EscapeAndCtrlWCloseItWhileAnOpenListTakesEscapeFirst) {
    auto prefs = std::make_shared<NotifyingPreferences>(std::make_shared<InMemoryPreferences>());
    SettingsWindow window(prefs, nullptr, nullptr);
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Case& c : {Case{"Escape", Qt::Key_Escape, Qt::NoModifier}, Case{"Ctrl+W", Qt::Key_W, Qt::ControlModifier}}) {
        ASSERT_TRUE(showActive(window)) << c.name;
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keyClick(focus, static_cast<Qt::Key>(c.key), c.modifiers);
        EXPECT_FALSE(window.isVisible()) << c.name;
    }
    // The close action's open list: Escape closes the list and the window stays.
    ASSERT_TRUE(showActive(window));
    auto* close = window.findChild<QComboBox*>("closeAction");
    ASSERT_NE(close, nullptr);
    close->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return close->view()->isVisible(); }, 30000));
    QTest::keyClick(close->view(), Qt::Key_Escape);
    EXPECT_FALSE(close->view()->isVisible());
    EXPECT_TRUE(window.isVisible());
    window.close();
}

// The keyboard reads Settings as it stands: the tab bar, then the page, and round again; F6 and
// Shift+F6 go between the two, back onto the page's control the keyboard was last on.
TEST(SettingsWindow, TabReadsTheTabBarThenThePageAndF6GoesBetweenThem) {
    auto prefs = std::make_shared<NotifyingPreferences>(std::make_shared<InMemoryPreferences>());
    SettingsWindow window(prefs, nullptr, nullptr);
    ASSERT_TRUE(showActive(window));
    QTabBar* bar = window.tabs()->tabBar();
    QWidget* page = window.tabs()->currentWidget();
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    };
    const auto where = [&] {
        QWidget* at = QApplication::focusWidget();
        if (!at) return QStringLiteral("nothing");
        if (at == bar) return QStringLiteral("tab bar");
        return (page->isAncestorOf(at) ? QStringLiteral("page: ") : QStringLiteral("elsewhere: ")) + at->objectName() +
               QLatin1Char(' ') + at->metaObject()->className();
    };

    // F6 from the tab bar into a page the keyboard has not been in: its first control; F6 again: the
    // tab bar.
    bar->setFocus(Qt::TabFocusReason);
    press(Qt::Key_F6);
    QWidget* firstByF6 = QApplication::focusWidget();
    EXPECT_TRUE(firstByF6 && page->isAncestorOf(firstByF6)) << where().toStdString();
    press(Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), bar) << where().toStdString();

    // Tab from the tab bar: every stop of the page, then the tab bar again.
    QStringList walked;
    std::vector<QWidget*> stops;
    for (int i = 0; i < 30; ++i) {
        press(Qt::Key_Tab);
        if (QApplication::focusWidget() == bar) break;
        walked << where();
        stops.push_back(QApplication::focusWidget());
    }
    ASSERT_EQ(QApplication::focusWidget(), bar) << "Tab did not come round: " << walked.join(" | ").toStdString();
    ASSERT_GE(stops.size(), 3u) << walked.join(" | ").toStdString();
    for (QWidget* stop : stops) EXPECT_TRUE(page->isAncestorOf(stop)) << walked.join(" | ").toStdString();
    EXPECT_EQ(firstByF6, stops.front()) << walked.join(" | ").toStdString();
    // Shift+Tab from the tab bar goes back to the page's last stop.
    press(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), stops.back()) << where().toStdString();

    // On the page's third control, F6 out and back lands on it again; Shift+F6 does the same.
    bar->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 3; ++i) press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), stops[2]) << where().toStdString();
    press(Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), bar) << where().toStdString();
    press(Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), stops[2]) << where().toStdString();
    press(Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), bar) << where().toStdString();
    press(Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), stops[2]) << where().toStdString();
    window.close();
}

// Assistive technology reads the tab bar as a list of page tabs named by the current one; the
// current tab is selected, and focused only while the bar has the keyboard: after Tab moves on, the
// page's control is the one focused object of the window. A tab's press shows its page.
TEST(SettingsWindow, ThePageTabIsFocusedOnlyWhileTheTabBarHasTheKeyboard) {
    auto prefs = std::make_shared<NotifyingPreferences>(std::make_shared<InMemoryPreferences>());
    SettingsWindow window(prefs, nullptr, nullptr);
    ASSERT_TRUE(showActive(window));
    QTabBar* bar = window.tabs()->tabBar();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(bar);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    EXPECT_EQ(list->text(QAccessible::Name), "General");
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i) {
        EXPECT_EQ(list->child(i)->role(), QAccessible::PageTab);
        EXPECT_EQ(list->child(i)->parent(), list);
        names << list->child(i)->text(QAccessible::Name);
    }
    EXPECT_EQ(names.join(QStringLiteral(", ")).toStdString(), "General, App Icon, Library");
    // Every object of the window that says it is focused.
    const auto focused = [&] {
        QStringList found;
        std::vector<QAccessibleInterface*> todo{QAccessible::queryAccessibleInterface(&window)};
        while (!todo.empty()) {
            QAccessibleInterface* at = todo.back();
            todo.pop_back();
            if (!at) continue;
            if (at->state().focused) found << at->text(QAccessible::Name) + QLatin1Char('/') + QString::number(at->role());
            for (int i = 0; i < at->childCount(); ++i) todo.push_back(at->child(i));
        }
        return found.join(QStringLiteral(", ")).toStdString();  // to read well in a failure
    };
    const auto named = [](QAccessibleInterface* at) {
        return at->text(QAccessible::Name) + QLatin1Char('/') + QString::number(at->role());
    };

    bar->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(list->child(0)->state().focused);
    EXPECT_TRUE(list->child(0)->state().selected);
    EXPECT_EQ(focused(), (QStringList{named(list), named(list->child(0))}).join(QStringLiteral(", ")).toStdString())
        << "the bar and its current tab, nothing else";
    QTest::keyClick(bar, Qt::Key_Tab);
    QWidget* control = QApplication::focusWidget();
    ASSERT_TRUE(control && control != bar);
    EXPECT_FALSE(list->child(0)->state().focused);
    EXPECT_TRUE(list->child(0)->state().selected);
    EXPECT_EQ(focused(), named(QAccessible::queryAccessibleInterface(control)).toStdString());

    QAccessibleInterface* library = list->child(2);
    ASSERT_TRUE(library->actionInterface());
    library->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(window.tabs()->currentIndex(), 2);
    EXPECT_EQ(list->text(QAccessible::Name), "Library");
    EXPECT_TRUE(list->child(2)->state().selected);
    EXPECT_FALSE(list->child(2)->state().focused);
    window.close();
}

namespace {

using apptest::contrast;

// The colour of a widget's text as it is on screen: of its pixels, the one farthest from the
// background (the corner pixel).
QColor inkOf(QWidget* widget, QColor* background = nullptr) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor back = image.pixelColor(0, 0);
    if (background) *background = back;
    QColor ink = back;
    double far = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const double d = std::abs(c.red() - back.red()) + std::abs(c.green() - back.green()) + std::abs(c.blue() - back.blue());
            if (d > far) {
                far = d;
                ink = c;
            }
        }
    }
    return ink;
}

bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

// The legal links of the General pane and of the About panel take the link colour of the palette in
// use, light or dark, at once when the appearance changes, and read well on their background.
TEST(SettingsWindow, LegalLinksTakeTheLinkColourOfTheAppearanceInUse) {
    QtAppearanceApplier appearance;
    auto prefs = std::make_shared<NotifyingPreferences>(std::make_shared<InMemoryPreferences>());
    appearance.setAppearance(AppAppearanceMode::light, false);
    SettingsWindow window(prefs, nullptr, nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    AboutDialog* about = AboutDialog::showShared();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about, 60000));
    for (const AppAppearanceMode mode : {AppAppearanceMode::dark, AppAppearanceMode::light, AppAppearanceMode::dark}) {
        appearance.setAppearance(mode, false);
        QTest::qWait(20);  // the windows take the new palette from the event loop
        const QColor link = (mode == AppAppearanceMode::dark ? QtAppearanceApplier::darkPalette()
                                                             : QtAppearanceApplier::lightPalette()).color(QPalette::Link);
        for (QWidget* host : {static_cast<QWidget*>(&window), static_cast<QWidget*>(about)}) {
            for (const char* name : {"Acknowledgements", "EULA"}) {
                auto* button = host->findChild<QWidget*>(name);
                ASSERT_NE(button, nullptr) << name;
                QColor background;
                const QColor ink = inkOf(button, &background);
                EXPECT_TRUE(near(ink, link)) << name << (mode == AppAppearanceMode::dark ? " dark: " : " light: ")
                                             << ink.name().toStdString() << " for " << link.name().toStdString();
                EXPECT_GE(contrast(ink, background), 4.5) << name << " on " << background.name().toStdString();
            }
        }
    }
    appearance.setAppearance(std::nullopt, false);
    about->hide();
    window.close();
}

TEST(SettingsWindow, LibraryPaneCountsMissingCoversAndConnectedHandhelds) {
    QTemporaryDir data;
    testsupport::ScopedEnv dataDir("VANTLE_DATA_DIR", data.path().toStdString());
    auto prefs = std::make_shared<NotifyingPreferences>(std::make_shared<InMemoryPreferences>());
    SessionCoordinator coordinator(prefs);
    SettingsWindow window(prefs, nullptr, &coordinator);
    auto* count = window.findChild<QLabel*>("missingCovers");
    auto* footnote = window.findChild<QLabel*>("footnote");
    ASSERT_TRUE(count && footnote);
    EXPECT_EQ(count->text(), "0");
    EXPECT_EQ(footnote->text(), "Connect a handheld and artwork is pulled automatically.");

    // The library holds three games: one with its cover on disk, one with none and one whose cover
    // file is gone; a fourth without a cover is of a system excluded on its handheld.
    auto store = coordinator.ensureStore();
    Device device;
    device.serial = "S1";
    device = store->upsertDevice(device);
    const QString cover = data.filePath("cover.png");
    QImage(4, 4, QImage::Format_RGB32).save(cover);
    std::vector<Game> games;
    const auto add = [&](const char* name, GameSystem system, std::optional<std::string> art) {
        Game game;
        game.deviceID = *device.id;
        game.displayName = name;
        game.system = system;
        game.romPathOrURI = std::string("/sdcard/ROMs/") + name;
        game.artworkPath = std::move(art);
        games.push_back(game);
    };
    add("Covered", GameSystem::nes, cover.toStdString());
    add("Bare", GameSystem::nes, std::nullopt);
    add("Lost cover", GameSystem::gba, data.filePath("gone.png").toStdString());
    add("Excluded", GameSystem::snes, std::nullopt);
    const auto rows = store->upsertGames(games);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (games[i].artworkPath) store->updateGameArtwork(*rows[i].id, games[i].artworkPath, "local");
    }
    const auto settle = [&](const char* expected) {
        QDeadlineTimer limit(60000);
        while (count->text() != expected && !limit.hasExpired()) {
            QApplication::processEvents();
            QTest::qWait(5);
        }
        return count->text().toStdString();
    };
    coordinator.refresh();
    EXPECT_EQ(settle("3"), "3");
    coordinator.setEngine(GameSystem::snes, false, device);
    EXPECT_EQ(settle("2"), "2");

    coordinator.setADBStates({{"S1", ADBDeviceStatus::device}});
    EXPECT_EQ(footnote->text(), "Artwork is pulled automatically when a handheld syncs.");
}

TEST(SessionMenu, FollowsTheCoordinatorsStateProfileAndSelection) {
    auto prefs = std::make_shared<InMemoryPreferences>();
    SessionCoordinator coordinator(prefs);
    SessionMenu menu(&coordinator);
    const auto action = [&menu](const char* name) { return menu.findChild<QAction*>(name); };
    ASSERT_NE(action("No active session"), nullptr);
    EXPECT_FALSE(action("Play")->isEnabled());
    EXPECT_EQ(action("Play")->shortcut(), QKeySequence("Ctrl+Return"));
    EXPECT_TRUE(action("1080p60")->isChecked());
    action("720p60")->trigger();
    EXPECT_EQ(coordinator.streamProfile(), StreamProfile::p720);
    EXPECT_TRUE(action("720p60")->isChecked());  // rebuilt on the coordinator's change

    // Games on a plugged-in handheld; the library selects two of them, in the reverse of the
    // library's order: "Play" follows the selection and acts on the library's first one.
    Device device;
    device.id = 1;
    device.serial = "S1";
    std::vector<Game> games;
    for (int64_t id : {10, 11, 12}) {
        Game game;
        game.id = id;
        game.deviceID = 1;
        game.displayName = "Game " + std::to_string(id);
        games.push_back(game);
    }
    coordinator.setDevices({device});
    coordinator.setGames(games);
    EXPECT_FALSE(action("Play")->isEnabled());
    coordinator.setSelection({12, 11});
    EXPECT_FALSE(action("Play")->isEnabled()) << "the handheld is not connected";
    coordinator.setADBStates({{"S1", ADBDeviceStatus::device}});
    EXPECT_TRUE(action("Play")->isEnabled());
    ASSERT_TRUE(SessionMenuModel::chosenGame(menu.facts()));
    EXPECT_EQ(SessionMenuModel::chosenGame(menu.facts())->id, std::optional<int64_t>(11));
    coordinator.setSelection({});
    EXPECT_FALSE(action("Play")->isEnabled());
    coordinator.setSelection({10});

    coordinator.setState(SessionState::launching());
    EXPECT_FALSE(action("720p60")->isEnabled());
    EXPECT_FALSE(action("Play")->isEnabled());
    EXPECT_NE(action("Launching game…"), nullptr);
    coordinator.setState(SessionState::idle());
    EXPECT_TRUE(action("Play")->isEnabled());
}

TEST(SessionMenu, ShowsWhereTheGameIsAndTheConflictBetweenHandhelds) {
    auto prefs = std::make_shared<InMemoryPreferences>();
    SessionCoordinator coordinator(prefs);
    SessionMenu menu(&coordinator);
    const auto texts = [&menu] {
        std::vector<std::string> out;
        for (auto* a : menu.actions()) {
            if (!a->isSeparator()) out.push_back(a->text().toStdString());
        }
        return out;
    };
    Device odin;
    odin.id = 1;
    odin.serial = "S1";
    odin.displayName = "Odin 2";
    Device pocket;
    pocket.id = 2;
    pocket.serial = "S2";
    pocket.displayName = "Retroid Pocket 5";
    Game game;
    game.id = 7;
    game.deviceID = 2;
    game.displayName = "Sonic";
    coordinator.setDevices({odin, pocket});
    coordinator.setGames({game});
    coordinator.setADBStates({{"S1", ADBDeviceStatus::device}, {"S2", ADBDeviceStatus::device}});
    ASSERT_EQ(texts().front(), "No active session");

    // The game was seen running on the Retroid Pocket's own screen: the status line says where.
    const auto seen = [](int64_t device, GameResidence residence, GameLiveness liveness, StreamHealth stream) {
        return ContinuitySnapshot{.deviceID = device, .gameID = 7, .residence = residence, .liveness = liveness,
                                  .stream = stream};
    };
    coordinator.setRunningGameObservations(
        {{2, seen(2, GameResidence::physicalDisplay, GameLiveness::alive, StreamHealth::down)}});
    const auto picture = coordinator.continuityPicture(std::nullopt);
    ASSERT_TRUE(picture.location);
    EXPECT_EQ(texts().front(), picture.location->summary);
    EXPECT_EQ(texts().front(), coordinator.menuStatusLine());

    // Both handhelds claim this PC's session: the conflict line sits in the menu's continuity group.
    coordinator.setRunningGameObservations(
        {{1, seen(1, GameResidence::virtualDisplay, GameLiveness::resumed, StreamHealth::live)},
         {2, seen(2, GameResidence::virtualDisplay, GameLiveness::resumed, StreamHealth::live)}});
    const auto conflict = coordinator.continuityPicture(std::nullopt).conflictLine;
    ASSERT_TRUE(conflict);
    const auto shown = texts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), *conflict), shown.end());
    auto* line = menu.findChild<QAction*>(QString::fromStdString(*conflict));
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->isEnabled());
}

TEST(SystemGlyph, UnknownDrawsTheQuestionMarkOthersTheirOwnShape) {
    const auto render = [](GameSystem system) {
        QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintSystemGlyph(painter, QRectF(0, 0, 32, 32), system, QColor(255, 0, 0));
        painter.end();
        return image;
    };
    const auto unknown = render(GameSystem::unknown);
    const auto snes = render(GameSystem::snes);
    const auto gba = render(GameSystem::gba);
    EXPECT_NE(unknown, snes);
    EXPECT_NE(snes, gba);
    // Drawn in the given colour only.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QColor c = snes.pixelColor(x, y);
            if (c.alpha() > 0) {
                EXPECT_EQ(c.green(), 0);
                EXPECT_EQ(c.blue(), 0);
            }
        }
    }
    for (const auto system : allGameSystems) EXPECT_STRNE(systemGlyphShape(system), "") << iconAssetName(system);
    for (const char* name : {"gearshape", "square.grid.2x2", "books.vertical", "questionmark.square"}) {
        EXPECT_FALSE(symbolIcon(name, Qt::black).isNull()) << name;
    }
}
