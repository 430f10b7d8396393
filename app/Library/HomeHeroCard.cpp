/*
 * Builds and updates the large card for one game: cover, texts, facts, buttons and the painted
 * frame. show() stores the game and the layout mode, feeds the tile and the backdrop, creates the
 * copy block on first use, places it and then refreshes it through updateCopy(). The widgets are
 * kept between calls, and keys decide when facts, styles or menu entries are made again, so focus
 * and a press in progress survive an update. Handlers read game_ and primaryAction_ when they fire
 * and report through the actions_ callbacks, which may be unset.
 */
#include "Library/HomeHeroCard.hpp"

#include "Design/FocusRing.hpp"
#include "Design/InPlace.hpp"
#include "Design/QtDesign.hpp"
#include "Design/Theme.hpp"
#include "Library/BoxArtTile.hpp"
#include "Library/HeroBackdrop.hpp"
#include "Library/LibraryButtons.hpp"
#include "Library/LibraryChips.hpp"
#include "Library/LibraryLook.hpp"
#include "Library/LibrarySymbols.hpp"
#include "Library/LibraryTexts.hpp"
#include "Library/PlayAvailability.hpp"
#include "Library/WrapHStack.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantle::app {
namespace {

// Sizes the font in pixels and colours only the text role. makeCopy() passes an invalid colour as
// a placeholder, because updateCopy() sets the real ones right after.
QLabel* label(const QString& text, int pixels, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont font = l->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

// The hero's cover as a button: its label, the selected state and the press action.
class HeroCoverAccessible final : public QAccessibleWidget {
public:
    // Holds the card through a QPointer, so state and action requests that arrive after the card
    // is gone do nothing with it.
    HeroCoverAccessible(BoxArtTile* tile, HomeHeroCard* card) : QAccessibleWidget(tile, QAccessible::Button), card_(card) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = card_ && card_->selected();
        return s;
    }
    // Reported as a leaf, so assistive tools meet one button and nothing inside it.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::pressAction() && card_) card_->selectShown();
    }

private:
    QPointer<HomeHeroCard> card_;
};

// Qt asks installed factories about objects of many classes, and null passes the question on.
// Tiles used elsewhere also get null: only a tile whose parent is a hero card that names it as its
// own receives the button interface.
QAccessibleInterface* heroCoverFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("vantle::app::BoxArtTile")) return nullptr;
    auto* tile = qobject_cast<BoxArtTile*>(object);
    auto* card = tile ? qobject_cast<HomeHeroCard*>(tile->parentWidget()) : nullptr;
    return card && card->tile() == tile ? new HeroCoverAccessible(tile, card) : nullptr;
}

}  // namespace

HomeHeroCard::HomeHeroCard(HomeHeroActions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
    // Factories are registered for the whole process, so the static makes further cards skip the
    // installation.
    static const bool installed = [] {
        QAccessible::installFactory(heroCoverFactory);
        return true;
    }();
    (void)installed;
    tile_ = new BoxArtTile(this);
    tile_->setAccessibleName(QString());
    tile_->setCursor(Qt::PointingHandCursor);
    tile_->setFocusPolicy(Qt::TabFocus);
    // Lets the card handle the tile's activation keys and notice its focus changes; see
    // eventFilter().
    tile_->installEventFilter(this);
    connect(tile_, &BoxArtTile::clicked, this, [this] {
        if (actions_.select) actions_.select(game_);
    });
    backdrop_ = new HeroBackdrop(this);
    connect(backdrop_, &HeroBackdrop::changed, this, qOverload<>(&QWidget::update));

    body_ = new QVBoxLayout(this);
    body_->setSpacing(16);
    row_ = new QHBoxLayout();
    // The tile carries a margin for its shadow, which counts as part of the 28-pixel gap.
    row_->setSpacing(28 - BoxArtTile::shadowMargin);
    row_->setAlignment(Qt::AlignBottom | Qt::AlignLeft);
    row_->addWidget(tile_, 0, Qt::AlignBottom);
    body_->addLayout(row_);
}

// Can be called again for the same or another game. game_, compact_ and selected_ are set first
// because the later steps, the handlers and paintEvent() read them.
void HomeHeroCard::show(const LibraryState& library, const Game& game, const HomeModel::Geometry& geometry,
                        double aspect, const std::string& artSerial, const std::string& artBootID, WallTime now) {
    game_ = game;
    compact_ = geometry.compact;
    // A game without an id has nothing to look up and is never drawn as selected.
    selected_ = game.id && library.selection.contains(*game.id);
    const bool playing = HomeModel::heroPlaying(library, game);
    const bool reachable = PlayAvailability::reachable(library, game);

    BoxArtTileInput tile;
    tile.game = game;
    tile.size = BoxArtTileMetrics::Size::hero;
    tile.nowPlaying = playing;
    tile.deviceOffline = !reachable;
    tile.artSerial = artSerial;
    tile.artBootID = artBootID;
    tile.artHeight = geometry.artHeight;
    tile.artworkAspect = aspect;
    tile_->setInput(tile);
    tile_->setAccessibleName(QStringLiteral("Show details for ") + QString::fromStdString(game.displayName));
    // Cheap to call each time: the backdrop returns at once when its identity is unchanged.
    backdrop_->show(game, artSerial, artBootID);

    // The tile's shadow margin stands in for part of the padding.
    const int padding = (compact_ ? 16 : 24) - BoxArtTile::shadowMargin / 2;
    body_->setContentsMargins(padding, padding, padding, padding);
    // Side by side the card is at least 220 high; in the compact layout the content alone decides.
    setMinimumHeight(compact_ ? 0 : 220);
    // The copy block must exist before it is placed and filled, and it is created only once.
    if (!copy_) makeCopy();
    placeCopy();
    updateCopy(library, now);
    update();
}

// Creates the copy block with empty texts and connects its buttons. Nothing here depends on the
// game, which is why one call serves the card's whole life.
void HomeHeroCard::makeCopy() {
    copy_ = new QWidget(this);
    column_ = new QVBoxLayout(copy_);
    column_->setContentsMargins(0, 0, 0, BoxArtTile::shadowMargin / 2);
    column_->setSpacing(12);

    eyebrow_ = label(QString(), 11, QFont::DemiBold, QColor(), copy_);
    column_->addWidget(eyebrow_);
    title_ = label(QString(), 26, QFont::DemiBold, QColor(), copy_);
    title_->setWordWrap(true);
    column_->addWidget(title_);
    meta_ = new QWidget(copy_);
    column_->addWidget(meta_);

    auto* actionsBox = new QWidget(copy_);
    auto* actions = new WrapHStack(10, 10, actionsBox);
    // Room on the sides for the keyboard's ring around a button.
    const int ring = static_cast<int>(FocusRing::outset);
    actionsBox->setContentsMargins(ring, ring, ring, ring);
    primary_ = new QPushButton(actionsBox);
    primary_->setObjectName(QStringLiteral("heroPrimary"));
    // What the button does is read when it is clicked: the action of the last render.
    connect(primary_, &QPushButton::clicked, this, [this] {
        // A copy, because a callback may lead to a new render that changes primaryAction_ while
        // this handler is still running.
        const auto action = primaryAction_;
        switch (action.kind) {
        case HomeModel::HeroAction::Kind::pickup:
            // Pickup needs to know which device the game runs on; without an id the click does
            // nothing.
            if (actions_.playExistingOnPC && action.deviceID) actions_.playExistingOnPC(*action.deviceID);
            break;
        case HomeModel::HeroAction::Kind::returnToHandheld:
            if (actions_.returnToHandheld) actions_.returnToHandheld();
            break;
        case HomeModel::HeroAction::Kind::play:
            if (actions_.launch) actions_.launch(game_);
            break;
        }
    });
    actions->addWidget(primary_);
    auto* details = new QPushButton(QStringLiteral("Details"), actionsBox);
    details->setObjectName(QStringLiteral("heroDetails"));
    applyBorderedStyle(details);
    details->setToolTip(QStringLiteral("Show in inspector"));
    connect(details, &QPushButton::clicked, this, [this] {
        if (actions_.select) actions_.select(game_);
    });
    actions->addWidget(details);
    more_ = makeMoreButton(actionsBox);
    menu_ = new QMenu(more_);
    more_->setMenu(menu_);
    actions->addWidget(more_);
    column_->addWidget(actionsBox);

    hint_ = label(QStringLiteral("Move this running game to the PC without restarting it."), 11, QFont::Normal, QColor(),
                  copy_);
    hint_->setWordWrap(true);
    column_->addWidget(hint_);

    // Tab goes from the cover to the hero's buttons before anything below the card.
    QWidget* previous = tile_;
    // Chains the buttons in the order they were created: primary, Details, then the more button. A
    // button created elsewhere in this method changes the Tab order too.
    for (auto* button : copy_->findChildren<QAbstractButton*>()) {
        QWidget::setTabOrder(previous, button);
        previous = button;
    }
}

void HomeHeroCard::placeCopy() {
    // The flag alone is not enough: before the first placement it may already equal compact_ while
    // the block is in neither layout, where indexOf() gives -1.
    if (copyUnderCover_ == compact_ && (compact_ ? body_->indexOf(copy_) : row_->indexOf(copy_)) >= 0) return;
    // Moved between the two layouts of this card: the same widgets, the press and the focus kept.
    body_->removeWidget(copy_);
    // Removing from both layouts is harmless, since a layout that does not hold the widget ignores
    // the call.
    row_->removeWidget(copy_);
    if (compact_) {
        body_->addWidget(copy_);
    } else {
        // The stretch of 1 gives the copy the width left over beside the cover.
        row_->addWidget(copy_, 1, Qt::AlignBottom);
    }
    copyUnderCover_ = compact_;
}

namespace {

void setColour(QLabel* label, const QColor& colour) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
}

}  // namespace

// Refreshes the copy block from the library. Texts and colours are set on each call, while facts,
// button styles and the menu are rebuilt only when their key differs from the last one.
void HomeHeroCard::updateCopy(const LibraryState& library, WallTime now) {
    const Game& game = game_;
    const bool playing = HomeModel::heroPlaying(library, game);
    const bool reachable = PlayAvailability::reachable(library, game);
    const auto copy = HomeModel::heroCopy(library, game, playing, reachable);
    const LibraryLook look = LibraryLook::current();
    const QColor secondary = look.secondaryCopy(palette());
    const bool dark = LibraryLook::isDark(palette());

    eyebrow_->setText(QString::fromStdString(copy.eyebrow));
    setColour(eyebrow_, secondary);
    title_->setText(QString::fromStdString(game.displayName));
    QFont titleFont = title_->font();
    titleFont.setPixelSize(compact_ ? 24 : 26);
    title_->setFont(titleFont);
    // Leaves room for three lines and 2 pixels: a line spacing of 30 gives a limit of 92.
    title_->setMaximumHeight(QFontMetrics(titleFont).lineSpacing() * 3 + 2);
    setColour(title_, LibraryLook::primary(palette()));

    // The facts hold no control: when they change they are made again.
    const std::optional<std::string> lastPlayed =
        copy.lastPlayed ? std::optional<std::string>(formatRelativeDate(*copy.lastPlayed, now)) : std::nullopt;
    // The flags are packed as bits 1, 2, 4 and 8, so an offline game in dark mode gives 12. Dark
    // is included because the chips take their colours when they are made. The separator character
    // keeps neighbouring fields apart, so that "ab" with "c" differs from "a" with "bc". The date
    // enters as formatted text, so passing time matters only once its wording changes.
    const QString metaKey = QStringList{QString::number(int(copy.pickupMetadata) | int(copy.nowPlaying) << 1 |
                                                        int(copy.offline) << 2 | int(dark) << 3),
                                        QString::number(static_cast<int>(game.status)),
                                        QString::fromStdString(copy.systemName), QString::fromStdString(copy.recipe),
                                        QString::fromStdString(copy.playTime.value_or("")),
                                        QString::fromStdString(lastPlayed.value_or(""))}
                                .join(QChar(0x1f));
    if (metaKey != metaKey_) {
        metaKey_ = metaKey;
        auto* meta = new QWidget(copy_);
        // A game that can be picked up gets the short line; otherwise the status comes first and
        // facts without a value are left out.
        if (copy.pickupMetadata) {
            auto* line = new WrapHStack(8, 6, meta);
            line->addWidget(new MetaChip(QString::fromStdString(copy.systemName)));
            const QColor green = themeColour(Theme::statusColour(Theme::Status::nowPlaying, dark));
            line->addWidget(new MetaChip(QStringLiteral("Playing now"), green));
            line->addWidget(new HeroFact(QStringLiteral("cpu"), QString::fromStdString(copy.recipe)));
        } else {
            auto* facts = new WrapHStack(8, 6, meta);
            facts->addWidget(new StatusPill(game.status, copy.nowPlaying));
            facts->addWidget(new MetaChip(QString::fromStdString(copy.systemName)));
            if (copy.offline) {
                facts->addWidget(new MetaChip(QStringLiteral("Offline"),
                                              themeColour(Theme::statusColour(Theme::Status::offline, dark))));
            }
            if (lastPlayed) facts->addWidget(new HeroFact(QStringLiteral("clock"), QString::fromStdString(*lastPlayed)));
            if (copy.playTime) facts->addWidget(new HeroFact(QStringLiteral("timer"), QString::fromStdString(*copy.playTime)));
            facts->addWidget(new HeroFact(QStringLiteral("cpu"), QString::fromStdString(copy.recipe)));
        }
        // replaceWidget() hands back the old layout item, which the caller must delete. The old
        // widget is not deleted with it and is retired separately.
        delete column_->replaceWidget(meta_, meta);
        retireWidget(meta_);
        meta_ = meta;
    }

    // The buttons' colours are set from the palette: set again when it changes.
    const QString styleKey = primary_->palette().color(QPalette::Highlight).name(QColor::HexArgb) +
                             primary_->palette().color(QPalette::HighlightedText).name(QColor::HexArgb) +
                             more_->palette().color(QPalette::WindowText).name(QColor::HexArgb);
    // Skips restyling and redrawing the icon while the three palette colours stay the same.
    if (styleKey != styleKey_) {
        styleKey_ = styleKey;
        applyPrimaryActionStyle(primary_, true);
        more_->setIcon(librarySymbol(QStringLiteral("ellipsis"), more_->palette().color(QPalette::WindowText), 48));
    }
    // The click handler reads this, so it is replaced together with the label and the enabled
    // state that describe it.
    primaryAction_ = copy.primary;
    primary_->setText(QString::fromStdString(copy.primary.label));
    primary_->setEnabled(copy.primary.enabled);
    primary_->setToolTip(QString::fromStdString(copy.primary.help));

    // Bit 1 is the Play entry and bit 2 its enabled state, so a present but disabled entry gives 1
    // and an enabled one 3.
    const QString menuKey = QString::number(int(copy.menuPlayItem) | int(copy.menuPlayEnabled) << 1);
    if (menuKey != menuKey_) {
        menuKey_ = menuKey;
        // Clearing deletes the menu's own actions along with their connections. Doing so only on a
        // changed key leaves an open menu alone during ordinary updates.
        menu_->clear();
        if (copy.menuPlayItem) {
            QAction* play = menu_->addAction(QStringLiteral("Play on PC"));
            play->setEnabled(copy.menuPlayEnabled);
            connect(play, &QAction::triggered, this, [this] {
                if (actions_.launch) actions_.launch(game_);
            });
        }
        QAction* copyPath = menu_->addAction(QStringLiteral("Copy path on device"));
        connect(copyPath, &QAction::triggered, this, [this] {
            // Reads the path when triggered, so the menu needs no rebuild when the card moves to
            // another game.
            QGuiApplication::clipboard()->setText(QString::fromStdString(game_.romPathOrURI));
        });
    }

    hint_->setVisible(copy.hint);
    setColour(hint_, secondary);
}

// The shared way in for the keyboard and for assistive tools; it has the same effect as a click on
// the cover.
void HomeHeroCard::selectShown() {
    if (actions_.select) actions_.select(game_);
}

bool HomeHeroCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tile_) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Shift and the keypad flag are let through on purpose of this mask: Enter on the
            // number pad carries the keypad flag and still has to work.
            const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
            if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space)) {
                selectShown();
                // The key is used up here and does not reach the tile.
                return true;
            }
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // The focus ring is painted by the card, so the card must repaint when the tile's
            // focus changes. The event itself still goes on to the tile.
            update();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Paints from back to front: backdrop, selection ring, focus ring, border. Both rings belong to
// the card because they reach outside the cover.
void HomeHeroCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    QPainterPath card;
    card.addRoundedRect(bounds, 14, 14);
    // The rounded clip applies to the backdrop only; the restore lifts it before the rings and the
    // border are drawn.
    painter.save();
    painter.setClipPath(card);
    backdrop_->paint(painter, bounds, palette());
    painter.restore();
    if (selected_) {
        // The ring follows frameSize(), centred in the tile, and not the tile's full geometry.
        // center() names a whole pixel, so half is added to reach its middle: a tile 11 wide at 0
        // gives 5, then 5.5.
        const auto frame = tile_->frameSize();
        const QRectF cover(tile_->geometry().center().x() - frame.width / 2 + 0.5,
                           tile_->geometry().center().y() - frame.height / 2 + 0.5, frame.width, frame.height);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // Two points out with a pen 2 wide, the line covers the band from 1 to 3 points outside
        // the cover.
        painter.drawRoundedRect(cover.adjusted(-2, -2, 2, 2), 10, 10);
    }
    if (tile_->hasFocus()) {
        // Outside the selection ring, so that both show.
        const auto frame = tile_->frameSize();
        const QRectF cover(tile_->geometry().center().x() - frame.width / 2 + 0.5,
                           tile_->geometry().center().y() - frame.height / 2 + 0.5, frame.width, frame.height);
        // The extra 3 matches the outer edge of the selection ring, so the focus ring starts its
        // own distance beyond it.
        FocusRing::paint(painter, cover, palette(), FocusRing::outset + 3, 13);
    }
    painter.setPen(QPen(LibraryLook::current().coverBorder(palette()), 1));
    painter.setBrush(Qt::NoBrush);
    // Moving in by half a pixel puts the 1-wide line fully inside the card; the radius shrinks
    // equally, from 14 to 13.5.
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);
}

}  // namespace vantle::app
