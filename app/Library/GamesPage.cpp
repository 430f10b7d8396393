/*
 * Shows the library's visible games in one of three ways and keeps the chosen way, the empty state
 * and the selection in step with the window model. The constructor builds the pages and connects
 * the signals, and render() then picks the page, fills it and ends with renderEmpty(), reconcile()
 * and giveKeyboardWhenReady(), which all depend on the list just shown. User actions go the other
 * way: page callbacks only change the model or the coordinator, whose signals lead back here. The
 * coordinator's own signals refresh just the empty state, because the list itself comes from the
 * model.
 */
#include "Library/GamesPage.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "Design/InPlace.hpp"
#include "Design/QtDesign.hpp"
#include "Library/CoverWall.hpp"
#include "Library/GameTable.hpp"
#include "Library/LibraryPages.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleModels/GameSystem.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"

namespace vantle::app {
namespace {

// Translates the coordinator's state into the page logic's own enum. The switch has no default, so
// a compiler that checks enum switches can point out a new state.
LibraryPages::LoadState loadState(SessionCoordinator::CatalogLoadState state) {
    switch (state) {
    case SessionCoordinator::CatalogLoadState::loading: return LibraryPages::LoadState::loading;
    case SessionCoordinator::CatalogLoadState::failed: return LibraryPages::LoadState::failed;
    case SessionCoordinator::CatalogLoadState::ready: return LibraryPages::LoadState::ready;
    }
    // Reached only with a value outside the enumerators, which then counts as ready.
    return LibraryPages::LoadState::ready;
}

}  // namespace

// Builds the widgets before the first signal is connected, so no slot meets a null page. Of the
// pages only table_ is replaced later, by render(), so a pointer obtained from table() must not be
// kept across renders.
GamesPage::GamesPage(LibraryWindowModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("gamesPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // A system's page is headed by the system's name, as the wall's system groups are.
    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("pageHeading"));
    // Plain text keeps a name with markup characters in it from being read as rich text.
    heading_->setTextFormat(Qt::PlainText);
    heading_->setWordWrap(true);
    heading_->setFont(themeFont(Theme::TypeStyles::section, heading_->font()));
    heading_->setContentsMargins(20, 16, 20, 6);
    setAccessibleRole(heading_, QAccessible::Heading);
    heading_->hide();
    outer->addWidget(heading_);
    auto* host = new QWidget(this);
    outer->addWidget(host);
    stack_ = new QStackedLayout(host);
    // StackAll leaves the pages visible together, which lets the empty state lie over a list. The
    // price is that render() has to hide the unused pages itself.
    stack_->setStackingMode(QStackedLayout::StackAll);

    wall_ = new CoverWall(&model_.coordinator(), host);
    wall_->setOnOpenSystem([this](GameSystem system) { model_.setSidebarSelection(SidebarItem::ofSystem(system)); });
    wall_->setOnPlay([this](const Game& game) { model_.launch(game); });
    // Starts with the System column, as All Games needs; render() swaps the table when a system
    // page opens.
    table_ = new GameTable(&model_.coordinator(), true, host);
    table_->setOnSortChanged([this](LibrarySort sort) { model_.setLibrarySort(sort); });
    grouped_ = new QScrollArea(host);
    grouped_->setObjectName(QStringLiteral("groupedList"));
    // The content follows the viewport's width, so the section tables widen with the window.
    grouped_->setWidgetResizable(true);
    grouped_->setFrameShape(QFrame::NoFrame);
    stack_->addWidget(wall_);
    stack_->addWidget(table_);
    stack_->addWidget(grouped_);

    empty_ = new QWidget(host);
    empty_->setObjectName(QStringLiteral("emptyState"));
    empty_->setAttribute(Qt::WA_TranslucentBackground);
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->addStretch(1);
    emptyTitle_ = new QLabel(empty_);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    QFont title = emptyTitle_->font();
    // Scaled from the label's own font: 10 points become 14.
    title.setPointSizeF(title.pointSizeF() * 1.4);
    title.setBold(true);
    emptyTitle_->setFont(title);
    emptyText_ = new QLabel(empty_);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    emptyButton_ = new QPushButton(empty_);
    emptyLayout->addWidget(emptyTitle_);
    emptyLayout->addWidget(emptyText_);
    emptyLayout->addWidget(emptyButton_, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    // The empty state is part of the stack for its geometry only. It is never made the current
    // widget, so currentWidget() is one of the three list pages.
    stack_->addWidget(empty_);
    // Works out the state at the moment of the click instead of remembering the one drawn. Pending
    // lists need no check here, because renderEmpty() hides the button while loading. The noGames
    // branch relies on that state being answered only while a device is listed, since front()
    // needs one.
    connect(emptyButton_, &QPushButton::clicked, this, [this] {
        auto& c = model_.coordinator();
        const auto state = LibraryPages::emptyState(loadState(c.catalogLoadState()), !c.games().empty(),
                                                    !c.libraryGames().empty(), !c.devices().empty(),
                                                    model_.appliedSearch(), model_.libraryFilter());
        if (state == LibraryPages::EmptyState::failed) c.refresh();
        else if (state == LibraryPages::EmptyState::noGames) model_.setScanDevice(c.devices().front());
        else if (state == LibraryPages::EmptyState::noHandheld) model_.setConnectRequest(ConnectAddress{});
    });

    // These model signals can change which page is shown or what it holds, so they run the whole
    // render. A change of the pending flag alone touches only the empty state and leaves the rows
    // in place.
    connect(&model_, &LibraryWindowModel::visibleChanged, this, &GamesPage::render);
    connect(&model_, &LibraryWindowModel::visiblePendingChanged, this, &GamesPage::renderEmpty);
    connect(&model_, &LibraryWindowModel::settingsChanged, this, &GamesPage::render);
    connect(&model_, &LibraryWindowModel::sidebarSelectionChanged, this, &GamesPage::render);
    // The initializer list needs one common type, so a signal added here must have the same
    // signature as the others.
    for (auto signal : {&SessionCoordinator::catalogLoadStateChanged, &SessionCoordinator::gamesChanged,
                        &SessionCoordinator::devicesChanged}) {
        connect(&model_.coordinator(), signal, this, &GamesPage::renderEmpty);
    }
    // Fills the page from the model's present state, without waiting for a first signal.
    render();
}

// Chooses the page from style, sidebar selection and grouping, hands it the list and makes it
// current. The order matters: the page is current before the empty state is raised over it and
// before the keyboard is given to it.
void GamesPage::render() {
    const bool systemPage = model_.sidebarSelection().kind == SidebarItem::Kind::system;
    if (systemPage) {
        heading_->setText(QString::fromStdString(model_.detailTitle()));
        heading_->setAccessibleName(heading_->text());
    }
    heading_->setVisible(systemPage);
    const auto& visible = model_.visible();
    // Each condition must hold, and the sections are counted last, so the list is not split for
    // other views. With 40 games of a single system the count is 1 and the plain table is used.
    const bool grouped = model_.libraryStyle() == LibraryStyle::list &&
                         model_.sidebarSelection().kind == SidebarItem::Kind::allGames &&
                         model_.coverGroup() == CoverGroup::system && LibraryPages::systemSections(visible).size() >= 2;
    if (model_.libraryStyle() == LibraryStyle::covers) {
        wall_->setGames(visible, model_.coverGroup());
        stack_->setCurrentWidget(wall_);
    } else if (!grouped) {
        // A system page hides the System column: rebuild the table with the right columns.
        const bool showSystem = model_.sidebarSelection().kind != SidebarItem::Kind::system;
        // Four columns mean that the System column is present. Going from All Games to a system
        // compares true with false and rebuilds; going on to a second system compares false with
        // false and keeps the table.
        if ((table_->rowsModel()->columnCount() == 4) != showSystem) {
            auto* fresh = new GameTable(&model_.coordinator(), showSystem, table_->parentWidget());
            fresh->setOnSortChanged([this](LibrarySort sort) { model_.setLibrarySort(sort); });
            stack_->replaceWidget(table_, fresh);
            // Deferred deletion keeps the old table alive until the event loop runs again, in case
            // this render was started from one of its own callbacks.
            table_->deleteLater();
            table_ = fresh;
        }
        // A sort change shows once its list is made; until then the rows stay as they are.
        if (model_.visibleSort() == model_.librarySort()) table_->setOrderedGames(visible, model_.librarySort());
        stack_->setCurrentWidget(table_);
    } else {
        renderGrouped(visible);
        stack_->setCurrentWidget(grouped_);
    }
    // The pages lie on top of each other: those underneath leave the Tab chain and the
    // accessibility tree by being hidden.
    for (QWidget* page : {static_cast<QWidget*>(wall_), static_cast<QWidget*>(table_), static_cast<QWidget*>(grouped_)}) {
        // Acts only where the state is wrong: a hidden current page is shown, a shown other page
        // is hidden. isHidden() reports the page's own flag, whereas isVisible() would be false
        // for each page while the window is not on screen.
        if (page->isHidden() == (page == stack_->currentWidget())) page->setVisible(page == stack_->currentWidget());
    }
    renderEmpty();
    reconcile();
    giveKeyboardWhenReady();
}

// Records the wish and tries at once. If the list is still pending, the flag stays set and a later
// render() completes the request.
void GamesPage::takeKeyboard() {
    keyboardWanted_ = true;
    giveKeyboardWhenReady();
}

void GamesPage::giveKeyboardWhenReady() {
    if (!keyboardWanted_ || model_.visiblePending()) return;
    // Cleared before the checks below, so the request is used up even when the list is empty or
    // the page is not visible. Otherwise a much later render could pull the focus away from where
    // the user is typing.
    keyboardWanted_ = false;
    if (model_.visible().empty() || !isVisible()) return;
    QWidget* view = stack_->currentWidget();
    // The scroll area is only a frame around the tables, so the focus goes to the first of them.
    if (view == grouped_) {
        const auto tables = sectionTables();
        if (tables.empty()) return;
        view = tables.front();
    }
    view->setFocus(Qt::TabFocusReason);
}

// Updates the sections in place. Each entry of rows pairs a system's key with a newly made
// section, or with null when the section for that key already exists.
void GamesPage::renderGrouped(const GameList& visible) {
    // One section per system, keyed by the system: a section that stays keeps its table (with its
    // column widths and order, selection and focus) and takes the new games and sort; the scroll
    // position stays with the content, which is made once.
    if (!groupedContent_) {
        // Made without a parent because setWidget() below takes ownership. The layout has to be in
        // place before that call, or Qt does not show the content.
        groupedContent_ = new QWidget();
        auto* column = new QVBoxLayout(groupedContent_);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(28);
        // The stretch takes the spare height, so a few short sections stay at the top.
        column->addStretch(1);
        groupedRows_ = std::make_unique<KeyedRows>(column);
        grouped_->setWidget(groupedContent_);
    }
    std::vector<std::pair<QString, QWidget*>> rows;
    for (const auto& [system, members] : LibraryPages::systemSections(visible)) {
        const QString key = QString::number(static_cast<int>(system));
        QWidget* section = groupedRows_->widget(key);
        QWidget* fresh = nullptr;
        // fresh is set only on this path; further down it tells a new, still empty table from one
        // that already has rows.
        if (!section) {
            fresh = section = new QWidget(groupedContent_);
            section->setObjectName(QStringLiteral("systemSection"));
            auto* sectionRows = new QVBoxLayout(section);
            sectionRows->setContentsMargins(0, 0, 0, 0);
            sectionRows->setSpacing(12);
            auto* header = new QHBoxLayout();
            auto* name = new QLabel(QString::fromStdString(std::string(displayName(system))), section);
            QFont font = name->font();
            font.setPointSizeF(15);
            font.setWeight(QFont::DemiBold);
            name->setFont(font);
            header->addWidget(name);
            header->addStretch(1);
            auto* open = new QPushButton(QStringLiteral("Open"), section);
            open->setFlat(true);
            open->setToolTip(QStringLiteral("Open ") + name->text());
            // The button outlives this loop, so its handler holds a copy of the system and no
            // reference to the section list.
            const GameSystem target = system;
            connect(open, &QPushButton::clicked, this, [this, target] { model_.setSidebarSelection(SidebarItem::ofSystem(target)); });
            header->addWidget(open);
            sectionRows->addLayout(header);
            // No System column, since the section's header already names the system.
            auto* table = new GameTable(&model_.coordinator(), false, section);
            table->setObjectName(QStringLiteral("sectionTable"));
            // There is one sort for the whole library: sorting in one section sorts the others
            // too, through the model.
            table->setOnSortChanged([this](LibrarySort sort) { model_.setLibrarySort(sort); });
            sectionRows->addWidget(table);
        }
        // A system's games keep the visible list's order: they are already sorted.
        const GameList games = visible.reordered(GameList::Rows(members.begin(), members.end()));
        // The lookup goes by object name, so this name, the one set on creation and the one in
        // sectionTables() must stay the same.
        auto* table = section->findChild<GameTable*>(QStringLiteral("sectionTable"));
        // The table is as tall as its rows require, which leaves the scrolling to the surrounding
        // area.
        table->setFixedTableHeight(static_cast<int>(LibraryPages::sectionTableHeight(games.size())));
        if (model_.visibleSort() == model_.librarySort()) table->setOrderedGames(games, model_.librarySort());
        else if (fresh) {
            // The list is still in the order of the previous sort, so it is not passed as ordered.
            // An existing table can wait for the new list, but a new one would stay blank until
            // then.
            table->setSort(model_.librarySort());
            table->setGames(games.toVector());
        }
        rows.emplace_back(key, fresh);
    }
    groupedRows_->show(std::move(rows));
}

// Shows or hides the empty state and fills in its texts. With games on screen it returns early and
// leaves the old texts in the hidden labels.
void GamesPage::renderEmpty() {
    const auto& visible = model_.visible();
    empty_->setVisible(visible.empty());
    if (!visible.empty()) return;
    // Changing the current page raises that page, so the empty state has to be lifted above it
    // again.
    empty_->raise();
    auto& c = model_.coordinator();
    using LibraryPages::EmptyState;
    // While the list for this view is being made its games may be on their way: it is loading,
    // not empty.
    const auto state = model_.visiblePending()
                           ? EmptyState::loading
                           : LibraryPages::emptyState(loadState(c.catalogLoadState()), !c.games().empty(),
                                                      !c.libraryGames().empty(), !c.devices().empty(),
                                                      model_.appliedSearch(), model_.libraryFilter());
    // Each case sets only the parts it uses, so leftovers of the previous state are cleared first.
    emptyButton_->hide();
    emptyTitle_->clear();
    emptyText_->clear();
    switch (state) {
    case EmptyState::loading: emptyTitle_->setText(QStringLiteral("Loading library…")); break;
    case EmptyState::failed:
        emptyTitle_->setText(QStringLiteral("Library unavailable"));
        emptyText_->setText(QStringLiteral("Vantle couldn't read its library database."));
        emptyButton_->setText(QStringLiteral("Retry"));
        emptyButton_->show();
        break;
    case EmptyState::noGames:
        emptyTitle_->setText(QStringLiteral("No Games Found"));
        emptyText_->setText(QStringLiteral("Scan a ROM folder on the handheld to build the library."));
        emptyButton_->setText(QStringLiteral("Scan ROMs…"));
        emptyButton_->show();
        break;
    case EmptyState::noHandheld:
        emptyTitle_->setText(QStringLiteral("No Handheld Connected"));
        emptyText_->setText(QStringLiteral("Connect an Android handheld to see its library."));
        emptyButton_->setText(QStringLiteral("Connect a Handheld…"));
        emptyButton_->show();
        break;
    // The remaining states have a sentence but no title and no button.
    default: emptyText_->setText(QString::fromStdString(LibraryPages::emptyText(state))); break;
    }
}

// Runs once per distinct view of the library. The token joins what defines the view, so a repeated
// render with the same token leaves the user's selection alone.
void GamesPage::reconcile() {
    if (!model_.sidebarSelection().showsGames()) return;
    auto& c = model_.coordinator();
    const std::string token = LibraryPages::reconcileToken(model_.sidebarSelection(), model_.appliedSearch(),
                                                           model_.libraryFilter(), model_.librarySort(), c.games().size(),
                                                           model_.visible().size(), model_.visibleRevision());
    if (token == reconcileToken_) return;
    // Stored before the selection is set: should that lead back into render(), the second pass
    // finds the same token and stops.
    reconcileToken_ = token;
    // No value means that the present selection can stay.
    if (const auto selection = LibraryPages::reconciledSelection(c.selection(), model_.visible())) c.setSelection(*selection);
}

QString GamesPage::emptyTitle() const {
    // The second test covers a page that is not on screen: isVisible() is false there although the
    // list is empty, and the text is still returned.
    if (!empty_->isVisible() && model_.visible().empty() == false) return {};
    return emptyTitle_->text().isEmpty() ? emptyText_->text() : emptyTitle_->text();
}

// Sections are kept when another page is shown, so the current page has to be checked as well as
// the rows.
int GamesPage::sectionTableCount() const {
    return groupedRows_ && stack_->currentWidget() == grouped_ ? static_cast<int>(groupedRows_->keys().size()) : 0;
}

// Follows the key order of the rows, which is what makes the first entry the table that receives
// the keyboard.
std::vector<GameTable*> GamesPage::sectionTables() const {
    std::vector<GameTable*> tables;
    if (!groupedRows_ || stack_->currentWidget() != grouped_) return tables;
    for (const auto& key : groupedRows_->keys()) {
        if (auto* section = groupedRows_->widget(key)) tables.push_back(section->findChild<GameTable*>(QStringLiteral("sectionTable")));
    }
    return tables;
}

}  // namespace vantle::app
