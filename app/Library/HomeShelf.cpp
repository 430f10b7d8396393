/*
 * Lays out a shelf of game covers in rows, paints them with their captions, and turns mouse,
 * keyboard and accessibility input into calls on the hooks. The shelf owns the game list and the
 * heading; the covers view borrows the list by pointer and keeps one placement per cover, computed
 * in setGames. Painting, hit testing, arrow keys and accessible elements all read those
 * placements, so a changed list has to pass through setGames before they are used again. Arrow
 * keys that run out of rows ask the surrounding stack for the next shelf and hand the focus over
 * with the horizontal position.
 */
#include "Library/HomeShelf.hpp"

#include "Design/FocusRing.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"
#include "Design/ContextMenu.hpp"
#include "Design/QtDesign.hpp"
#include "Design/Theme.hpp"
#include "Library/ArtworkImages.hpp"
#include "Library/FittedCoverImage.hpp"
#include "Library/LibraryButtons.hpp"
#include "Library/LibraryLook.hpp"
#include "Library/LibrarySymbols.hpp"
#include "Library/WindowSymbols.hpp"
#include "Library/HomeShelfStack.hpp"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace vantle::app {

// The painted covers of one shelf. One stop of the Tab chain; the arrows move the focused cover
// (up and down across rows and on into the shelf above or below), Return, Enter and Space select
// it, the menu key opens its context menu. Each cover is one accessible element.
class HomeShelf::Covers : public QWidget, public PaintedElements {
public:
    Covers(HomeShelfHooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
        installPaintedAccessibility();  // before anything can ask for this view's interface
        setObjectName(QStringLiteral("shelfCovers"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
    }

    std::optional<std::size_t> focusedCover() const { return focus_; }

    // Takes the keyboard focus on the cover nearest `x` in the top or bottom row.
    void enter(bool topRow, double x) {
        // An empty shelf leaves the keyboard where it was.
        if (placed_.empty()) return;
        // Placements are in reading order, so the first one lies in the top row and the last one
        // in the bottom row.
        const double rowTop = topRow ? placed_.front().rect.top() : placed_.back().rect.top();
        // Set before setFocus: focusInEvent keeps a valid index and would otherwise choose the
        // selected or the first cover.
        focus_ = nearestIn(rowTop, x);
        setFocus(Qt::OtherFocusReason);
        // Needed as well as the focus event, which does not come when this view already has the
        // focus.
        focusMoved();
    }

    // Selection and reachability are asked of the hooks at each paint, so new hooks need only a
    // repaint and no new layout.
    void setHooks(HomeShelfHooks hooks) {
        hooks_ = std::move(hooks);
        update();
    }

    // Computes every placement anew. `games` must not be null and is kept as a pointer, so the
    // list has to outlive its use here. `focusedID` is the game that had the keyboard before the
    // list changed; the caller reads it because the old list is gone by now.
    void setGames(const GameList* games, double width, const CoverPacker::Aspects& aspects,
                  std::optional<int64_t> focusedID) {
        games_ = games;
        width_ = width;
        placed_.clear();
        // Room for every cover at once: grown step by step, a shelf of thousands of played games
        // would fill fresh memory several times over on its first render.
        placed_.reserve(games_->size());
        std::vector<double> ratios;
        ratios.reserve(games_->size());
        // One ratio per game in list order, so an index in a laid out row is also an index into
        // the list.
        for (const auto& game : *games_) ratios.push_back(CoverPacker::coverAspect(game, aspects));
        std::vector<std::vector<CoverPacker::Sized>> rows;
        for (const auto& row : CoverPacker::layoutRatios(ratios, width))
            rows.push_back(CoverPacker::measureRatios(ratios, row, width, !row.tail));
        const double captions = captionHeight();
        double y = 0;
        const QFontMetrics titleMetrics(titleFont()), captionMetrics(captionFont());
        for (const auto& row : rows) {
            // A row that ends short lends its spare room to the titles that do not fit under their
            // cover, in reading order until the room is used up. Only those titles are measured: a
            // justified row has none to lend, and a shelf of thousands of played games would
            // otherwise shape every title on each render.
            std::vector<int> wanted(row.size(), 0);
            double used = row.empty() ? 0 : CoverPacker::gap * static_cast<double>(row.size() - 1);
            for (const auto& sized : row) used += sized.width;
            // Rounded down so that the titles are never lent more than the row has left.
            int spare = static_cast<int>(std::floor(width - used));
            for (std::size_t i = 0; i < row.size() && spare > 0; ++i) {
                const Game& game = (*games_)[row[i].index];
                const std::string_view system = displayName(game.system);
                wanted[i] = std::max(titleMetrics.horizontalAdvance(QString::fromStdString(game.displayName)),
                                     captionMetrics.horizontalAdvance(QString::fromUtf8(system.data(), static_cast<int>(system.size()))));
                // Each title takes only what it lacks. With 100 spare, a title of 180 under a
                // cover of 120 takes 60 and leaves 40; a second that lacks 80 takes those 40, the
                // loop ends, and later titles keep a wanted width of 0.
                spare -= std::min(spare, std::max(0, wanted[i] - row[i].width));
            }
            const std::vector<int> room = CoverPacker::textWidths(row, wanted, width);
            double x = 0;
            int tallest = 0;
            for (std::size_t i = 0; i < row.size(); ++i) {
                const auto& sized = row[i];
                // All covers of a row share the same top, whatever their heights; nearestIn and
                // move recognise rows by it.
                placed_.push_back({sized.index, QRectF(x, y, sized.width, sized.height), static_cast<double>(room[i])});
                // Advances by the text's room and not by the cover's width, so a widened title
                // pushes the next cover to the right instead of running under it.
                x += room[i] + CoverPacker::gap;
                tallest = std::max(tallest, sized.height);
            }
            // 6 separates cover and title, 18 separates two rows. The tallest cover sets the row's
            // height, so no caption reaches into the row below.
            y += tallest + 6 + captions + 18;
        }
        // Takes back the gap added after the last row. Rows of 200 and 180 with captions of 30 add
        // 254 and 234, which makes 488, and the height is 470.
        height_ = placed_.empty() ? 0 : y - 18;
        // The covers' accessible elements stay the same objects while the shelf shows the same games
        // in the same places (a render for a selection, a size or a cover's ratio): assistive
        // technology told of the keyboard's cover can still ask what it is. Other games, or the same
        // in another order, are new elements.
        std::vector<std::optional<int64_t>> shown;
        shown.reserve(placed_.size());
        for (const auto& cover : placed_) shown.push_back((*games_)[cover.index].id);
        // A game without an id cannot be matched with its earlier self, so one such game in the
        // shelf makes the elements count as new at each call.
        const bool sameCovers = shown == placedIDs_ && std::all_of(shown.begin(), shown.end(), [](const auto& id) { return id.has_value(); });
        if (!sameCovers) ++generation_;
        placedIDs_ = std::move(shown);
        setFixedSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height_)));
        // The keyboard stays on its game when the shelf is handed its list again.
        if (focus_) {
            std::optional<std::size_t> kept;
            for (std::size_t i = 0; focusedID && i < placed_.size(); ++i) {
                // The index may differ from the old one, as the game can have moved within the
                // list.
                if ((*games_)[placed_[i].index].id == focusedID) kept = i;
            }
            // When the game is gone, or had no id, the keyboard keeps its position, cut to the
            // last cover: index 7 in a shelf now holding five becomes 4. An emptied shelf has no
            // focused cover.
            focus_ = kept ? kept : (placed_.empty() ? std::nullopt : std::optional<std::size_t>(std::min(*focus_, placed_.size() - 1)));
        }
        update();
    }

    // Reads the id through the borrowed list, so it must be called while list and placements still
    // belong together. Gives nothing before the first setGames, without a focused cover, or for a
    // game that has no id.
    std::optional<int64_t> focusedID() const {
        if (!focus_ || !games_ || *focus_ >= placed_.size()) return std::nullopt;
        return (*games_)[placed_[*focus_].index].id;
    }

    quint64 paintedGeneration() const override { return generation_; }
    int paintedCount() const override { return games_ ? static_cast<int>(placed_.size()) : 0; }
    // The heading's title names the whole group of covers, so it is read from the shelf at each
    // request.
    QString paintedViewName() const override {
        auto* shelf = qobject_cast<HomeShelf*>(parentWidget());
        return shelf ? shelf->title() : QString();
    }
    PaintedElement paintedElement(int index) const override {
        PaintedElement e;
        // An index beyond the current covers, such as one asked for after the shelf shrank, gives
        // a default element.
        if (!games_ || index < 0 || static_cast<std::size_t>(index) >= placed_.size()) return e;
        const Placed& cover = placed_[static_cast<std::size_t>(index)];
        const Game& game = (*games_)[cover.index];
        // Without the hook a game counts as reachable, here and wherever the view asks.
        const bool reachable = !hooks_.isReachable || hooks_.isReachable(game);
        e.role = QAccessible::Button;
        e.name = QString::fromStdString(game.displayName) + QStringLiteral(", ") +
                 QString::fromStdString(std::string(displayName(game.system)));
        e.value = reachable ? QString() : QStringLiteral("Handheld offline");
        e.description = QStringLiteral("Select to show game details");
        // Covers the caption too, the same area that the mouse reacts to.
        e.rect = frame(cover).toAlignedRect();
        e.focused = focus_ == static_cast<std::size_t>(index);
        e.selectable = true;
        e.selected = hooks_.isSelected && hooks_.isSelected(game);
        e.actions = {QAccessibleActionInterface::pressAction()};
        // Offered only when play would get as far as the hook. paintedAction compares this very
        // text, so the two must change together.
        if (reachable && hooks_.onPlay) e.actions << QStringLiteral("Play on PC");
        return e;
    }
    void paintedAction(int index, const QString& action) override {
        if (!games_ || index < 0 || static_cast<std::size_t>(index) >= placed_.size()) return;
        // A copy, because a hook that leads to a new setGames replaces the list a reference would
        // point into.
        const Game game = (*games_)[placed_[static_cast<std::size_t>(index)].index];
        if (action == QAccessibleActionInterface::pressAction()) {
            if (hooks_.onSelect) hooks_.onSelect(game);
        } else if (action == QLatin1String("Play on PC")) {
            play(game);
        }
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!games_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette pal = palette();
        const LibraryLook look = LibraryLook::current();
        const QFont titleFont = this->titleFont();
        const QFont captionFont = this->captionFont();
        for (const auto& cover : placed_) {
            // Only the covers in the exposed part are drawn (and so decoded or asked for): a shelf
            // scrolled out of view costs nothing.
            if (!frame(cover).intersects(QRectF(event->rect()))) continue;
            const Game& game = (*games_)[cover.index];
            const bool reachable = hooks_.isReachable ? hooks_.isReachable(game) : true;
            // Null while the picture is still being fetched, so "No artwork" also stands in until
            // it arrives and causes a repaint.
            const QImage art = imageFor(game, cover.rect.width());
            QPainterPath shape;
            shape.addRoundedRect(cover.rect, 8, 8);
            // The clip and the opacity apply to the picture alone; restoring before the border
            // keeps the outline, the focus ring and the captions at full strength and unclipped.
            painter.save();
            painter.setOpacity(reachable ? 1.0 : 0.72);
            painter.setClipPath(shape);
            if (!art.isNull()) {
                painter.fillRect(cover.rect, Qt::black);
                FittedCoverImage(art, 18, 1.0, -0.3).paint(painter, cover.rect, this);
            } else {
                painter.fillPath(shape, LibraryLook::withAlpha(LibraryLook::primary(pal), 0.05));
                painter.setPen(LibraryLook::secondary(pal));
                painter.setFont(captionFont);
                painter.drawText(cover.rect.adjusted(8, 8, -8, -8), Qt::AlignCenter, QStringLiteral("No artwork"));
            }
            painter.restore();
            const bool selected = hooks_.isSelected && hooks_.isSelected(game);
            painter.setBrush(Qt::NoBrush);
            if (selected) {
                // A pen is centred on its line, so a width of 3 inset by 1.5 stays wholly inside
                // the cover. The thin border below does the same with 1 and 0.5.
                painter.setPen(QPen(pal.color(QPalette::Highlight), 3));
                painter.drawRoundedRect(cover.rect.adjusted(1.5, 1.5, -1.5, -1.5), 7, 7);
            } else {
                painter.setPen(QPen(look.coverBorder(pal), 1));
                painter.drawRoundedRect(cover.rect.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
            }
            // The loop has no index, so the focused cover is recognised by its address. The index
            // outlives the keyboard focus, hence the test of hasFocus before the ring is drawn.
            if (hasFocus() && focus_ && &placed_[*focus_] == &cover) {
                FocusRing::paint(painter, frame(cover), pal);
            }
            const QFontMetricsF titleMetrics(titleFont);
            // The same 6 as in setGames, frame and focusMoved; a change in one place would part
            // the text from its layout, hit area or scrolling.
            const double titleTop = cover.rect.bottom() + 6;
            painter.setFont(titleFont);
            painter.setPen(LibraryLook::primary(pal));
            const double textRight = cover.rect.left() + cover.textWidth;
            painter.drawText(QRectF(cover.rect.left(), titleTop, cover.textWidth, titleMetrics.height()),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             titleMetrics.elidedText(QString::fromStdString(game.displayName), Qt::ElideRight, cover.textWidth));
            const QFontMetricsF captionMetrics(captionFont);
            double x = cover.rect.left();
            const double captionTop = titleTop + titleMetrics.height();
            if (!reachable) {
                paintWindowSymbol(painter, QRectF(x, captionTop + 1, 11, 11), QStringLiteral("wifi.slash"),
                                   LibraryLook::secondary(pal));
                // 11 for the symbol and 4 of space. The right edge stays put, so in a text width
                // of 120 the caption is elided at 105.
                x += 15;
            }
            painter.setFont(captionFont);
            painter.setPen(LibraryLook::secondary(pal));
            painter.drawText(QRectF(x, captionTop, textRight - x, captionMetrics.height()),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             captionMetrics.elidedText(QString::fromUtf8(displayName(game.system).data(),
                                                                         static_cast<int>(displayName(game.system).size())),
                                                       Qt::ElideRight, textRight - x));
        }
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (const Game* game = gameAt(event->position()); game && event->button() == Qt::LeftButton) {
            // Set before the focus is taken, so that the focus event scrolls to the clicked cover
            // and not to the one focused earlier.
            focus_ = placedIndexOf(game);
            setFocus(Qt::MouseFocusReason);
            // A view that already had the focus gets no focus event, so the ring's move is
            // repainted here.
            update();
            if (hooks_.onSelect) hooks_.onSelect(*game);
        }
    }

    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        // Shift is left out on purpose of the test: Shift with Return or an arrow still works as
        // the plain key.
        const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        const Game* game = games_ && focus_ && *focus_ < placed_.size() ? &(*games_)[placed_[*focus_].index] : nullptr;
        if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
            if (game && hooks_.onSelect) hooks_.onSelect(*game);
            // Accepted even without a focused cover, so the key does not go on to the parent
            // widgets.
            event->accept();
            return;
        }
        // The comparison is exact: F10 opens the menu with Shift alone, not with Ctrl and Shift.
        if (key == Qt::Key_Menu || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
            if (game) showMenu(*game, mapToGlobal(placed_[*focus_].rect.center().toPoint()), true);
            event->accept();
            return;
        }
        // False means the key is not one of the movement keys; it then goes to the base class and
        // can reach the parents.
        if (plain && move(key)) {
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void focusInEvent(QFocusEvent* event) override {
        QWidget::focusInEvent(event);
        // A valid earlier position is kept when the keyboard returns. Otherwise it starts on the
        // selected game, or on the first cover when none is selected. A mouse press has set its
        // own cover already.
        if (event->reason() != Qt::MouseFocusReason && (!focus_ || *focus_ >= placed_.size()) && !placed_.empty()) {
            focus_ = 0;
            for (std::size_t i = 0; games_ && i < placed_.size(); ++i) {
                if (hooks_.isSelected && hooks_.isSelected((*games_)[placed_[i].index])) {
                    focus_ = i;
                    break;
                }
            }
        }
        focusMoved();
    }

    void focusOutEvent(QFocusEvent* event) override {
        QWidget::focusOutEvent(event);
        // The ring is painted only while the view has the focus, so it has to be wiped when the
        // focus leaves.
        update();
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override {
        // Qt sends the first press of a double click as a normal press, so the game is focused and
        // selected before this starts it.
        if (const Game* game = gameAt(event->position()); game && event->button() == Qt::LeftButton) play(*game);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        if (event->reason() == QContextMenuEvent::Keyboard) return;  // the key press opened it already
        // Uses the cover under the pointer, which need not be the focused one; neither the focus
        // nor the selection moves.
        const Game* game = gameAt(event->pos());
        if (!game) return;
        showMenu(*game, event->globalPos(), false);
    }

    void showMenu(const Game& game, const QPoint& globalPos, bool fromKeyboard) {
        // Popped up without a nested event loop: the page may replace this shelf while the menu is
        // open; the menu goes with it, and its action holds a copy of the game.
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("shelfMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* playAction = menu->addAction(librarySymbol(QStringLiteral("play.fill"), palette().color(QPalette::WindowText)),
                                              QStringLiteral("Play on PC"));
        // With the hook, the state of the entry is left to it. Without it, the entry is enabled or
        // disabled once, for as long as the menu is open.
        if (hooks_.followPlay) hooks_.followPlay(playAction, game);
        else playAction->setEnabled(!hooks_.isReachable || hooks_.isReachable(game));
        // play asks again whether the game is reachable, as that can change between opening the
        // menu and choosing the entry.
        connect(playAction, &QAction::triggered, this, [this, chosen = game] { play(chosen); });
        popUpContextMenu(menu, globalPos, fromKeyboard);
    }

    bool event(QEvent* event) override {
        // The covers are painted and not widgets of their own, so the tip is chosen by position
        // for each request.
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            if (const Game* game = gameAt(help->pos())) {
                const bool reachable = !hooks_.isReachable || hooks_.isReachable(*game);
                QToolTip::showText(help->globalPos(), QString::fromStdString(game->displayName) +
                                                          (reachable ? QStringLiteral(" \u2014 double-click to play")
                                                                     : QStringLiteral(" \u2014 handheld offline")));
            } else {
                // Between covers a tip left from the last one would otherwise stay up.
                QToolTip::hideText();
            }
            return true;
        }
        return QWidget::event(event);
    }

private:
    struct Placed {
        // Index into the game list, not into placed_.
        std::size_t index;
        // The picture alone, in this view's coordinates; frame adds the text.
        QRectF rect;
        double textWidth = 0;  // the width its title and caption may take (see setGames)
    };

    // setGames measures with these fonts and paintEvent draws with them, so both must take them
    // from here or titles would be cut at the wrong width.
    QFont titleFont() const {
        QFont title = font();
        title.setPixelSize(13);
        return title;
    }
    QFont captionFont() const {
        QFont caption = font();
        caption.setPixelSize(11);
        return caption;
    }
    double captionHeight() const { return QFontMetricsF(titleFont()).height() + QFontMetricsF(captionFont()).height(); }
    // A cover with its title and caption beneath it.
    QRectF frame(const Placed& cover) const {
        // A cover of 120 by 160 with a text width of 180 and captions of 30 gives 180 by 196, so a
        // click on the part of a title that sticks out still hits its game.
        return QRectF(cover.rect.left(), cover.rect.top(), std::max(cover.rect.width(), cover.textWidth),
                      cover.rect.height() + captionHeight() + 6);
    }

    // The pointer leads into the borrowed list and is good only until that list is replaced.
    const Game* gameAt(const QPointF& point) const {
        if (!games_) return nullptr;
        for (const auto& cover : placed_) {
            if (frame(cover).contains(point)) return &(*games_)[cover.index];
        }
        return nullptr;
    }

    // Compares addresses, so it finds a pointer obtained from gameAt but not a copy of the game.
    std::optional<std::size_t> placedIndexOf(const Game* game) const {
        for (std::size_t i = 0; games_ && i < placed_.size(); ++i) {
            if (&(*games_)[placed_[i].index] == game) return i;
        }
        return std::nullopt;
    }

    // The cover of the row at `rowTop` whose middle is nearest `x`.
    std::size_t nearestIn(double rowTop, double x) const {
        std::size_t best = 0;
        double bestDistance = std::numeric_limits<double>::max();
        for (std::size_t i = 0; i < placed_.size(); ++i) {
            // Half a pixel of tolerance decides what belongs to the row; tops are sums of
            // fractional font heights.
            if (std::abs(placed_[i].rect.top() - rowTop) > 0.5) continue;
            const double distance = std::abs(placed_[i].rect.center().x() - x);
            // Strictly less, so the left cover wins a tie: with middles at 100 and 300, an x of
            // 200 picks the first.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        return best;
    }

    // Returns whether the key is a movement key, not whether the focus moved: an arrow at the end
    // of the shelf is still consumed.
    bool move(int key) {
        if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home &&
            key != Qt::Key_End) {
            return false;
        }
        if (placed_.empty()) return true;
        if (!focus_ || *focus_ >= placed_.size()) focus_ = 0;
        const QRectF here = placed_[*focus_].rect;
        switch (key) {
        // Left and Right follow the reading order, so they cross from one row's end to the next
        // row's start, and stop at the first and last cover without wrapping.
        case Qt::Key_Left: focus_ = *focus_ == 0 ? 0 : *focus_ - 1; break;
        case Qt::Key_Right: focus_ = std::min(placed_.size() - 1, *focus_ + 1); break;
        case Qt::Key_Home: focus_ = 0; break;
        case Qt::Key_End: focus_ = placed_.size() - 1; break;
        default: {
            const bool down = key == Qt::Key_Down;
            std::optional<double> rowTop;
            for (const auto& cover : placed_) {
                const double top = cover.rect.top();
                // Finds the closest row in the direction. With tops at 0, 254 and 508, Down from
                // the first row sees both others below and keeps the smaller, 254.
                if (down ? top > here.top() + 0.5 && (!rowTop || top < *rowTop)
                         : top < here.top() - 0.5 && (!rowTop || top > *rowTop)) {
                    rowTop = top;
                }
            }
            if (rowTop) {
                focus_ = nearestIn(*rowTop, here.center().x());
            } else if (HomeShelf* next = neighbour(down)) {
                // Down enters the next shelf at its top row, Up at its bottom row. That shelf does
                // its own scrolling and announcement, so this one returns at once.
                next->enterCovers(down, here.center().x());
                return true;
            }
        }
        }
        focusMoved();
        return true;
    }

    // The next shelf up or down that shows covers.
    HomeShelf* neighbour(bool down) const {
        auto* shelf = qobject_cast<HomeShelf*>(parentWidget());
        // A shelf placed outside a stack has no neighbours, and the arrows stay within it.
        auto* stack = shelf ? dynamic_cast<HomeShelfStack*>(shelf->parentWidget()) : nullptr;
        if (!stack) return nullptr;
        const auto& all = stack->shelves();
        auto at = std::find(all.begin(), all.end(), shelf);
        if (at == all.end()) return nullptr;
        if (down) {
            for (auto it = at + 1; it != all.end(); ++it) {
                // Empty shelves are passed over because enter does nothing on them, which would
                // leave the keyboard stuck in front of one.
                if (!(*it)->games().empty() && !(*it)->isHidden()) return *it;
            }
        } else {
            // Steps back before looking, so the shelf itself is not considered and the iterator
            // never goes below the first.
            for (auto it = at; it != all.begin();) {
                --it;
                if (!(*it)->games().empty() && !(*it)->isHidden()) return *it;
            }
        }
        return nullptr;
    }

    // Shows the focused cover (scrolling the page to it) and tells assistive technology.
    void focusMoved() {
        // Comes before the check, so that a ring is also wiped when no cover is focused any more.
        update();
        if (!focus_ || *focus_ >= placed_.size()) return;
        // Takes in the caption and the ring's outset, so scrolling does not cut off either.
        const QRectF ring = placed_[*focus_].rect.adjusted(-FocusRing::outset, -FocusRing::outset, FocusRing::outset,
                                                            captionHeight() + 6 + FocusRing::outset);
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget()) {
                // ensureVisible takes a point and margins around it, so the rectangle is passed as
                // its centre and half its size, plus 1 for rounding.
                const QPoint centre = mapTo(area->widget(), ring.center().toPoint());
                area->ensureVisible(centre.x(), centre.y(), static_cast<int>(ring.width() / 2) + 1,
                                    static_cast<int>(ring.height() / 2) + 1);
                // Only the innermost scroll area is moved.
                break;
            }
        }
        // Asking for the focus does not always give it, for instance while the window is inactive;
        // then there is nothing to announce.
        if (hasFocus()) notifyPaintedFocus(this, static_cast<int>(*focus_));
    }

    // Double click, menu and accessible action all end here, so the check for an offline handheld
    // holds for each. The game is selected before it is started.
    void play(const Game& game) {
        if (hooks_.isReachable && !hooks_.isReachable(game)) return;
        if (hooks_.onSelect) hooks_.onSelect(game);
        if (hooks_.onPlay) hooks_.onPlay(game);
    }

    // The decoded cover when the shared cache holds it (for the file as it is now, so a rewritten
    // cover shows its new picture); otherwise asks the cache once and repaints on arrival. The shelf
    // keeps no pictures of its own: the cache's bound is the only one.
    QImage imageFor(const Game& game, double width) {
        if (!game.artworkPath || !ArtworkImages::fileExists(*game.artworkPath)) return {};
        const auto scope = hooks_.artworkScope ? hooks_.artworkScope(game) : std::pair<std::string, std::string>{};
        QImage cached = ArtworkImages::cached(*game.artworkPath, width, scope.first, scope.second);
        if (!cached.isNull()) return cached;
        // Width and scope are part of the key, so a cover laid out at another size is asked for
        // afresh even if its file gave no picture before.
        const std::string key = *game.artworkPath + "-" + std::to_string(static_cast<int>(width)) + "-" + scope.first + "-" + scope.second;
        // insert reports true only for a new key; repaints while the request runs, or after it
        // gave nothing, do not ask again.
        if (asked_.insert(key).second) {
            ArtworkImages::request(this, *game.artworkPath, width, scope.first, scope.second, [this, key](const QImage& image) {
                // A picture arrived: paint from the cache. A file that gives none is not asked again.
                if (!image.isNull()) asked_.erase(key);
                update();
            });
        }
        return {};
    }

    HomeShelfHooks hooks_;
    // Borrowed: points at the list held by the HomeShelf, null until the first setGames.
    const GameList* games_ = nullptr;
    double width_ = 0;
    double height_ = 0;
    std::vector<Placed> placed_;
    std::set<std::string> asked_;  // requests under way, and covers whose file gives no picture
    std::optional<std::size_t> focus_;  // index into placed_ (reading order)
    quint64 generation_ = 0;
    std::vector<std::optional<int64_t>> placedIDs_;  // the games of `placed_` when it was last made
};

HomeShelf::HomeShelf(QString title, HomeShelfHooks hooks, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // A widget of its own, so that setGames can hold the heading, and with it the See All button,
    // to the width of the covers.
    heading_ = new QWidget(this);
    auto* row = new QHBoxLayout(heading_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* titleLabel = new QLabel(title, heading_);
    // title finds the label by this name.
    titleLabel->setObjectName(QStringLiteral("shelfTitle"));
    titleLabel->setFont(themeFont(Theme::TypeStyles::section, titleLabel->font()));
    row->addWidget(titleLabel);
    row->addStretch(1);
    if (hooks.seeAll) {
        auto* seeAll = new QPushButton(QStringLiteral("See All"), heading_);
        applyLinkStyle(seeAll);
        seeAll->setToolTip(QStringLiteral("See all games"));
        // The button keeps its own copy of the callback, because the hooks are moved into the
        // covers further down.
        connect(seeAll, &QPushButton::clicked, this, [run = hooks.seeAll] { run(); });
        row->addWidget(seeAll);
    }
    column->addWidget(heading_);
    // Must come after the last use of `hooks`, which is moved from here.
    covers_ = new Covers(std::move(hooks), this);
    column->addWidget(covers_);
}

// The label is the only place the title is kept.
QString HomeShelf::title() const {
    auto* label = heading_->findChild<QLabel*>(QStringLiteral("shelfTitle"));
    return label ? label->text() : QString();
}

void HomeShelf::setHooks(HomeShelfHooks hooks) { covers_->setHooks(std::move(hooks)); }

void HomeShelf::setGames(GameList games, double width, const CoverPacker::Aspects& aspects) {
    // The keyboard's game is read from the list the covers were placed for, before it is replaced.
    const auto focusedID = covers_->focusedID();
    // The covers point at this member, so from here until their own setGames below, their
    // placements do not match the list.
    games_ = std::move(games);
    // A shelf without games disappears together with its heading.
    setVisible(!games_.empty());
    heading_->setFixedWidth(static_cast<int>(width));
    covers_->setGames(&games_, width, aspects, focusedID);
}

void HomeShelf::enterCovers(bool topRow, double x) { covers_->enter(topRow, x); }

QWidget* HomeShelf::coversView() const { return covers_; }

std::optional<std::size_t> HomeShelf::focusedCover() const { return covers_->focusedCover(); }

}  // namespace vantle::app
