#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "Design/InPlace.hpp"
#include "Library/GameList.hpp"
#include "VantleModels/Records.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace vantle::app {

class CoverWall;
class GameTable;
class LibraryWindowModel;

// The page of the three game selections (All Games, Needs Attention, a system): the visible list
// as the cover wall, as one table, or (All Games grouped by system, two systems or more) as one
// fixed-height table per system; over it, while the list is empty, the first matching empty state.
// Each published list also keeps the coordinator's selection on a visible game. Main thread.
class GamesPage final : public QWidget {
    Q_OBJECT

public:
    explicit GamesPage(LibraryWindowModel& model, QWidget* parent = nullptr);

    CoverWall* wall() const { return wall_; }
    GameTable* table() const { return table_; }
    // The empty state's texts on screen ("" while the list shows).
    QString emptyTitle() const;
    // Gives the keyboard to the list on screen (the wall, the table, or the first system's table),
    // where it comes in on the selected game: at once, or once the list on its way (a search just
    // submitted) is made. An empty list leaves the keyboard where it is; its empty state says why.
    void takeKeyboard();
    // Per-system tables of the grouped list (none unless grouped).
    int sectionTableCount() const;
    // The grouped list's tables, top to bottom (none unless grouped).
    std::vector<GameTable*> sectionTables() const;

private:
    void render();
    void renderGrouped(const GameList& visible);
    void reconcile();
    void renderEmpty();
    void giveKeyboardWhenReady();

    LibraryWindowModel& model_;
    bool keyboardWanted_ = false;  // takeKeyboard() waits for the list on its way
    QStackedLayout* stack_ = nullptr;
    CoverWall* wall_ = nullptr;
    GameTable* table_ = nullptr;
    QScrollArea* grouped_ = nullptr;
    QWidget* groupedContent_ = nullptr;
    std::unique_ptr<KeyedRows> groupedRows_;
    QWidget* empty_ = nullptr;
    QLabel* heading_ = nullptr;  // a system's name over its page
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QPushButton* emptyButton_ = nullptr;
    std::string reconcileToken_;
};

}  // namespace vantle::app
