#include "Library/GameTable.hpp"

#include <algorithm>

#include <QAccessible>
#include <QCoreApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QThreadPool>

#include "Design/ContextMenu.hpp"
#include "Design/FocusRing.hpp"
#include "Design/LivePalette.hpp"
#include "Library/LiveMenuPlay.hpp"
#include "Library/PlayAvailability.hpp"
#include "Library/ArtworkImages.hpp"
#include "Library/GameTableIcons.hpp"
#include "Library/GameTitleCell.hpp"
#include "Library/LibraryTexts.hpp"
#include "Library/VisibleList.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleModels/GameSystem.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"

namespace vantle::app {
namespace {

// The columns after the title (system, last played, status) in the secondary text colour of the
// table's palette; a selected row's in its highlighted text colour.
class SecondaryCell final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->palette.setColor(QPalette::Text, secondaryTextColour(option->palette));
    }
};

// The direction a kind starts in: newest played first, the others ascending.
Qt::SortOrder naturalOrder(LibrarySort kind) {
    return kind == LibrarySort::lastPlayed ? Qt::DescendingOrder : Qt::AscendingOrder;
}

LibrarySort kindOf(GameTableModel::Column column) {
    switch (column) {
    case GameTableModel::title: return LibrarySort::title;
    case GameTableModel::system: return LibrarySort::system;
    case GameTableModel::lastPlayed: return LibrarySort::lastPlayed;
    case GameTableModel::status: return LibrarySort::status;
    }
    return LibrarySort::title;
}

GameTableModel::Column columnFor(LibrarySort kind) {
    switch (kind) {
    case LibrarySort::title: return GameTableModel::title;
    case LibrarySort::system: return GameTableModel::system;
    case LibrarySort::lastPlayed: return GameTableModel::lastPlayed;
    case LibrarySort::status: return GameTableModel::status;
    }
    return GameTableModel::title;
}

QString statusText(GameStatus status) {
    switch (VisibleList::statusRank(status)) {
    case 0: return QStringLiteral("In progress");
    case 1: return QStringLiteral("Played");
    default: return QStringLiteral("Unplayed");
    }
}

}  // namespace

GameTableModel::GameTableModel(SessionCoordinator* coordinator, bool showSystem, QObject* parent)
    : QAbstractTableModel(parent), coordinator_(coordinator), showSystem_(showSystem) {}

void GameTableModel::setRows(std::vector<Game> rows) { setRows(GameList(std::move(rows))); }

void GameTableModel::setRows(GameList rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

GameTableModel::Column GameTableModel::columnKind(int column) const {
    if (!showSystem_ && column >= 1) return static_cast<Column>(column + 1);
    return static_cast<Column>(column);
}

int GameTableModel::columnOf(Column kind) const {
    if (!showSystem_) {
        if (kind == system) return -1;
        return kind == title ? 0 : static_cast<int>(kind) - 1;
    }
    return static_cast<int>(kind);
}

bool GameTableModel::isReachable(const Game& game) const { return coordinator_ && coordinator_->isReachable(game); }

int GameTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }
int GameTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : (showSystem_ ? 4 : 3); }

QVariant GameTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Game& game = rows_[static_cast<std::size_t>(index.row())];
    const Column kind = columnKind(index.column());
    switch (role) {
    case Qt::DisplayRole:
        switch (kind) {
        case title: return QString::fromStdString(game.displayName);
        case system: return QString::fromStdString(std::string(displayName(game.system)));
        case lastPlayed:
            return game.lastPlayedAt
                       ? QString::fromStdString(formatRelativeDate(*game.lastPlayedAt, std::chrono::system_clock::now()))
                       : QStringLiteral("—");
        case status: return statusText(game.status);
        }
        break;
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        // The title cell draws the game's icon and, while offline, the "wifi.slash" symbol.
        if (kind == title && !isReachable(game)) return QStringLiteral("Handheld offline");
        break;
    default: break;
    }
    return {};
}

QVariant GameTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (columnKind(section)) {
    case title: return QStringLiteral("Title");
    case system: return QStringLiteral("System");
    case lastPlayed: return QStringLiteral("Last played");
    case status: return QStringLiteral("Status");
    }
    return {};
}

GameTable::GameTable(SessionCoordinator* coordinator, bool showSystem, QWidget* parent)
    : QTableView(parent),
      coordinator_(coordinator),
      model_(new GameTableModel(coordinator, showSystem, this)),
      icons_(new GameTableIcons(
          [coordinator](const Game& game) {
              return coordinator ? coordinator->artworkScope(game) : std::pair<std::string, std::string>{};
          },
          GameTitleCell::iconSize, this)) {
    setObjectName(QStringLiteral("gameTable"));
    setAccessibleName(QStringLiteral("Games"));  // as the covers are named
    setModel(model_);
    setItemDelegate(new SecondaryCell(this));
    setItemDelegateForColumn(0, new GameTitleCell(*model_, *icons_, this));
    connect(icons_, &GameTableIcons::changed, viewport(), qOverload<>(&QWidget::update));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The arrows move among the rows; Tab leaves the table for the next pane.
    setTabKeyNavigation(false);
    setAlternatingRowColors(true);
    setShowGrid(false);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(34);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    horizontalHeader()->setMinimumSectionSize(64);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &GameTable::headerClicked);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &GameTable::pushSelection);
    // The focus ring spans the row: a move of the keyboard repaints both rows whole.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, viewport(), qOverload<>(&QWidget::update));
    if (coordinator_) connect(coordinator_, &SessionCoordinator::selectionChanged, this, &GameTable::pullSelection);
    if (coordinator_) {
        // Reachability dims the icons and shows the offline symbol; the scope picks the artwork.
        for (auto signal : {&SessionCoordinator::adbStatesChanged, &SessionCoordinator::devicesChanged,
                            &SessionCoordinator::bootIDsChanged}) {
            connect(coordinator_, signal, viewport(), qOverload<>(&QWidget::update));
        }
    }
    setSort(LibrarySort::title);
}

void GameTable::setFixedTableHeight(std::optional<int> height) {
    if (height) {
        setFixedHeight(*height);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

void GameTable::setGames(const std::vector<Game>& games) {
    GameList fresh(games);
    if (fresh == games_ && !model_->rows().empty()) return;
    games_ = std::move(fresh);
    if (model_->rows().empty()) model_->setRows(games_);  // the caller's order until sorted
    order();
}

void GameTable::setOrderedGames(GameList games, LibrarySort sort) {
    if (sort != sortKind_ || horizontalHeader()->sortIndicatorSection() < 0) {
        sortKind_ = sort;
        reversed_ = false;
        horizontalHeader()->setSortIndicator(model_->columnOf(columnFor(sort)), naturalOrder(sort));
    }
    if (!reversed_) {
        games_ = std::move(games);
        orderGate_.claim();  // an order under way is out of date
        if (!(model_->rows() == games_)) showRows(games_);
        return;
    }
    const bool same = games == games_;
    games_ = std::move(games);
    if (same && !model_->rows().empty()) return;
    order();
}

void GameTable::showRows(GameList rows) {
    // New rows reset the model, which drops the current cell: the keyboard's game (and the one it
    // left the list on) is found again among them, so that the ring stays around it and the next
    // arrow moves on from it. (A session ending as the game window closes republishes the library
    // just as the keyboard comes back to the list.)
    const auto gameAt = [this](const QModelIndex& index) -> std::optional<int64_t> {
        if (!index.isValid() || index.row() >= static_cast<int>(model_->rows().size())) return std::nullopt;
        return model_->rows()[static_cast<std::size_t>(index.row())].id;
    };
    const QModelIndex current = currentIndex();
    const std::optional<int64_t> keyboardGame = gameAt(current), leftGame = gameAt(keyboardLeft_);
    const int currentColumn = current.isValid() ? current.column() : 0, leftColumn = keyboardLeft_.isValid() ? keyboardLeft_.column() : 0;
    syncingSelection_ = true;
    model_->setRows(std::move(rows));
    const auto rowOf = [this](int64_t id) -> int {
        const auto& now = model_->rows();
        for (std::size_t row = 0; row < now.size(); ++row) {
            if (now[row].id == id) return static_cast<int>(row);
        }
        return -1;
    };
    keyboardLeft_ = QModelIndex();
    if (leftGame) {
        if (const int row = rowOf(*leftGame); row >= 0) keyboardLeft_ = model_->index(row, leftColumn);
    }
    if (keyboardGame) {
        if (const int row = rowOf(*keyboardGame); row >= 0) {
            selectionModel()->setCurrentIndex(model_->index(row, currentColumn), QItemSelectionModel::NoUpdate);
        }
    }
    syncingSelection_ = false;
    pullSelection();
    emit rowsOrdered();
}

void GameTable::setSort(LibrarySort sort) {
    if (sort == sortKind_ && horizontalHeader()->sortIndicatorSection() >= 0) return;
    sortKind_ = sort;
    reversed_ = false;
    const int column = model_->columnOf(columnFor(sort));
    horizontalHeader()->setSortIndicator(column, naturalOrder(sort));
    order();
}

void GameTable::headerClicked(int column) {
    const LibrarySort kind = kindOf(model_->columnKind(column));
    if (kind == sortKind_) {
        reversed_ = !reversed_;
    } else {
        sortKind_ = kind;
        reversed_ = false;
        if (onSortChanged_) onSortChanged_(kind);
    }
    const Qt::SortOrder natural = naturalOrder(kind);
    const Qt::SortOrder shown = reversed_ ? (natural == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder) : natural;
    horizontalHeader()->setSortIndicator(column, shown);
    order();
}

void GameTable::order() {
    const std::uint64_t token = orderGate_.claim();
    QPointer<GameTable> guard(this);
    QThreadPool::globalInstance()->start([guard, token, games = games_, kind = sortKind_, reversed = reversed_]() mutable {
        GameList rows = games.reordered(VisibleList::orderOf(games, kind, reversed));
        games = GameList();
        // The guard is looked at only on the main thread, by a call queued on the application.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, token, rows = std::move(rows)]() mutable {
            if (!guard || !guard->orderGate_.isCurrent(token)) return;
            guard->showRows(std::move(rows));
        }, Qt::QueuedConnection);
    });
}

void GameTable::pushSelection() {
    if (syncingSelection_ || !coordinator_) return;
    SessionCoordinator::GameSelection ids;
    for (const auto& index : selectionModel()->selectedRows()) {
        ids.insert(model_->rows()[static_cast<std::size_t>(index.row())].id);
    }
    coordinator_->setSelection(ids);
}

void GameTable::pullSelection() {
    if (!coordinator_) return;
    syncingSelection_ = true;
    QItemSelection wanted;
    const auto& selection = coordinator_->selection();
    for (std::size_t row = 0; row < model_->rows().size(); ++row) {
        const auto& id = model_->rows()[row].id;
        if (id && selection.contains(id)) {
            wanted.select(model_->index(static_cast<int>(row), 0),
                          model_->index(static_cast<int>(row), model_->columnCount() - 1));
        }
    }
    selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    // While the list does not have the keyboard it shows the selected game, where the keyboard
    // will come in (focusInEvent).
    if (!hasFocus() && !wanted.isEmpty()) {
        const QModelIndex back = keyboardReturn();
        if (back.isValid()) scrollTo(back);
    }
    syncingSelection_ = false;
}

QModelIndex GameTable::keyboardReturn() const {
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (keyboardLeft_.isValid() && (selected.isEmpty() || selectionModel()->isRowSelected(keyboardLeft_.row(), {}))) {
        return keyboardLeft_;
    }
    if (selected.isEmpty()) return {};
    const auto first = std::min_element(selected.begin(), selected.end(),
                                        [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    return model_->index(first->row(), 0);
}

void GameTable::focusInEvent(QFocusEvent* event) {
    // The keyboard comes into the list on the selected game (or back on the cell it left), not
    // on the first row. A click that brings the focus sets the current cell itself, where it
    // lands: the list is not scrolled away from under it first.
    if (!currentIndex().isValid() && event->reason() != Qt::MouseFocusReason) {
        const QModelIndex back = keyboardReturn();
        if (back.isValid()) selectionModel()->setCurrentIndex(back, QItemSelectionModel::NoUpdate);
    }
    QTableView::focusInEvent(event);
    viewport()->update();  // the ring around the keyboard's row
    // Assistive technology is told of the current cell as the keyboard comes in, and then of the
    // table itself: the cell is told again after that, so that what a screen reader says last is
    // the game the keyboard is on.
    afterQtsFocusWord(this, [](QWidget* view) {
        auto* table = static_cast<GameTable*>(view);
        const QModelIndex current = table->currentIndex();
        if (!current.isValid()) return;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(table);
        QAccessibleTableInterface* cells = iface ? iface->tableInterface() : nullptr;
        QAccessibleInterface* cell = cells ? cells->cellAt(current.row(), current.column()) : nullptr;
        if (!cell) return;
        QAccessibleEvent focus(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    });
}

void GameTable::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    viewport()->update();
    // No current cell while the keyboard is elsewhere: the cell is remembered and taken up again
    // when the keyboard comes back. (A menu that only borrows the keyboard leaves it with the table.)
    if (hasFocus()) return;
    keyboardLeft_ = currentIndex();
    selectionModel()->clearCurrentIndex();
}

void GameTable::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    // The style marks the keyboard's cell only on a row that is not selected, and the selected
    // row is the one the keyboard is on nearly always: the whole row wears the window's focus
    // ring, inside its edge (the rows around it stay clear), in the accent on a plain row and in
    // the selected text's colour on the accent of a selected one.
    const QModelIndex current = currentIndex();
    if (!hasFocus() || !current.isValid()) return;
    const QRect first = visualRect(model_->index(current.row(), 0));
    const QRect last = visualRect(model_->index(current.row(), model_->columnCount() - 1));
    const QRect row = first.united(last);
    if (!row.intersects(viewport()->rect())) return;
    QPalette palette = this->palette();
    if (selectionModel()->isRowSelected(current.row(), {})) {
        palette.setColor(QPalette::Active, QPalette::Highlight, palette.color(QPalette::Active, QPalette::HighlightedText));
    }
    QPainter painter(viewport());
    FocusRing::paint(painter, QRectF(row).adjusted(2, 2, -2, -2), palette, 0, 5);
}

std::optional<Game> GameTable::firstGame(const std::vector<std::optional<int64_t>>& ids) const {
    for (const auto& game : games_) {
        for (const auto& id : ids) {
            if (game.id && id && *game.id == *id) return game;
        }
    }
    return std::nullopt;
}

void GameTable::contextMenuEvent(QContextMenuEvent* event) {
    // A mouse menu event reaches the table from its viewport with the position already in the
    // viewport's coordinates; the keyboard's menu key opens it for the current row.
    QModelIndex clicked;
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        clicked = currentIndex();
        if (clicked.isValid()) at = viewport()->mapToGlobal(visualRect(clicked).center());
    } else {
        clicked = indexAt(event->pos());
    }
    std::vector<std::optional<int64_t>> ids;
    if (clicked.isValid()) {
        if (selectionModel()->isRowSelected(clicked.row(), {})) {
            for (const auto& index : selectionModel()->selectedRows()) {
                ids.push_back(model_->rows()[static_cast<std::size_t>(index.row())].id);
            }
        } else {
            ids.push_back(model_->rows()[static_cast<std::size_t>(clicked.row())].id);
        }
    }
    const auto game = firstGame(ids);
    if (!game) return;  // an empty menu is not shown
    // The menu pops up without a nested event loop: the list may be republished, and this table
    // replaced, while it is open; it goes with the table, and its actions hold a copy of the game.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("gameMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* play = menu->addAction(QStringLiteral("Play"));
    QPointer<SessionCoordinator> coordinator = coordinator_;
    followPlayAvailability(play, coordinator_, [coordinator, chosen = *game] {
        if (!coordinator) return false;
        const bool busy = coordinator->state().isActive() || coordinator->hasArmedSession();
        return !busy && coordinator->isReachable(chosen) && !PlayAvailability::offReason(*coordinator);
    });
    connect(play, &QAction::triggered, this, [coordinator, chosen = *game] {
        if (coordinator) coordinator->play(chosen);
    });
    QAction* copy = menu->addAction(QStringLiteral("Copy Path"));
    connect(copy, &QAction::triggered, this, [path = QString::fromStdString(game->romPathOrURI)] {
        QGuiApplication::clipboard()->setText(path);
    });
    popUpContextMenu(menu, at, event->reason() == QContextMenuEvent::Keyboard);
}

}  // namespace vantle::app
