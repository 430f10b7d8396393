#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractTableModel>
#include <QPersistentModelIndex>
#include <QTableView>

#include "Library/GameList.hpp"
#include "Library/LibraryOptions.hpp"
#include "VantleLibrary/ClaimGate.hpp"
#include "VantleModels/Records.hpp"

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

class GameTableIcons;

// The rows of a game table: Title (with a small cover icon), System (optional), Last played and
// Status. Main thread.
class GameTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { title, system, lastPlayed, status };
    GameTableModel(SessionCoordinator* coordinator, bool showSystem, QObject* parent = nullptr);
    void setRows(std::vector<Game> rows);
    // Rows shared with their maker (the window's visible list), not copied.
    void setRows(GameList rows);
    const GameList& rows() const { return rows_; }
    Column columnKind(int column) const;
    int columnOf(Column kind) const;
    // Whether the game's handheld can be reached now.
    bool isReachable(const Game& game) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    SessionCoordinator* coordinator_;
    bool showSystem_;
    GameList rows_;
};

// The list presentation of the library: a sortable, multi-selection table whose selection is the
// coordinator's game selection and whose column sort and the window's stored sort follow each
// other. Rows are sorted on a worker (their positions, no game copied); a result for an
// out-of-date request is dropped.
// The context menu offers "Play" and "Copy Path". The table has a current cell only while it has
// the keyboard: assistive technology reads the current cell as focused, so a current cell left
// behind would stay focused beside the control the keyboard moved to. Main thread.
class GameTable final : public QTableView {
    Q_OBJECT

public:
    GameTable(SessionCoordinator* coordinator, bool showSystem, QWidget* parent = nullptr);

    // The games in the caller's order; they show in that order until the sorted rows arrive.
    void setGames(const std::vector<Game>& games);
    // Games already in `sort`'s order (not reversed), with that sort as by `setSort`: while the
    // table's first key is that kind and not reversed, they show as they are, at once; otherwise
    // they are ordered as `setGames` orders them.
    void setOrderedGames(GameList games, LibrarySort sort);
    // The window's stored sort; a change replaces the column sort unless the first key is already
    // that kind (in either direction).
    void setSort(LibrarySort sort);
    // Called when a header click makes another kind the first key.
    void setOnSortChanged(std::function<void(LibrarySort)> action) { onSortChanged_ = std::move(action); }
    // A fixed height in points (a per-system table), or none to fill the space offered.
    void setFixedTableHeight(std::optional<int> height);

    GameTableModel* rowsModel() const { return model_; }
    // The title cells' icons.
    GameTableIcons* icons() const { return icons_; }
    LibrarySort sortKind() const { return sortKind_; }
    bool sortReversed() const { return reversed_; }
    // The first game of `games` (the caller's order) whose id is among `ids`.
    std::optional<Game> firstGame(const std::vector<std::optional<int64_t>>& ids) const;

signals:
    void rowsOrdered();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // The rows, then a ring around the row the keyboard is on while the list has the keyboard.
    void paintEvent(QPaintEvent* event) override;

private:
    void order();
    void pushSelection();
    void pullSelection();
    void headerClicked(int column);
    // The cell the keyboard comes back to: the one it left if that is still selected (or nothing
    // is), else the first selected row's; invalid leaves the choice to the view.
    QModelIndex keyboardReturn() const;

    SessionCoordinator* coordinator_;
    GameTableModel* model_;
    GameTableIcons* icons_;
    // Shows `rows` (in the table's order) and takes the coordinator's selection over to them.
    void showRows(GameList rows);

    GameList games_;
    LibrarySort sortKind_ = LibrarySort::title;
    bool reversed_ = false;
    ClaimGate orderGate_;
    bool syncingSelection_ = false;
    // The cell the keyboard was on when it left the table.
    QPersistentModelIndex keyboardLeft_;
    std::function<void(LibrarySort)> onSortChanged_;
};

}  // namespace vantle::app
