/*
 * Builds a settings page for choosing icons and keeps it in step with the preferences object. A
 * changed choice is written to the preferences, whose observer queues render(), and that reads the
 * values back into the widgets. The filter and the search go through renderCatalog() instead,
 * which reuses section and row widgets kept in two maps by id. Rows start as empty placeholders;
 * scrolling, resizing, showing or filtering schedules buildVisibleRows(), which fills those near
 * the visible part.
 */
#include "App/AppIconPane.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <set>

#include "App/AppIconTiles.hpp"
#include "Design/AppIconPaneModel.hpp"
#include "Design/LivePalette.hpp"
#include "Design/AppearancePreferences.hpp"
#include "Design/QtDesign.hpp"
#include "Design/SettingsKit.hpp"

namespace vantle::app {
namespace {

// This order is the index of the two-element arrays in the pane: 0 is light, 1 is dark.
// applyRowState() relies on it when it names the two indices outright.
constexpr std::array<IconSide, 2> sides{IconSide::light, IconSide::dark};
constexpr int choiceHeight = 66;
// Rows this far outside the visible part are built too, so that a scroll shows them at once.
constexpr int buildMargin = 240;

// Deletes the layout items alone. A QWidgetItem does not own its widget, so the widgets keep their
// parent and can be added again in another order. This suits layouts that hold only widgets, as
// those rebuilt in renderCatalog() do; a nested layout taken out here would be destroyed.
void clear(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) delete item;  // the widgets stay
}

QLabel* secondaryLabel(const QString& text) {
    auto* label = new QLabel(text);
    useSecondaryText(label);
    return label;
}

}  // namespace

AppIconPane::AppIconPane(AppearancePreferences* appearance, QWidget* parent)
    : QWidget(parent), appearance_(appearance) {
    setObjectName(QStringLiteral("appIconPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_);
    auto* content = new QWidget;
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(24, 24, 24, 36);
    auto* column = new QWidget(content);
    column->setMaximumWidth(860);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(22);
    centre->addWidget(column, 1, Qt::AlignTop);
    scroll_->setWidget(content);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleBuild(); });

    layout->addWidget(makeSettingsPageHeader(
        QStringLiteral("App Icon"), QStringLiteral("Choose a light and dark icon for Vantle in the taskbar and app switcher.")));

    // The appearance block.
    auto* block = new QWidget;
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(10);
    control_ = new AppearanceSegmentedControl(QStringLiteral("Icon appearance"));
    control_->setObjectName(QStringLiteral("iconAppearance"));
    control_->setToolTip(QStringLiteral("System follows the desktop. Light or Dark keeps one icon."));
    control_->setAccessibleDescription(QStringLiteral("System follows the desktop. Light or Dark keeps one icon."));
    connect(control_, &AppearanceSegmentedControl::changed, this, [this](AppAppearanceMode value) {
        if (appearance_) appearance_->setIconMode(AppIconPaneModel::modeForControl(value));
    });
    blockLayout->addWidget(control_, 0, Qt::AlignLeft);
    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    // The cards need a catalog even without preferences, so they get an empty one, static so that
    // it lives on after the constructor returns.
    static const AppIconCatalog empty;
    const AppIconCatalog& catalog = appearance_ ? appearance_->catalog() : empty;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        cards_[i] = new SelectedIconCard(catalog, sides[i]);
        cards->addWidget(cards_[i], 1, Qt::AlignTop);
    }
    blockLayout->addLayout(cards);
    auto* descriptionRow = new QHBoxLayout;
    descriptionRow->setSpacing(12);
    description_ = secondaryLabel(QString());
    description_->setObjectName(QStringLiteral("iconDescription"));
    descriptionRow->addWidget(description_);
    descriptionRow->addStretch(1);
    marks_ = new QCheckBox(QStringLiteral("Button marks"));
    marks_->setObjectName(QStringLiteral("buttonMarks"));
    marks_->setToolTip(QStringLiteral("Show controller letters and symbols on the icons."));
    connect(marks_, &QCheckBox::toggled, this, [this](bool on) {
        if (appearance_) appearance_->setShowsLettering(on);
    });
    descriptionRow->addWidget(marks_);
    blockLayout->addLayout(descriptionRow);
    layout->addWidget(block);

    // The filter row: the groups, then the search field.
    auto* filterRow = new QWidget;
    auto* filterLayout = new QHBoxLayout(filterRow);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    filterLayout->setSpacing(0);
    auto* segments = new QWidget;
    auto* segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    filterGroup_ = new QButtonGroup(filterRow);
    int index = 0;
    for (const auto filter : allIconGroupFilters) {
        auto* button = new QPushButton(QString::fromStdString(std::string(rawValue(filter))));
        button->setCheckable(true);
        button->setChecked(filter == filter_);
        button->setMinimumWidth(84);
        // The button's id is its position in allIconGroupFilters. The idClicked handler below uses
        // it as the index back into that list, so ids must start at 0 and have no gaps.
        filterGroup_->addButton(button, index++);
        segmentLayout->addWidget(button);
    }
    makeSegmentedPicker(segments, QStringLiteral("Icon group"));
    connect(filterGroup_, &QButtonGroup::idClicked, this, [this](int id) {
        filter_ = allIconGroupFilters[id];
        renderCatalog();
    });
    filterLayout->addWidget(segments);
    filterLayout->addSpacing(16);
    filterLayout->addStretch(1);
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("iconSearch"));
    search_->setPlaceholderText(QStringLiteral("Search icons"));
    search_->setAccessibleName(QStringLiteral("Search systems or colors"));
    search_->setClearButtonEnabled(true);
    search_->setFixedSize(220, 26);
    new ClickAwayMonitor(search_);
    connect(search_, &QLineEdit::textChanged, this, [this] { renderCatalog(); });
    filterLayout->addWidget(search_);
    layout->addWidget(filterRow);

    // The catalog.
    catalog_ = new QWidget;
    catalogLayout_ = new QVBoxLayout(catalog_);
    catalogLayout_->setContentsMargins(0, 0, 0, 0);
    catalogLayout_->setSpacing(22);
    layout->addWidget(catalog_);
    noResults_ = secondaryLabel(QString());
    noResults_->setObjectName(QStringLiteral("noResults"));
    noResults_->setAlignment(Qt::AlignCenter);
    noResults_->setMinimumHeight(120);
    layout->addWidget(noResults_);
    layout->addStretch(1);

    if (appearance_) {
        // Nothing here removes the observer, so it can be called after the pane is gone; the
        // guarded pointer covers that and is tested again in the queued call. Queuing makes
        // render() run from the event loop instead of inside the notifying call.
        QPointer<AppIconPane> guard(this);
        appearance_->addObserver([guard] {
            if (guard) QMetaObject::invokeMethod(guard, [guard] { if (guard) guard->render(); }, Qt::QueuedConnection);
        });
    }
    renderCatalog();
    render();
}

void AppIconPane::render() {
    if (!appearance_) return;
    const auto& catalog = appearance_->catalog();
    const auto mode = appearance_->iconMode();
    const auto style = appearance_->systemIconStyle();
    const bool lettering = appearance_->showsLettering();

    control_->setSelection(AppIconPaneModel::controlValue(mode, appearance_->appAppearance()));
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const auto side = sides[i];
        const auto& id = side == IconSide::light ? appearance_->lightIconID() : appearance_->darkIconID();
        // The system name comes from the row that holds the chosen id. Light ids are tried over
        // the whole catalog first, then dark ids, whichever side the card is for; an id found in
        // neither leaves row null and the card gets “Vantle”.
        const AppIconRow* row = nullptr;
        for (const auto& r : catalog.rows()) {
            if (r.light.id == id) {
                row = &r;
                break;
            }
        }
        if (!row) {
            for (const auto& r : catalog.rows()) {
                if (r.dark.id == id) {
                    row = &r;
                    break;
                }
            }
        }
        // This is the card's own four-argument show(), which sets its content; it does not change
        // the visibility of the widget.
        cards_[i]->show(catalog.variant(id), row ? row->system : std::string("Vantle"),
                        AppIconPaneModel::isCurrentIcon(mode, style, side), lettering);
    }
    description_->setText(QString::fromStdString(AppIconPaneModel::appearanceDescription(mode, style)));
    {
        // Without the blocker, setChecked() would emit toggled, and its handler would write the
        // value just read back into the preferences.
        const QSignalBlocker quiet(marks_);
        marks_->setChecked(lettering);
    }
    for (auto& [id, block] : sections_) {
        for (std::size_t i = 0; i < sides.size(); ++i)
            block.labels[i]->setCurrent(AppIconPaneModel::isCurrentIcon(mode, style, sides[i]));
    }
    for (auto& [id, slot] : rows_) applyRowState(slot);
}

void AppIconPane::renderCatalog() {
    // Without preferences there is no catalog to list: only the message is set, and no section or
    // row is made.
    if (!appearance_) {
        noResults_->setText(QStringLiteral("No Results for “%1”").arg(search_->text()));
        return;
    }
    const auto sections =
        AppIconPaneModel::sections(appearance_->catalog().rows(), filter_, search_->text().toStdString());
    noResults_->setText(QStringLiteral("No Results for “%1”").arg(search_->text()));
    noResults_->setVisible(sections.empty());

    // The widgets stay; only their order and visibility follow the new sections.
    clear(catalogLayout_);
    std::set<std::string> shownSections;
    std::set<std::string> shownRows;
    for (const auto& section : sections) {
        // The references stay valid while later sections and rows are added, since inserting into
        // a std::map moves no entry.
        auto& block = sectionBlock(section.id(), section.group);
        shownSections.insert(section.id());
        clear(block.rows);
        for (const auto& row : section.rows) {
            auto& slot = rowSlot(row);
            shownRows.insert(row.id);
            block.rows->addWidget(slot.widget);
            slot.widget->show();
        }
        catalogLayout_->addWidget(block.widget);
        block.widget->show();
    }
    // Widgets missing from the new sections were left alone by the loop above, so they are hidden
    // here. A search that goes from 40 rows to 3 of them hides 37 and destroys none.
    for (auto& [id, block] : sections_) {
        if (!shownSections.contains(id)) block.widget->hide();
    }
    for (auto& [id, slot] : rows_) {
        if (!shownRows.contains(id)) slot.widget->hide();
    }
    // A filter can move unbuilt rows into the visible part without any scrolling, so a pass is
    // asked for here too.
    scheduleBuild();
}

// Returns the section's block, making it on first request. Needs appearance_ to be set;
// renderCatalog(), which calls it, returns earlier when it is null. The column labels get the
// current state right away because render() may not run again until the preferences change.
AppIconPane::SectionBlock& AppIconPane::sectionBlock(const std::string& id, const std::string& group) {
    if (auto found = sections_.find(id); found != sections_.end()) return found->second;
    SectionBlock block;
    block.widget = new QWidget(catalog_);
    block.widget->setObjectName(QString::fromStdString(id));
    auto* layout = new QVBoxLayout(block.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* header = new QWidget;
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 2, 0, 2);
    headerLayout->setSpacing(4);
    auto* title = secondaryLabel(QString::fromStdString(group));
    title->setAccessibleName(QString::fromStdString(group));
    QFont titleFont = title->font();
    titleFont.setPixelSize(12);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    headerLayout->addWidget(title);
    auto* labels = new QHBoxLayout;
    labels->setSpacing(12);
    const auto mode = appearance_->iconMode();
    const auto style = appearance_->systemIconStyle();
    for (std::size_t i = 0; i < sides.size(); ++i) {
        block.labels[i] = new IconColumnLabel(sides[i], false);
        block.labels[i]->setCurrent(AppIconPaneModel::isCurrentIcon(mode, style, sides[i]));
        labels->addWidget(block.labels[i], 1);
    }
    headerLayout->addLayout(labels);
    layout->addWidget(header);
    auto* rows = new QWidget;
    block.rows = new QVBoxLayout(rows);
    block.rows->setContentsMargins(0, 0, 0, 0);
    block.rows->setSpacing(8);
    layout->addWidget(rows);
    return sections_.emplace(id, block).first->second;
}

AppIconPane::RowSlot& AppIconPane::rowSlot(const AppIconRow& row) {
    if (auto found = rows_.find(row.id); found != rows_.end()) return found->second;
    RowSlot slot;
    // A placeholder of a choice button's height until the row is first scrolled into view.
    slot.widget = new QWidget(catalog_);
    slot.widget->setObjectName(QStringLiteral("iconRow-") + QString::fromStdString(row.id));
    slot.widget->setMinimumHeight(choiceHeight);
    slot.layout = new QHBoxLayout(slot.widget);
    slot.layout->setContentsMargins(0, 0, 0, 0);
    slot.layout->setSpacing(12);
    // The slot takes copies, as the row passed in belongs to a section list that is gone by the
    // time the buttons are built.
    slot.system = row.system;
    slot.light = row.light;
    slot.dark = row.dark;
    return rows_.emplace(row.id, slot).first->second;
}

void AppIconPane::applyRowState(RowSlot& slot) {
    // Both buttons are built in the same pass, so the first one alone tells whether the row is
    // built.
    if (!slot.buttons[0] || !appearance_) return;
    const bool lettering = appearance_->showsLettering();
    slot.buttons[0]->setSelected(appearance_->lightIconID() == slot.light.id);
    slot.buttons[1]->setSelected(appearance_->darkIconID() == slot.dark.id);
    for (auto* button : slot.buttons) button->setShowsLettering(lettering);
}

void AppIconPane::scheduleBuild() {
    if (buildScheduled_) return;
    // The flag folds requests made before the timer fires into a single pass. The timer clears it
    // before building, so that buildVisibleRows() can ask for another pass.
    buildScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        buildScheduled_ = false;
        buildVisibleRows();
    });
}

void AppIconPane::buildVisibleRows() {
    // A hidden pane is not built; showEvent() asks for the pass again.
    if (!appearance_ || !isVisible()) return;
    auto* content = scroll_->widget();
    // Rows just shown, hidden or reordered may not be laid out yet; activating the layout now
    // brings the positions read below up to date.
    if (content->layout()) content->layout()->activate();
    // These limits are in the content's coordinates, where the scroll value is the top of the
    // visible part. At value 500 with a viewport 600 high they are 260 and 1340: a row 66 high at
    // y 180 ends at 246 and is left, one at y 200 ends at 266 and is built.
    const int top = scroll_->verticalScrollBar()->value() - buildMargin;
    const int bottom = scroll_->verticalScrollBar()->value() + scroll_->viewport()->height() + buildMargin;
    bool built = false;
    for (auto& [id, slot] : rows_) {
        // isHidden() covers a row that was hidden itself; isVisibleTo() also catches one whose
        // section block is hidden.
        if (slot.buttons[0] || slot.widget->isHidden() || !slot.widget->isVisibleTo(content)) continue;
        const int y = slot.widget->mapTo(content, QPoint(0, 0)).y();
        if (y + slot.widget->height() < top || y > bottom) continue;
        for (std::size_t i = 0; i < sides.size(); ++i) {
            const auto side = sides[i];
            auto* button = new IconChoiceButton(appearance_->catalog(), slot.system,
                                                side == IconSide::light ? slot.light : slot.dark, side, slot.widget);
            // The handler keeps its own copy of the id and writes it for the side of the button
            // pressed. It does not mark the tile: the selection follows when the preferences
            // notify and render() runs.
            const std::string chosen = button->variant().id;
            connect(button, &QAbstractButton::clicked, this, [this, side, chosen] {
                if (!appearance_) return;
                if (side == IconSide::light) appearance_->setLightIconID(chosen);
                else appearance_->setDarkIconID(chosen);
            });
            slot.buttons[i] = button;
            slot.layout->addWidget(button, 1);
            button->show();
        }
        applyRowState(slot);
        built = true;
    }
    // Built rows can be taller than their placeholders: what is visible now is looked at again.
    if (built) scheduleBuild();
}

void AppIconPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scheduleBuild();
}

void AppIconPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleBuild();
}

}  // namespace vantle::app
