#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QCache>
#include <QFontMetrics>
#include <QImage>
#include <QStaticText>
#include <unordered_map>
#include <unordered_set>

#include "VantlePlayer/PaintedAccessibility.hpp"
#include "Library/CoverPacker.hpp"
#include "Library/CoverWallLayout.hpp"
#include "Library/GameList.hpp"
#include "Library/LibraryOptions.hpp"
#include "VantleModels/Records.hpp"

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

// The covers presentation of the library window's games: justified rows of cover cards, one wall
// or one titled section per system. One view paints every card (no widget per cover) and only the
// rows that intersect the viewport, found by binary search over the rows' tops. Covers come from
// the shared artwork cache (decoded on its workers, never here) and are made ready for their card
// on a worker (scaled to the card's size, rounded, dimmed, bordered: CoverCardArt), so that a paint
// copies each card's pixels and lays out no text it laid out before. Cover ratios are read from the
// files' headers in one background task at a time and the wall repacks, at its width of that
// moment, when they arrive. Repacks happen only when the width, the games, the grouping or the
// ratios change. Where everything goes is CoverWallLayout's: a repack keeps, for the whole list,
// only where each row goes and which games it holds, and a row's cards (their rectangles and text
// widths) are laid out when a paint, a hit test, the keyboard or assistive technology asks for
// them, so that handing the wall a big list costs the packing alone.
// The keyboard: the wall is one stop of the Tab chain; the arrows move the focused card through the
// rows (up and down to the nearest card of the row above or below), Home and End to the first and
// last card, Return, Enter and Space select it, the menu key opens its context menu; by sections,
// each section's "Open" is on the way up and down (Return or Space opens the system). For assistive
// technology each card is one element with the game's name and system, "Handheld offline" as its
// value while its handheld is away, the hint "Select to show game details" and, while the game can
// be played, the "Play on PC" action; each section's "Open" is a button. Main thread.
class CoverWall final : public QAbstractScrollArea, public PaintedElements {
    Q_OBJECT

public:
    // A card: its game (an index into games()), its cover and frame in content coordinates.
    using Card = CoverWallLayout::Card;
    struct Line {
        int top = 0;
        int height = 0;
        std::optional<GameSystem> header;  // a section header line
        std::vector<Card> cards;
    };

    CoverWall(SessionCoordinator* coordinator, QWidget* parent = nullptr);

    void setGames(const std::vector<Game>& games, CoverGroup group);
    // The list as the window's model shares it: kept, not copied.
    void setGames(GameList games, CoverGroup group);
    const GameList& games() const { return games_; }
    // Called with a system when the person opens a section ("Open"), and with a game to play it.
    void setOnOpenSystem(std::function<void(GameSystem)> action) { onOpenSystem_ = std::move(action); }
    void setOnPlay(std::function<void(const Game&)> action) { onPlay_ = std::move(action); }

    // The packing width: the viewport less 40, at least 160, with the vertical scroll bar shown
    // when the cards do not fit the height without it.
    int packingWidth() const;
    std::size_t lineCount() const { return layout_.rows().size(); }
    // The line at `index` (below lineCount()), its cards laid out now from its packed row.
    Line line(std::size_t index) const;
    // The card of games()[index], if packed.
    std::optional<Card> cardOf(std::size_t index) const;
    int contentHeight() const { return layout_.contentHeight(); }
    int repackCount() const { return repacks_; }
    // Card art made ready and held, and card art being made.
    int preparedArtCount() const { return art_.count(); }
    std::size_t preparingArtCount() const { return preparing_.size(); }
    // The covers' ratios by file, of the files that gave one.
    const CoverPacker::Aspects& aspects() const { return aspects_; }
    // The card under a viewport point, if any.
    std::optional<std::size_t> cardAt(const QPoint& viewportPoint) const;
    // The lines whose rows intersect [top, bottom) of the content (first, one past last).
    std::pair<std::size_t, std::size_t> visibleLines(int top, int bottom) const;

    // Plays a reachable game: selects it, then the play action.
    void play(const Game& game);
    // The game whose card has the keyboard focus (shown with the focus ring while the wall has it).
    std::optional<std::size_t> focusedGame() const { return focus_; }
    // Gives the card of games()[index] the keyboard focus and scrolls it into view.
    void focusGame(std::size_t index);

    static constexpr const char* playActionName = "Play on PC";
    quint64 paintedGeneration() const override { return generation_; }
    int paintedCount() const override { return static_cast<int>(layout_.elementCount()); }
    PaintedElement paintedElement(int index) const override;
    void paintedAction(int index, const QString& action) override;
    QString paintedViewName() const override { return QStringLiteral("Games"); }

signals:
    void repacked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // What a paint needs of a game's handheld, asked of the coordinator once per handheld and paint.
    struct HandheldFacts {
        bool reachable = false;
        std::string serial;
        std::string bootID;
    };
    // A card's two text lines, elided for its width, laid out once.
    struct CardText {
        int width = -1;
        QStaticText title;
        QStaticText caption;
    };
    using Facts = std::unordered_map<int64_t, HandheldFacts>;

    void repack();
    // The wall's sections (one when not grouped by system) with their games' cover ratios.
    std::vector<CoverWallLayout::Section> sections() const;
    std::vector<Card> cardsOf(std::size_t line) const;
    // The cards of line `index`, the last line asked kept until the next pack: assistive
    // technology asks for a line's elements one by one.
    const std::vector<Card>& heldCardsOf(std::size_t index) const;
    // The line and position in it of games()[index]'s card, if packed.
    std::optional<std::pair<std::size_t, std::size_t>> placeOf(std::size_t index) const;
    // The text measures the rows were packed with, and the width a game's two lines take in them.
    struct TextMetrics {
        QFontMetricsF title;
        QFontMetricsF caption;
    };
    double wantedTextWidth(std::size_t game) const;
    // A section header line's rectangle across the viewport, in content coordinates.
    QRect headerRect(const CoverWallLayout::Row& line) const;
    int packingWidth(bool withBar) const;
    int scrollBarSpace() const;
    void resolveAspects();
    void select(const Game& game);
    const HandheldFacts& facts(Facts& known, const Game& game) const;
    void paintCard(QPainter& painter, const Card& card, const QRect& at, Facts& known);
    void paintPlaceholder(QPainter& painter, const QRect& cover, double opacity);
    // Moves the focus by the arrow (or Home, End) `key`; false when the key is not one of them.
    bool moveFocus(int key);
    // The element of the reading order the keyboard is on, and moving it there.
    std::optional<std::size_t> focusedElement() const;
    void focusElement(std::size_t index);
    // Where the keyboard arrives with no cover of its own: the selected game, else the first card.
    std::optional<std::size_t> startingGame() const;
    void showContextMenu(std::size_t index, const QPoint& globalPos, bool fromKeyboard);
    // The card's art when ready; otherwise starts making it and gives the art made last for this
    // file at another size or look (drawn scaled), else a null image.
    QImage cardArt(const Game& game, const QRect& cover, const HandheldFacts& handheld, bool* exact);
    // A card art to make: asked for during a paint, handed to a worker after it.
    struct ArtOrder {
        QByteArray key;
        std::string path;
        std::string scoped;
        std::string serial;
        std::string bootID;
        QSize size;
        double ratio = 1;
        double opacity = 1;
        QColor border;
    };
    // Hands the paint's orders to one worker, which asks the artwork cache for each picture and
    // makes each card's art where the picture arrives (never on this thread).
    void dispatchArt();
    void artArrived(const ArtOrder& order, const QImage& art, bool noPicture);
    // After a repack while the wall is hidden (the covers' ratios came while the list was shown,
    // say), the cards at the wall's place get their art ordered and their text laid out at once, so
    // that the wall shown again paints them as they are rather than the old art scaled.
    void prepareHiddenCards();
    const CardText& cardText(std::size_t game, int width, bool reachable);

    SessionCoordinator* coordinator_;
    GameList games_;
    CoverGroup group_ = CoverGroup::together;
    std::function<void(GameSystem)> onOpenSystem_;
    std::function<void(const Game&)> onPlay_;
    CoverPacker::Aspects aspects_;
    // The list whose covers' ratios were asked for last (the wall's games are rows of it); not
    // kept alive by the wall once it shows another.
    std::weak_ptr<const std::vector<Game>> aspectsSource_;
    bool aspectsRunning_ = false;
    // The cover ratio of each game of the list last read (by its place in that list; NaN where its
    // file gave none), not keeping that list alive.
    std::weak_ptr<const std::vector<Game>> ratiosSource_;
    std::shared_ptr<const std::vector<double>> sourceRatios_;
    int packedOuterWidth_ = -1;  // the wall's width, bar or not, when last packed
    bool barShown_ = false;
    int unbarredHeight_ = 0;     // the content's height packed without the bar
    int repacks_ = 0;
    CoverWallLayout layout_;
    bool sectionsFresh_ = false;  // the layout's sections are those of the games, grouping and ratios held
    // The text measures the rows were packed with (what a ragged row lends its titles).
    std::optional<TextMetrics> metrics_;
    std::optional<std::size_t> focus_;
    std::optional<GameSystem> focusHeader_;  // a section's "Open" has the keyboard instead of a card
    quint64 generation_ = 0;
    struct HeldCards {
        std::size_t line = 0;
        quint64 generation = 0;
        std::vector<Card> cards;
    };
    mutable std::optional<HeldCards> heldCards_;
    // Card art by file, scope, size, pixel ratio and look; bounded by bytes.
    QCache<QByteArray, QImage> art_;
    std::set<QByteArray> preparing_;
    std::vector<ArtOrder> orders_;
    // The key of the art made last for each file, drawn scaled while another size is being made.
    std::unordered_map<std::string, QByteArray> latestArt_;
    // Files (with their scope) that gave no picture: the placeholder, without asking again.
    std::set<std::string> noArt_;
    std::unordered_map<std::size_t, CardText> texts_;  // by index into games()
    QFont titleFont_;
    QFont captionFont_;
    QStaticText noArtwork_;
    // The placeholder's rounded corners (fill, and border over it), cut from small pictures per look.
    QImage placeholderCorners_;
    QImage placeholderBorder_;
    QByteArray placeholderLook_;
};

}  // namespace vantle::app
