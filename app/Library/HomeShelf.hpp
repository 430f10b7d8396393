#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QWidget>

#include "Library/CoverPacker.hpp"
#include "Library/GameList.hpp"
#include "Library/LibraryState.hpp"

class QAction;

namespace vantle::app {

// What a shelf's covers need from the page.
struct HomeShelfHooks {
    std::function<void()> seeAll;                        // none: no "See All" link
    std::function<void(const Game&)> onSelect;
    std::function<void(const Game&)> onPlay;
    std::function<bool(const Game&)> isReachable;
    std::function<std::pair<std::string, std::string>(const Game&)> artworkScope;
    std::function<bool(const Game&)> isSelected;
    // Keeps a cover menu's play item on exactly while the game can be played, for as long as the
    // menu is open; none: the item is set once, from isReachable.
    std::function<void(QAction*, const Game&)> followPlay;
};

// One titled shelf of the Home page: the title with a "See All" link, and the games as covers packed
// into justified rows that fill the width (the cover packer), all painted by one view. A click
// selects a cover, a double-click plays it while its handheld is reachable, the context menu offers
// "Play on PC". Covers load through the shared artwork cache. An empty shelf shows nothing.
// Keys and assistive technology reach the covers as they do the cover wall's cards.
class HomeShelf : public QWidget {
    Q_OBJECT

public:
    HomeShelf(QString title, HomeShelfHooks hooks, QWidget* parent = nullptr);

    // The shelf keeps the list (rows of the library's games, or a list of its own): no game is copied.
    void setGames(GameList games, double width, const CoverPacker::Aspects& aspects);
    // The covers' hooks for the next clicks and paints ("See All" keeps the one it was made with).
    void setHooks(HomeShelfHooks hooks);
    const GameList& games() const { return games_; }
    QString title() const;
    // The painted covers (one stop of the Tab chain) and the cover the keyboard is on, in reading order.
    QWidget* coversView() const;
    std::optional<std::size_t> focusedCover() const;
    // Gives the keyboard to the cover nearest `x` in the top (or bottom) row.
    void enterCovers(bool topRow, double x);

private:
    class Covers;
    Covers* covers_ = nullptr;
    GameList games_;
    QWidget* heading_ = nullptr;
};

}  // namespace vantle::app
