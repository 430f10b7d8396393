#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QImage>
#include <QWidget>

#include "Library/CoverPacker.hpp"
#include "Library/LibraryState.hpp"

namespace vantle::app {

// What a shelf's covers need from the page.
struct HomeShelfHooks {
    std::function<void()> seeAll;                        // none: no "See All" link
    std::function<void(const Game&)> onSelect;
    std::function<void(const Game&)> onPlay;
    std::function<bool(const Game&)> isReachable;
    std::function<std::pair<std::string, std::string>(const Game&)> artworkScope;
    std::function<bool(const Game&)> isSelected;
};

// One titled shelf of the Home page: the title with a "See All" link, and the games as covers packed
// into justified rows that fill the width (the cover packer), all painted by one view. A click
// selects a cover, a double-click plays it while its handheld is reachable, the context menu offers
// "Play on PC". Covers load through the shared artwork cache. An empty shelf shows nothing.
class HomeShelf : public QWidget {
    Q_OBJECT

public:
    HomeShelf(QString title, HomeShelfHooks hooks, QWidget* parent = nullptr);

    void setGames(std::vector<Game> games, double width, const CoverPacker::Aspects& aspects);
    // The covers' hooks for the next clicks and paints ("See All" keeps the one it was made with).
    void setHooks(HomeShelfHooks hooks);
    const std::vector<Game>& games() const { return games_; }
    QString title() const;

private:
    class Covers;
    Covers* covers_ = nullptr;
    std::vector<Game> games_;
    QWidget* heading_ = nullptr;
};

}  // namespace vantle::app
