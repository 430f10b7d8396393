#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "App/NotifyingPreferences.hpp"
#include "App/SessionMenu.hpp"
#include "App/SettingsModel.hpp"
#include "App/SettingsWindow.hpp"
#include "Design/Glyphs.hpp"
#include "Design/SettingsKit.hpp"
#include "VantleController/SessionCoordinator.hpp"

using namespace vantle;
using namespace vantle::app;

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

TEST(SettingsWindow, LibraryPaneCountsMissingCoversAndConnectedHandhelds) {
    auto prefs = std::make_shared<NotifyingPreferences>(std::make_shared<InMemoryPreferences>());
    SessionCoordinator coordinator(prefs);
    SettingsWindow window(prefs, nullptr, &coordinator);
    auto* count = window.findChild<QLabel*>("missingCovers");
    auto* footnote = window.findChild<QLabel*>("footnote");
    ASSERT_TRUE(count && footnote);
    EXPECT_EQ(count->text(), "0");
    EXPECT_EQ(footnote->text(), "Connect a handheld and artwork is pulled automatically.");
    Device device;
    device.id = 1;
    device.serial = "S1";
    Game game;
    game.id = 1;
    game.deviceID = 1;
    coordinator.setDevices({device});
    coordinator.setGames({game, game});
    coordinator.setADBStates({{"S1", ADBDeviceStatus::device}});
    EXPECT_EQ(count->text(), "2");
    EXPECT_EQ(footnote->text(), "Artwork is pulled automatically when a handheld syncs.");
}

TEST(SessionMenu, FollowsTheCoordinatorAndPlaysNothingWithoutASelection) {
    auto prefs = std::make_shared<InMemoryPreferences>();
    SessionCoordinator coordinator(prefs);
    SessionMenu menu(&coordinator, {});
    const auto action = [&menu](const char* name) { return menu.findChild<QAction*>(name); };
    ASSERT_NE(action("No active session"), nullptr);
    EXPECT_FALSE(action("Play")->isEnabled());
    EXPECT_EQ(action("Play")->shortcut(), QKeySequence("Ctrl+Return"));
    EXPECT_TRUE(action("1080p60")->isChecked());
    action("720p60")->trigger();
    EXPECT_EQ(coordinator.streamProfile(), StreamProfile::p720);
    EXPECT_TRUE(action("720p60")->isChecked());  // rebuilt on the coordinator's change
    coordinator.setState(SessionState::launching());
    EXPECT_FALSE(action("720p60")->isEnabled());
    EXPECT_NE(action("Launching game…"), nullptr);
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
