// The device page's Systems tab: one card per game system of the handheld's library, each with
// its count and the switch that hides it from this PC's library, and the detail of one system
// with its launch recipes.
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Design/Glyphs.hpp"
#include "Design/QtDesign.hpp"
#include "Devices/DevicePage.hpp"
#include "Devices/DeviceWidgets.hpp"
#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {
namespace {

// Both colours are read from the palette inside paintEvent and not kept as members, so the next
// repaint after a theme change uses the new text colour. The alphas (0.07 for the tile, 0.55 for
// the glyph) thin that one colour, which keeps the tile readable on light and dark backgrounds
// alike.
class GlyphTile final : public QWidget {
public:
    explicit GlyphTile(GameSystem system) : system_(system) { setFixedSize(38, 38); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.07);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        QColor glyph = palette().color(QPalette::WindowText);
        glyph.setAlphaF(0.55);
        // The 18-point glyph sits centred in the 38-point tile: (38 - 18) / 2 gives the offset of
        // 10 on both axes. A change to the fixed size needs new numbers here.
        paintSystemGlyph(p, QRectF(10, 10, 18, 18), system_, glyph);
    }

private:
    GameSystem system_;
};

}  // namespace

// The tile comes back without a parent; systemCard and systemDetail put it in a layout, which
// hands it to the card or the detail view.
QWidget* DevicePage::systemGlyphTile(GameSystem system) { return new GlyphTile(system); }

// openSystem_ alone decides which view is built: a value gives that system's detail, nullopt gives
// the grid. The width matters only to the grid, which derives its column count from it.
QWidget* DevicePage::systemsTab(double width) {
    if (openSystem_) return systemDetail(*openSystem_);
    return systemsGrid(width);
}

// Shared by the cards and the detail header, so both show and change the same exclusion. The
// switch keeps no state of its own beyond the checked flag set here; what counts as included is
// worked out afresh from the coordinator's exclusions on each build.
QWidget* DevicePage::inclusionToggle(GameSystem system) {
    auto* toggle = new SwitchToggle;
    toggle->setObjectName(QStringLiteral("include-") + qs(std::string(toStoredText(system))));
    // Without a coordinator the exclusion set is empty, so the page can still be built.
    const auto exclusions = coordinator_ ? coordinator_->excludedEngines() : DeviceEngineFilter::Exclusions{};
    toggle->setChecked(DevicePageModel::included(device_, exclusions, system));
    // A handheld without a stored id gets a disabled switch, which still shows its state but can't
    // be clicked.
    toggle->setEnabled(device_.id.has_value());
    // The switch paints no text, so this name is all a screen reader has to tell one system's
    // switch from another's.
    toggle->setAccessibleName(QStringLiteral("Include ") + qs(std::string(displayName(system))) + QStringLiteral(" on ") +
                              qs(name()));
    // clicked fires for a user's click and not for setChecked, so setting the initial state can't
    // write back to the coordinator. The bool is the state after the click, that is, whether the
    // system is now included. The system is captured by value because the lambda outlives this
    // call.
    connect(toggle, &QCheckBox::clicked, this, [this, system](bool included) {
        if (coordinator_) coordinator_->setEngine(system, included, device_);
        scheduleRebuild();  // the switch shows what the coordinator holds
    });
    return toggle;
}

// Builds heading, explanation and then either the empty notice or the cards. With no entries it
// returns before the card layout is made, so that part can count on at least one card.
QWidget* DevicePage::systemsGrid(double width) {
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("systemsGrid"));
    auto* column = new QVBoxLayout(grid);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    auto* title = textLabel(QStringLiteral("Systems"), 17, QFont::DemiBold);
    header->addWidget(title);
    // The last argument, 0, asks textLabel for a label that wraps; a value of 1 would give a
    // single line that ends in an ellipsis.
    header->addWidget(textLabel(QStringLiteral("Choose which systems appear in Vantle. Games and settings on your "
                                               "handheld stay in place."),
                                12, QFont::Normal, true, 0));
    column->addLayout(header);
    const auto entries = DevicePageModel::systemEntries(device_, catalogCounts());
    if (entries.empty()) {
        auto* empty = textLabel(QStringLiteral("No systems found yet. Sync your handheld or choose a game folder to "
                                               "discover its library."),
                                11, QFont::Normal, true, 0);
        empty->setObjectName(QStringLiteral("systemsEmpty"));
        column->addWidget(empty);
        return grid;
    }
    // Must be at least 1, since the card positions below are found by dividing by it.
    const int columns = DevicePageModel::systemColumns(width);
    auto* cards = new QGridLayout;
    cards->setHorizontalSpacing(10);
    cards->setVerticalSpacing(10);
    // Equal stretch goes to each column, even one that gets no card, so a short row keeps its card
    // width. A single system in a three-column grid takes about a third of the width instead of
    // all of it.
    for (int c = 0; c < columns; ++c) cards->setColumnStretch(c, 1);
    int index = 0;
    for (const auto& [system, count] : entries) {
        // Cards fill row by row in the order of the entries. With 3 columns, index 4 lands in row
        // 4 / 3 = 1 and column 4 % 3 = 1, the middle of the second row.
        cards->addWidget(systemCard(system, count), index / columns, index % columns);
        ++index;
    }
    column->addLayout(cards);
    return grid;
}

QWidget* DevicePage::systemCard(GameSystem system, std::int64_t count) {
    auto* card = new DeviceSurface(false, 10);
    card->setObjectName(QStringLiteral("systemCard"));
    card->setMinimumHeight(72);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(systemGlyphTile(system));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(qs(std::string(displayName(system))), 13, QFont::DemiBold));
    // Read here as well as in inclusionToggle, because the count text also depends on whether the
    // system is included. Both must use the same rule, or the text and the switch on one card
    // could disagree.
    const auto exclusions = coordinator_ ? coordinator_->excludedEngines() : DeviceEngineFilter::Exclusions{};
    auto* countText = textLabel(qs(DevicePageModel::systemCountText(count, DevicePageModel::included(device_, exclusions, system),
                                                                    false, groupSeparator())),
                                11, QFont::Normal, true);
    countText->setObjectName(QStringLiteral("systemCount"));
    texts->addWidget(countText);
    // The texts take all the spare width, which keeps the switch and the open button at the right
    // edge of the card.
    row->addLayout(texts, 1);
    row->addSpacing(4);
    row->addWidget(inclusionToggle(system));
    auto* open = new QPushButton(QStringLiteral("›"));
    open->setObjectName(QStringLiteral("openSystem"));
    open->setFlat(true);
    open->setFixedSize(28, 32);
    // The button's visible label is only an arrow, so the tooltip and the accessible name carry
    // the system's name.
    const QString opensName = QStringLiteral("Open ") + qs(std::string(displayName(system)));
    open->setToolTip(opensName);
    open->setAccessibleName(opensName);
    // Opening a system only changes the page's state and asks for a rebuild; systemsTab then finds
    // openSystem_ set and returns the detail. The tab is set too, so the rebuilt page is on
    // Systems whichever tab was current before.
    connect(open, &QPushButton::clicked, this, [this, system] {
        openSystem_ = system;
        tab_ = DevicePageTab::systems;
        if (showingSetup_) setShowingSetup(false);  // saves the checklist's progress as it closes
        scheduleRebuild();
    });
    row->addWidget(open);
    return card;
}

// Mirrors a card's header in a larger form, followed by the recipes of this one system. It is
// built from the system alone, so it also works for a system that has no entry in the counts.
QWidget* DevicePage::systemDetail(GameSystem system) {
    auto* detail = new QWidget;
    detail->setObjectName(QStringLiteral("systemDetail"));
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* back = new QPushButton(QStringLiteral("‹ All systems"));
    back->setObjectName(QStringLiteral("allSystems"));
    back->setFlat(true);
    back->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; font-size: 12px; font-weight: 500; "
                                       "color: palette(placeholder-text); text-align: left; }"));
    // nullopt means that no system is open, the state in which systemsTab builds the grid.
    connect(back, &QPushButton::clicked, this, [this] { setOpenSystem(std::nullopt); });
    // The alignment keeps the button at its own width; without it the clickable area would stretch
    // across the column.
    column->addWidget(back, 0, Qt::AlignLeft);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(systemGlyphTile(system));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(qs(std::string(displayName(system))), 17, QFont::DemiBold));
    // Held in a local so that find and end below refer to the same map, and the iterator stays
    // valid while the text is made.
    const auto counts = catalogCounts();
    const auto found = counts.find(system);
    const auto exclusions = coordinator_ ? coordinator_->excludedEngines() : DeviceEngineFilter::Exclusions{};
    // A system missing from the counts is shown with a count of 0.
    auto* countText = textLabel(qs(DevicePageModel::systemCountText(found == counts.end() ? 0 : found->second,
                                                                    DevicePageModel::included(device_, exclusions, system),
                                                                    true, groupSeparator())),
                                11, QFont::Normal, true);
    countText->setObjectName(QStringLiteral("systemCount"));
    texts->addWidget(countText);
    header->addLayout(texts, 1);
    header->addSpacing(8);
    header->addWidget(inclusionToggle(system));
    column->addLayout(header);

    auto* recipes = new QVBoxLayout;
    recipes->setSpacing(8);
    recipes->addWidget(textLabel(QStringLiteral("Emulators"), 17, QFont::DemiBold));
    // Counts the recipes that match, not all the coordinator holds. It also stays 0 without a
    // coordinator, so both cases end in the same notice below.
    int shown = 0;
    if (coordinator_) {
        for (const auto& recipe : coordinator_->recipes()) {
            // The coordinator's list covers several systems, so those of the others are passed
            // over.
            if (recipe.system != system) continue;
            auto* line = new QHBoxLayout;
            line->addWidget(textLabel(qs(recipe.name), 13), 1);
            line->addWidget(textLabel(qs(recipe.coreFileName), 13, QFont::Normal, true));
            recipes->addLayout(line);
            ++shown;
        }
    }
    if (shown == 0) {
        auto* none = textLabel(QStringLiteral("No launch recipes for ") + qs(std::string(displayName(system))) +
                                   QStringLiteral(" yet."),
                               11, QFont::Normal, true, 0);
        none->setObjectName(QStringLiteral("noRecipes"));
        recipes->addWidget(none);
    }
    column->addLayout(recipes);
    return detail;
}

}  // namespace vantle::app
