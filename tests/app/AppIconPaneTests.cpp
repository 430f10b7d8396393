// The App Icon pane as the settings window builds it, over a real catalog file and the real
// appearance preferences, on the offscreen platform: typing into its search, choosing tiles with
// the mouse and the keyboard, and what assistive technology reads of its choice buttons.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "App/AppIconPane.hpp"
#include "App/AppIconTiles.hpp"
#include "Design/AppIconSwatch.hpp"
#include "Design/AppearancePreferences.hpp"
#include "Design/QtDesign.hpp"
#include "WindowTestSupport.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace app_icon_pane_tests {

using namespace vantle;
using namespace vantle::app;
namespace fs = std::filesystem;

namespace {

using apptest::waitFor;

struct QuietDesktop final : SystemAppearanceProviding, SystemThemeObserving, AppearanceApplying {
    bool isDark() const override { return false; }
    void startObserving(std::function<void()>) override {}
    void stopObserving() override {}
    void setAppearance(std::optional<AppAppearanceMode>, bool) override {}
    void setApplicationIcon(const IconImageRef&) override {}
};

struct CatalogRow {
    std::string id, system, group;
};

// Many rows in several groups, as the shipped catalog has them; none has rasters (swatches).
std::vector<CatalogRow> manyRows() {
    std::vector<CatalogRow> rows{{"studio", "Studio", "Handhelds"}, {"gb", "Game Boy", "Handhelds"},
                                 {"gba", "Game Boy Advance", "Handhelds"}, {"nes", "NES", "Consoles"},
                                 {"snes", "Super NES", "Consoles"}};
    for (int i = 0; i < 60; ++i) rows.push_back({"sym" + std::to_string(i), "Symbol " + std::to_string(i), "Symbols"});
    rows.push_back({"neo", "Neo Geo", "Arcade"});
    return rows;
}

class AppIconPaneTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const fs::path root = dir_.path().toStdString();
        std::ofstream(root / "catalog.json") << catalogJSON();
        catalog_ = AppIconCatalog::load(root / "catalog.json", {root}, "test", std::make_shared<QtRasterDecoder>(),
                                        [](const std::string&) {});
        appearance_ = std::make_unique<AppearancePreferences>(prefs_, catalog_, desktop_, desktop_, applier(),
                                                              [](const std::string&) {});
        window_.resize(900, 700);
        pane_ = new AppIconPane(appearance_.get(), &window_);
        pane_->resize(window_.size());
        window_.show();
        window_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
        if (!catalog_.rows().empty()) {
            ASSERT_TRUE(waitFor([&] { return !buttons().empty(); })) << "the rows in view are built";
        }
    }

    // What applies the appearance to the application: nothing here, unless a test asks for the
    // application's own.
    virtual std::shared_ptr<AppearanceApplying> applier() const { return desktop_; }
    // The catalog file the pane reads.
    virtual std::string catalogJSON() const {
        std::string json = R"({"rows": [)";
        bool first = true;
        for (const auto& row : manyRows()) {
            if (!first) json += ",";
            first = false;
            json += R"({"id": ")" + row.id + R"(", "system": ")" + row.system + R"(", "group": ")" + row.group +
                    R"(", "light": {"id": ")" + row.id + R"(-light", "name": "Porcelain", "shell": ["#F4F1EA", "#D9D4C7"], "button": "#5B5FE8"},)"
                    R"("dark": {"id": ")" + row.id + R"(-dark", "name": "Graphite", "shell": ["#2B2D33"], "button": "#8E92FF"}})";
        }
        return json + "]}";
    }

    std::vector<IconChoiceButton*> buttons() const {
        auto all = pane_->findChildren<IconChoiceButton*>();
        return {all.begin(), all.end()};
    }
    IconChoiceButton* button(const std::string& id) const {
        return pane_->findChild<IconChoiceButton*>(QString::fromStdString(id));
    }
    // The rows shown, in order.
    std::vector<std::string> shownRows() const {
        std::vector<std::pair<int, std::string>> found;
        for (auto* slot : pane_->findChildren<QWidget*>()) {
            if (!slot->objectName().startsWith(QStringLiteral("iconRow-")) || !slot->isVisibleTo(pane_)) continue;
            found.emplace_back(slot->mapTo(pane_, QPoint(0, 0)).y(), slot->objectName().mid(8).toStdString());
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> ids;
        for (const auto& [y, id] : found) ids.push_back(id);
        return ids;
    }

    QTemporaryDir dir_;
    std::shared_ptr<InMemoryPreferences> prefs_ = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<QuietDesktop> desktop_ = std::make_shared<QuietDesktop>();
    AppIconCatalog catalog_;
    std::unique_ptr<AppearancePreferences> appearance_;
    QWidget window_;
    AppIconPane* pane_ = nullptr;
};

}  // namespace

TEST_F(AppIconPaneTest, TypingIntoTheSearchKeepsTheKeyboardAndTheRowsAlreadyBuilt) {
    const auto rows = manyRows().size();
    EXPECT_LT(buttons().size(), 2 * rows) << "only the rows in view are built";
    QPointer<IconChoiceButton> gameBoy = button("gb-light");
    ASSERT_TRUE(gameBoy);
    const std::string light = appearance_->lightIconID();

    pane_->searchField()->setFocus();
    QTest::keyClicks(pane_->searchField(), QStringLiteral("gb "));
    EXPECT_EQ(pane_->searchField()->text(), QStringLiteral("gb "));
    EXPECT_TRUE(pane_->searchField()->hasFocus()) << "the field keeps the keyboard while the list changes";
    EXPECT_EQ(appearance_->lightIconID(), light) << "the space went to a tile";
    EXPECT_EQ(gameBoy, button("gb-light")) << "the row was not built again";
    EXPECT_EQ(shownRows(), std::vector<std::string>{}) << "\"gb \" is in no system or variant name";

    QTest::keyClick(pane_->searchField(), Qt::Key_Backspace);
    QTest::keyClick(pane_->searchField(), Qt::Key_Backspace);
    QTest::keyClicks(pane_->searchField(), QStringLiteral("ame boy"));
    EXPECT_EQ(pane_->searchField()->text(), QStringLiteral("game boy"));
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"gb", "gba"}));
    EXPECT_EQ(gameBoy, button("gb-light"));
    EXPECT_TRUE(pane_->searchField()->hasFocus());

    // The whole list again; the last rows are built once they are scrolled into view.
    pane_->searchField()->clear();
    EXPECT_EQ(shownRows().size(), rows);
    EXPECT_FALSE(button("neo-dark"));
    auto* bar = pane_->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitFor([&] { return button("neo-dark") != nullptr; }));
    EXPECT_EQ(gameBoy, button("gb-light"));
}

TEST_F(AppIconPaneTest, ChoosingATileWithTheMouseOrTheKeyboardStoresItAndReadsAsSelected) {
    auto* dark = button("nes-dark");
    ASSERT_TRUE(dark);
    QTest::mouseClick(dark, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(appearance_->darkIconID(), "nes-dark");
    ASSERT_TRUE(waitFor([&] { return dark->isSelected(); })) << "the pane re-renders from the preferences";
    EXPECT_FALSE(button("studio-dark")->isSelected());

    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(dark);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->role(), QAccessible::Button);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("NES, Graphite, Dark appearance"));
    EXPECT_TRUE(read->state().selected);
    EXPECT_TRUE(read->state().focusable);
    EXPECT_EQ(read->childCount(), 0);
    QAccessibleInterface* other = QAccessible::queryAccessibleInterface(button("snes-light"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->text(QAccessible::Name), QStringLiteral("Super NES, Porcelain, Light appearance"));
    EXPECT_FALSE(other->state().selected);

    // Keyboard: the focus ring shows on the focused tile, Space chooses it.
    auto* light = button("snes-light");
    const QImage before = light->grab().toImage();
    light->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(light->hasFocus());
    EXPECT_TRUE(other->state().focused);
    const QImage ringed = light->grab().toImage();
    const QPoint edge(1, ringed.height() / 2);
    EXPECT_NE(before.pixelColor(edge), ringed.pixelColor(edge)) << "a focus ring at the tile's edge";
    QTest::keyClick(light, Qt::Key_Space);
    EXPECT_EQ(appearance_->lightIconID(), "snes-light");
    ASSERT_TRUE(waitFor([&] { return light->isSelected(); }));
    EXPECT_TRUE(other->state().selected);
    QTest::keyClick(button("gba-light"), Qt::Key_Return);
    EXPECT_EQ(appearance_->lightIconID(), "gba-light");

    // The selected-icon cards read the choices.
    auto* card = pane_->findChild<SelectedIconCard*>(QStringLiteral("darkCard"));
    ASSERT_TRUE(card);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(card)->text(QAccessible::Name),
              QStringLiteral("Dark icon, NES, Graphite, in use"));
}

TEST_F(AppIconPaneTest, AClickOutsideTheSearchEndsTypingAndStillReachesWhatWasClicked) {
    pane_->searchField()->setFocus();
    QTest::keyClicks(pane_->searchField(), QStringLiteral("s"));
    ASSERT_TRUE(pane_->searchField()->hasFocus());
    QPushButton* consoles = nullptr;
    for (auto* candidate : pane_->findChildren<QPushButton*>()) {
        if (candidate->text() == QStringLiteral("Consoles")) consoles = candidate;
    }
    ASSERT_TRUE(consoles);
    QTest::mouseClick(consoles, Qt::LeftButton);
    EXPECT_FALSE(pane_->searchField()->hasFocus());
    EXPECT_TRUE(consoles->isChecked()) << "the click reached the filter";
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"nes", "snes"}));

    // A click inside the field keeps it.
    pane_->searchField()->setFocus();
    QTest::mouseClick(pane_->searchField(), Qt::LeftButton);
    EXPECT_TRUE(pane_->searchField()->hasFocus());
}

namespace {

// Rows whose variants have no pictures, so that their tiles are drawn from their colours: a
// gradient of two stops, one colour, none at all, and a colour that is no colour.
class AppIconPaneSwatches : public AppIconPaneTest {
protected:
    std::string catalogJSON() const override {
        return R"({"rows": [
          {"id": "studio", "system": "Studio", "group": "Handhelds",
           "light": {"id": "studio-light", "name": "Poppy", "shell": ["#FF0000", "#0000FF"], "button": "#00FF00"},
           "dark": {"id": "studio-dark", "name": "Graphite", "shell": ["#2B2D33"], "button": "#8E92FF"}},
          {"id": "bare", "system": "Bare", "group": "Handhelds",
           "light": {"id": "bare-light", "name": "Nothing", "shell": [], "button": "not a colour"},
           "dark": {"id": "bare-dark", "name": "Odd", "shell": ["#12345"], "button": " #FFCC00 "}}]})";
    }
    // A choice button as drawn, and the centre of its 64-point artwork canvas (its left, 12 in).
    std::pair<QImage, QPoint> drawn(const std::string& id) const {
        auto* tile = button(id);
        if (!tile) return {};
        return {tile->grab().toImage(), QPoint(12 + 32, (tile->height() - 64) / 2 + 32)};
    }
};

// No catalog rows: the stored ids name no variant.
class AppIconPaneEmptyCatalog : public AppIconPaneTest {
protected:
    std::string catalogJSON() const override { return R"({"rows": []})"; }
};

bool near(const QColor& shown, const QColor& expected) {
    return std::abs(shown.red() - expected.red()) <= 2 && std::abs(shown.green() - expected.green()) <= 2 &&
           std::abs(shown.blue() - expected.blue()) <= 2 && shown.alpha() == 255;
}

std::string describe(const QColor& colour) {
    return colour.name(QColor::HexArgb).toStdString();
}

}  // namespace

TEST_F(AppIconPaneSwatches, AVariantWithoutAPictureIsDrawnFromItsColours) {
    const QColor gray(142, 142, 147);
    struct Case {
        std::string id;
        QColor topLeading, bottomTrailing, button;
    };
    const std::vector<Case> cases = {
        {"studio-dark", QColor(0x2B, 0x2D, 0x33), QColor(0x2B, 0x2D, 0x33), QColor(0x8E, 0x92, 0xFF)},  // flat
        {"bare-light", gray, gray, gray},  // no shell colour, no button colour
        {"bare-dark", gray, gray, QColor(0xFF, 0xCC, 0x00)},  // a stop that is no colour; blanks around the button
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto [image, centre] = drawn(c.id);
        ASSERT_FALSE(image.isNull());
        // Inside the rounded square of 51.5 points, away from the ellipse over its centre, and
        // the ellipse itself, lifted by about 2 points.
        const QColor lead = image.pixelColor(centre + QPoint(-18, -18));
        const QColor trail = image.pixelColor(centre + QPoint(17, 17));
        const QColor mark = image.pixelColor(centre + QPoint(0, -2));
        EXPECT_TRUE(near(lead, c.topLeading)) << describe(lead);
        EXPECT_TRUE(near(trail, c.bottomTrailing)) << describe(trail);
        EXPECT_TRUE(near(mark, c.button)) << describe(mark);
        if (!near(c.button, c.topLeading)) {
            // The ellipse is 0.34 × 0.22 of the tile, 17.5 by 11.3, and lifted by 0.04 of it.
            EXPECT_TRUE(near(image.pixelColor(centre + QPoint(-7, -2)), c.button));
            EXPECT_FALSE(near(image.pixelColor(centre + QPoint(-11, -2)), c.button));
            EXPECT_FALSE(near(image.pixelColor(centre + QPoint(0, 5)), c.button));
        }
    }

    // Two stops run from the top-leading corner to the bottom-trailing one.
    const auto [image, centre] = drawn("studio-light");
    ASSERT_FALSE(image.isNull());
    const QColor lead = image.pixelColor(centre + QPoint(-18, -18));
    const QColor trail = image.pixelColor(centre + QPoint(17, 17));
    const QColor topTrailing = image.pixelColor(centre + QPoint(17, -18));
    const QColor bottomLeading = image.pixelColor(centre + QPoint(-18, 17));
    EXPECT_GT(lead.red(), 180) << describe(lead);
    EXPECT_LT(lead.blue(), 75) << describe(lead);
    EXPECT_GT(trail.blue(), 180) << describe(trail);
    EXPECT_LT(trail.red(), 75) << describe(trail);
    EXPECT_TRUE(near(topTrailing, bottomLeading)) << "the gradient runs along the diagonal: " << describe(topTrailing)
                                                 << " " << describe(bottomLeading);
    EXPECT_TRUE(near(image.pixelColor(centre + QPoint(0, -2)), QColor(0, 255, 0)));
}

TEST_F(AppIconPaneEmptyCatalog, TheStoredIconsShowAsTheOriginalOnAPlaceholderAndTheSearchFindsNothing) {
    EXPECT_TRUE(buttons().empty());
    const std::vector<std::pair<QString, QString>> cards = {{QStringLiteral("lightCard"), QStringLiteral("Light")},
                                                            {QStringLiteral("darkCard"), QStringLiteral("Dark")}};
    for (const auto& [name, side] : cards) {
        SCOPED_TRACE(name.toStdString());
        auto* card = pane_->findChild<SelectedIconCard*>(name);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->systemText(), QStringLiteral("Vantle"));
        EXPECT_EQ(card->nameText(), QStringLiteral("Original"));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(card)->text(QAccessible::Name),
                  side + QStringLiteral(" icon, Vantle, Original, in use"));
        // The placeholder: a translucent square of the art size (83.7 of the 104-point canvas,
        // 12 in from the card's edge), darker than the card around it.
        const QImage image = card->grab().toImage();
        const int middle = (card->height() - 104) / 2 + 52;
        const QColor centre = image.pixelColor(12 + 52, middle);
        const QColor nearItsEdge = image.pixelColor(12 + 13, middle);
        const QColor outside = image.pixelColor(12 + 8, middle);
        const QColor above = image.pixelColor(12 + 52, middle - 47);
        EXPECT_EQ(centre, nearItsEdge);
        EXPECT_EQ(outside, above);
        EXPECT_LT(centre.lightness(), outside.lightness() - 8) << describe(centre) << " on " << describe(outside);
        EXPECT_GT(centre.lightness(), outside.lightness() - 40) << "translucent";
    }

    auto* none = pane_->findChild<QLabel*>(QStringLiteral("noResults"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isVisibleTo(pane_));
    EXPECT_EQ(none->text(), QStringLiteral("No Results for “”"));
    pane_->searchField()->setFocus();
    QTest::keyClicks(pane_->searchField(), QStringLiteral("gb"));
    EXPECT_EQ(none->text(), QStringLiteral("No Results for “gb”"));
    EXPECT_TRUE(pane_->searchField()->hasFocus());
}

TEST(AppIconSwatch, ShapeOfTheSwatchAndTheColumnTints) {
    EXPECT_DOUBLE_EQ(AppIconSwatch::artSize(64), 51.5);
    const auto small = AppIconSwatch::geometry(AppIconSwatch::artSize(64));
    EXPECT_DOUBLE_EQ(small.cornerRadius, 11.5625);
    EXPECT_NEAR(small.ellipseWidth, 17.51, 1e-9);
    EXPECT_NEAR(small.ellipseHeight, 11.33, 1e-9);
    EXPECT_NEAR(small.ellipseLift, 2.06, 1e-9);
    const auto large = AppIconSwatch::geometry(AppIconSwatch::artSize(104));
    EXPECT_DOUBLE_EQ(large.tile, 83.6875);
    EXPECT_DOUBLE_EQ(large.cornerRadius, 18.7890625);
    EXPECT_NEAR(large.ellipseWidth, 28.45375, 1e-9);
    EXPECT_NEAR(large.ellipseHeight, 18.41125, 1e-9);
    EXPECT_NEAR(large.ellipseLift, 3.3475, 1e-9);

    EXPECT_EQ(IconColumnStyle::fill(IconSide::light, true), (Theme::RGBA{255, 255, 255, 18}));
    EXPECT_EQ(IconColumnStyle::fill(IconSide::light, false), (Theme::RGBA{255, 255, 255, 115}));
    EXPECT_EQ(IconColumnStyle::fill(IconSide::dark, true), (Theme::RGBA{0, 0, 0, 46}));
    EXPECT_EQ(IconColumnStyle::fill(IconSide::dark, false), (Theme::RGBA{0, 0, 0, 9}));
}

namespace {

// The application's own appearance: the Fusion style with its light or dark palette.
class AppIconPaneAppearance : public AppIconPaneTest {
protected:
    std::shared_ptr<AppearanceApplying> applier() const override { return std::make_shared<QtAppearanceApplier>(); }
    void TearDown() override { appearance_->setAppAppearance(AppAppearanceMode::system); }
};

}  // namespace

// The person chooses the dark appearance while the pane is open: its group filter and its icon
// appearance control turn dark at once, as the rest of the window does, and light again after.
TEST_F(AppIconPaneAppearance, ItsSegmentedControlsFollowTheApplicationsAppearance) {
    auto unchecked = [&](const QString& title) -> QPushButton* {
        for (auto* candidate : pane_->findChildren<QPushButton*>()) {
            if (candidate->text() == title && !candidate->isChecked()) return candidate;
        }
        return nullptr;
    };
    // Beside the title, inside the segment.
    auto face = [&](const QString& title) {
        QPushButton* segment = unchecked(title);
        if (!segment) return QColor();
        const QImage image = segment->grab().toImage();
        return image.pixelColor(6, image.height() / 2);
    };
    const std::vector<QString> titles = {QStringLiteral("Consoles"), QStringLiteral("Arcade"), QStringLiteral("Dark")};
    appearance_->setAppAppearance(AppAppearanceMode::light);
    QApplication::processEvents();
    for (const auto& title : titles) EXPECT_GT(face(title).lightness(), 170) << title.toStdString() << " " << describe(face(title));

    appearance_->setAppAppearance(AppAppearanceMode::dark);
    QApplication::processEvents();
    for (const auto& title : titles) EXPECT_LT(face(title).lightness(), 100) << title.toStdString() << " " << describe(face(title));
    // The field's face past its placeholder text (the text itself is lighter in the dark appearance).
    const QImage field = pane_->searchField()->grab().toImage();
    EXPECT_LT(field.pixelColor(field.width() - 12, field.height() / 2).lightness(), 100) << "the search field";

    appearance_->setAppAppearance(AppAppearanceMode::light);
    QApplication::processEvents();
    for (const auto& title : titles) EXPECT_GT(face(title).lightness(), 170) << title.toStdString() << " " << describe(face(title));
}

}  // namespace app_icon_pane_tests
