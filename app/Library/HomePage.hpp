#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QWidget>

#include "Library/HomeModel.hpp"
#include "VantleSupport/Clock.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

class HomeHeroCard;
class HomeShelf;
class HomeShelfStack;
class LibraryStateReader;

// What the library window hands the Home page.
struct HomePageHost {
    std::function<void()> onSeeAll;
    std::function<void()> onAddDevice;
    // "Add Again" of a handheld forgotten while connected: it is adopted again as a new one.
    std::function<void(const std::string& serial)> onAddForgottenAgain;
    std::function<void(const Device&)> onScan;  // accepted; nothing on the page offers a scan
    std::function<void(const Game&)> onLaunch;
    // The game selection (the inspector shows it): read, and replaced. When unset, the
    // coordinator's own selection.
    std::function<std::set<int64_t>()> selection;
    std::function<void(const std::set<int64_t>&)> select;
};

// The Home page: the featured game in a hero card with its actions and, under it, the shelves
// (recently played, new on the connected handheld, unplayed picks); or, with nothing to feature,
// "Loading library…", "Library unavailable", "Connect your handheld" or "Nothing to Continue".
// Reads the coordinator's observed state and acts through the coordinator and the host. Cover
// ratios are learnt in the background (the header reads never run on the UI thread) and merged
// here as they arrive. Main thread.
class HomePage : public QWidget {
    Q_OBJECT

public:
    HomePage(SessionCoordinator* coordinator, HomePageHost host, const Clock* clock = nullptr, QWidget* parent = nullptr);
    ~HomePage() override;

    // A host with its own selection calls this when it changed (the coordinator's is watched).
    void selectionChanged();

    HomeModel::PageKind pageKind() const { return page_.kind; }
    const std::optional<Game>& featured() const { return featured_; }
    HomeHeroCard* heroCard() const { return hero_; }
    std::vector<HomeShelf*> shelves() const;
    QPushButton* emptyStateButton() const { return emptyButton_; }
    // The covers' ratios the page learnt, by file; a file looked at without a ratio is held as not
    // a number (one still being read is not held yet).
    const CoverPacker::Aspects& artworkAspects() const { return artworkAspects_; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void recomputePlayed();
    void render();
    // A render after the current event: size changes arrive while a layout is being applied, and
    // the widgets a render rebuilds must not be made in the middle of it.
    void renderSoon();
    void renderNormal(const LibraryState& library);
    void renderEmpty();
    // Reads on a worker the ratios of the covers of `lists` when one of them was not looked at yet;
    // false when another look is under way (this one is asked again at the render after it).
    bool resolveAspects(std::vector<GameList> lists);
    void selectGame(const Game& game);
    void selectID(int64_t id);
    double pageWidth() const;

    SessionCoordinator* coordinator_;
    HomePageHost host_;
    const Clock* clock_;
    LibraryStateReader* reader_ = nullptr;
    GameList played_;
    CoverPacker::Aspects artworkAspects_;
    bool aspectsRunning_ = false;  // a worker reads the covers' ratios
    bool aspectsAgain_ = false;    // a render asked meanwhile: the lists are looked at again after it
    std::optional<Game> featured_;
    std::optional<int64_t> lastFeaturedID_;
    std::optional<std::string> lastFeaturedArt_;
    HomeModel::PageState page_;

    QStackedLayout* stack_ = nullptr;
    QWidget* loading_ = nullptr;
    QScrollArea* emptyArea_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* emptySymbol_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDescription_ = nullptr;
    QPushButton* emptyButton_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    HomeHeroCard* hero_ = nullptr;
    HomeShelfStack* shelves_ = nullptr;
    bool renderPending_ = false;
};

}  // namespace vantle::app
