#pragma once

#include <cstdint>
#include <functional>
#include <set>

#include <QWidget>

#include "Library/HomeModel.hpp"

class QBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vantle::app {

class BoxArtTile;
class HeroBackdrop;

// What the hero card does when its controls are used; the Home page fills these in.
struct HomeHeroActions {
    std::function<void(const Game&)> select;                  // the cover and "Details"
    std::function<void(const Game&)> launch;                  // "Play on PC"
    std::function<void(int64_t deviceID)> playExistingOnPC;   // the pick-up
    std::function<void()> returnToHandheld;
};

// The Home page's hero card for the featured game: the cover (a hero-size box-art tile; a click
// selects the game and an accent ring marks it while selected), beside it or, in the compact
// layout, under it the copy column (eyebrow, title, facts or pick-up line, actions, hint), over the
// hero backdrop, clipped to a rounded rectangle with a hairline border. The cover is a button for
// the keyboard (a Tab stop; Return, Enter or Space select the game; a focus ring outside the
// selection ring) and for assistive technology ("Show details for <name>", selected while the game
// is). Main thread.
class HomeHeroCard : public QWidget {
    Q_OBJECT

public:
    HomeHeroCard(HomeHeroActions actions, QWidget* parent = nullptr);

    // Shows the game with the page's geometry and cover ratio; updates the copy column in place (its
    // buttons stay the same widgets, so a press on one and the keyboard focus outlive any render).
    void show(const LibraryState& library, const Game& game, const HomeModel::Geometry& geometry, double aspect,
              const std::string& artSerial, const std::string& artBootID, WallTime now);

    const Game& game() const { return game_; }
    BoxArtTile* tile() const { return tile_; }
    QPushButton* primaryButton() const { return primary_; }
    bool compact() const { return compact_; }
    bool selected() const { return selected_; }
    // Selects the shown game, as a click on the cover does.
    void selectShown();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The copy column's widgets, made once.
    void makeCopy();
    // Beside the cover, or under it in the compact layout.
    void placeCopy();
    // The copy's texts, colours, facts, action and menu for what is shown now.
    void updateCopy(const LibraryState& library, WallTime now);

    HomeHeroActions actions_;
    Game game_;
    bool compact_ = false;
    bool selected_ = false;
    BoxArtTile* tile_ = nullptr;
    HeroBackdrop* backdrop_ = nullptr;
    QWidget* copy_ = nullptr;
    bool copyUnderCover_ = false;
    QVBoxLayout* column_ = nullptr;
    QLabel* eyebrow_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* meta_ = nullptr;  // the facts or the pick-up line, made again when they change
    QString metaKey_;
    QToolButton* more_ = nullptr;
    QMenu* menu_ = nullptr;
    QString menuKey_;
    QString styleKey_;  // the colours the buttons were styled with
    QLabel* hint_ = nullptr;
    HomeModel::HeroAction primaryAction_;
    QBoxLayout* body_ = nullptr;
    QBoxLayout* row_ = nullptr;
    QPushButton* primary_ = nullptr;
};

}  // namespace vantle::app
