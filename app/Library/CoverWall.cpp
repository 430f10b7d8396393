#include "Library/CoverWall.hpp"

#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QThreadPool>
#include <QToolTip>

#include <algorithm>
#include <limits>
#include <cmath>
#include <tuple>

#include "Design/LivePalette.hpp"
#include "Design/ContextMenu.hpp"
#include "Design/FocusRing.hpp"
#include "Library/ArtworkImages.hpp"
#include "Library/CoverCardArt.hpp"
#include "Library/LiveMenuPlay.hpp"
#include "Library/PlayAvailability.hpp"
#include "Library/UiWorkGate.hpp"
#include "Library/LibraryLook.hpp"
#include "Library/LibraryPages.hpp"
#include "Library/WindowSymbols.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleLibrary/ArtworkAspect.hpp"
#include "VantleLibrary/ArtworkCache.hpp"
#include "VantleModels/GameSystem.hpp"

namespace vantle::app {
namespace {

using L = CoverWallLayout;

// Card art is a few hundred kilobytes at most: a few screens' worth of cards.
constexpr int mostArtBytes = 48 * 1024 * 1024;
constexpr std::size_t mostLatestHeld = 4096;
constexpr std::size_t mostTextsHeld = 2048;
constexpr double dimmed = 0.72;

QFont sized(QFont font, double points, QFont::Weight weight = QFont::Normal) {
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

QRect openButtonRect(const QRect& header) { return QRect(header.right() - 44, header.top(), 44, header.height()); }

// Qt's raster engine hands a translucent fill taller than about 96 device lines to its thread pool
// and waits for it: on a busy machine the UI thread then sits idle for as long as the pool's threads
// wait for a core, many times per paint. Bands of at most 64 device lines stay on this thread; the
// pixels are the same.
void fillInBands(QPainter& painter, const QRect& area, const QColor& color) {
    const double ratio = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    const int band = std::max(1, static_cast<int>(64 / std::max(1.0, ratio)));
    for (int y = area.top(); y <= area.bottom(); y += band)
        painter.fillRect(QRect(area.left(), y, area.width(), std::min(band, area.bottom() + 1 - y)), color);
}

}  // namespace

CoverWall::CoverWall(SessionCoordinator* coordinator, QWidget* parent)
    : QAbstractScrollArea(parent), coordinator_(coordinator), art_(mostArtBytes) {
    installPaintedAccessibility();  // before anything can ask for this view's interface
    setObjectName(QStringLiteral("coverWall"));
    UiWorkGate::install();
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(40);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // shown by repack() when the cards need it
    viewport()->setMouseTracking(false);
    if (coordinator_) {
        for (auto signal : {&SessionCoordinator::selectionChanged, &SessionCoordinator::adbStatesChanged,
                            &SessionCoordinator::devicesChanged, &SessionCoordinator::bootIDsChanged}) {
            connect(coordinator_, signal, viewport(), qOverload<>(&QWidget::update));
        }
    }
}

void CoverWall::setGames(const std::vector<Game>& games, CoverGroup group) { setGames(GameList(games), group); }

void CoverWall::setGames(GameList games, CoverGroup group) {
    // The same list (shared with the window's model) needs no look at its games.
    if (games == games_ && group == group_ && layout_.width() >= 0) return;
    // The keyboard's cover is kept by the game's identity (a republish reorders and replaces the
    // list); when its game went, the cover now at its place takes it.
    std::optional<Game> focused;
    if (focus_ && *focus_ < games_.size()) focused = games_[*focus_];
    const auto place = focus_;
    games_ = std::move(games);
    group_ = group;
    focus_.reset();
    if (focused) {
        for (std::size_t i = 0; i < games_.size() && !focus_; ++i) {
            const Game& game = games_[i];
            if (focused->id ? game.id == focused->id
                            : !game.id && game.deviceID == focused->deviceID && game.romPathOrURI == focused->romPathOrURI) {
                focus_ = i;
            }
        }
        if (!focus_ && !games_.empty()) focus_ = std::min(*place, games_.size() - 1);
    }
    texts_.clear();
    noArt_.clear();
    sectionsFresh_ = false;
    resolveAspects();
    repack();
    if (focusHeader_ && !layout_.headerRow(*focusHeader_)) focusHeader_.reset();
    // With the keyboard here and no cover yet (the first games, or after a game was quit), the
    // keyboard stands on one at once.
    if (hasFocus() && !focus_ && !focusHeader_) {
        if (const auto start = startingGame()) focusGame(*start);
    }
}

int CoverWall::scrollBarSpace() const {
    const QScrollBar* bar = verticalScrollBar();
    if (style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar)) return 0;  // drawn over the content
    int space = bar->sizeHint().width();
    if (style()->styleHint(QStyle::SH_ScrollView_FrameOnlyAroundContents, nullptr, this))
        space += style()->pixelMetric(QStyle::PM_ScrollView_ScrollBarSpacing, nullptr, this);
    return space;
}

int CoverWall::packingWidth(bool withBar) const {
    return std::max(160, contentsRect().width() - (withBar ? scrollBarSpace() : 0) - 2 * L::padding);
}

int CoverWall::packingWidth() const { return packingWidth(barShown_); }

void CoverWall::repack() {
    // The cards are packed for the width the viewport will have: the vertical scroll bar is decided
    // here, before it is shown or hidden, from whether the cards fit without it. Packing for the
    // viewport as it is would flip the bar at widths where the cards fit beside it but not without
    // it (or the other way round), and each flip would resize the viewport and pack again.
    ++repacks_;
    const int available = viewport()->height();
    // The sections and their ratios are gathered once for each list, grouping and set of ratios (a
    // resize packs them again as they are); the width without the bar is measured (no card is
    // made) to decide the bar, and the rows are laid out once, for the width they get.
    if (!sectionsFresh_) {
        layout_.setSections(sections());
        sectionsFresh_ = true;
    }
    // A wall of many more cards than the viewport holds needs the bar whatever the width: the
    // measure without it is left out (its height known only to be at least the bound).
    const int least = layout_.leastHeight(packingWidth(false));
    unbarredHeight_ = least > available ? least : layout_.packedHeight(packingWidth(false));
    const bool bar = unbarredHeight_ > available;
    const int width = packingWidth(bar);
    metrics_.emplace(TextMetrics{QFontMetricsF(sized(font(), 12)), QFontMetricsF(sized(font(), 10.5))});
    layout_.pack(width);
    ++generation_;
    // Where the cards fit beside the bar but not without it, the bar stays (and scrolls nothing).
    packedOuterWidth_ = contentsRect().width();
    barShown_ = bar;
    const Qt::ScrollBarPolicy policy = bar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
    verticalScrollBar()->setPageStep(available);
    verticalScrollBar()->setRange(0, std::max(0, layout_.contentHeight() - available));
    viewport()->update();
    prepareHiddenCards();
    emit repacked();
}

void CoverWall::prepareHiddenCards() {
    // A wall never painted has no fonts of its own yet: its first paint orders everything.
    if (isVisible() || titleFont_ != sized(font(), 12)) return;
    const int offset = verticalScrollBar()->value();
    const auto [first, last] = visibleLines(offset, offset + viewport()->height());
    Facts known;
    for (std::size_t l = first; l < last; ++l) {
        for (const auto& card : cardsOf(l)) {
            const HandheldFacts& handheld = facts(known, games_[card.game]);
            bool exact = false;
            cardArt(games_[card.game], card.cover, handheld, &exact);
            cardText(card.game, card.textWidth, handheld.reachable);
        }
    }
    dispatchArt();
}

double CoverWall::wantedTextWidth(std::size_t index) const {
    const Game& game = games_[index];
    const std::string_view system = displayName(game.system);
    // Measured to the fraction of a point, as the text is cut for its width (a width rounded
    // to the nearest point may be short of it). The offline mark before the caption is left out:
    // a caption cut there still reads.
    return std::max(metrics_->title.horizontalAdvance(QString::fromStdString(game.displayName)),
                    metrics_->caption.horizontalAdvance(QString::fromUtf8(system.data(), static_cast<int>(system.size()))));
}

std::vector<CoverWallLayout::Section> CoverWall::sections() const {
    std::vector<CoverWallLayout::Section> parts;
    // The ratios the worker found for the games of this list's source, by their place in it,
    // where it found them for this source; the others are looked up.
    const auto& source = games_.source();
    const std::vector<double>* found =
        source && sourceRatios_ && source == ratiosSource_.lock() && sourceRatios_->size() == source->size()
            ? sourceRatios_.get()
            : nullptr;
    auto ratiosOf = [&](CoverWallLayout::Section& part) {
        const std::size_t count = part.members.empty() ? games_.size() : part.members.size();
        part.ratios.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            const Game& game = games_[part.member(k)];
            if (found) {
                const double ratio = (*found)[static_cast<std::size_t>(&game - source->data())];
                if (!std::isnan(ratio)) {
                    part.ratios.push_back(ratio);
                    continue;
                }
            }
            part.ratios.push_back(CoverPacker::coverAspect(game, aspects_));
        }
    };
    auto grouped = group_ == CoverGroup::system ? LibraryPages::systemSections(games_)
                                                : decltype(LibraryPages::systemSections(games_)){};
    if (grouped.size() >= 2) {
        for (auto& [system, members] : grouped) {
            parts.push_back({system, std::move(members), {}});
            ratiosOf(parts.back());
        }
        return parts;
    }
    CoverWallLayout::Section all;  // every game in order: no members listed
    ratiosOf(all);
    parts.push_back(std::move(all));
    return parts;
}

QRect CoverWall::headerRect(const CoverWallLayout::Row& line) const {
    return QRect(L::padding, line.top, viewport()->width() - 2 * L::padding, line.height);
}

std::vector<CoverWall::Card> CoverWall::cardsOf(std::size_t line) const {
    return layout_.cardsOf(line, [this](std::size_t game) { return wantedTextWidth(game); });
}

const std::vector<CoverWall::Card>& CoverWall::heldCardsOf(std::size_t index) const {
    if (!heldCards_ || heldCards_->line != index || heldCards_->generation != generation_)
        heldCards_ = HeldCards{index, generation_, cardsOf(index)};
    return heldCards_->cards;
}

CoverWall::Line CoverWall::line(std::size_t index) const {
    Line line;
    if (index >= layout_.rows().size()) return line;
    const auto& row = layout_.rows()[index];
    line.top = row.top;
    line.height = row.height;
    if (row.header) line.header = layout_.sections()[row.section].header;
    line.cards = cardsOf(index);
    return line;
}

std::optional<std::pair<std::size_t, std::size_t>> CoverWall::placeOf(std::size_t index) const {
    if (index >= games_.size()) return std::nullopt;
    return layout_.placeOf(index, games_[index].system);
}

std::optional<CoverWall::Card> CoverWall::cardOf(std::size_t index) const {
    const auto place = placeOf(index);
    if (!place) return std::nullopt;
    return cardsOf(place->first)[place->second];
}

void CoverWall::resolveAspects() {
    // The covers' files are gathered once for each list of games the wall is handed games from
    // (a search, a sort or a view switch keeps the library's list), on a worker: a big library's
    // paths are looked at there, never on this thread while the wall is being shown.
    const auto& source = games_.source();
    if (!source || source == aspectsSource_.lock()) return;
    if (aspectsRunning_) return;  // the running task's answer asks for this list
    aspectsSource_ = source;
    aspectsRunning_ = true;
    QPointer<CoverWall> guard(this);
    QThreadPool::globalInstance()->start([guard, source] {
        std::vector<std::pair<std::string, double>> found;
        CoverPacker::Aspects read;
        for (const auto& game : *source) {
            if (!game.artworkPath || game.artworkPath->empty() || read.contains(*game.artworkPath)) continue;
            const auto ratio = ArtworkAspect::resolve(*game.artworkPath);
            read.emplace(*game.artworkPath, ratio ? *ratio : std::numeric_limits<double>::quiet_NaN());
            if (ratio) found.emplace_back(*game.artworkPath, *ratio);
        }
        // Each game's cover ratio by its place in the list, so that the wall looks up no path
        // for these games: NaN where the file gave none (the wall asks the ratios it holds).
        auto ratios = std::make_shared<std::vector<double>>();
        ratios->reserve(source->size());
        for (const auto& game : *source) {
            const bool unread = game.artworkPath && (game.artworkPath->empty() || std::isnan(read.at(*game.artworkPath)));
            ratios->push_back(unread ? std::numeric_limits<double>::quiet_NaN() : CoverPacker::coverAspect(game, read));
        }
        // The guard is looked at only on the main thread, by a call queued on the application.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, source, found = std::move(found),
                                                                 ratios = std::shared_ptr<const std::vector<double>>(std::move(ratios))] {
            if (!guard) return;
            bool changed = false;
            for (const auto& [path, ratio] : found) {
                auto [at, fresh] = guard->aspects_.try_emplace(path, ratio);
                if (!fresh && at->second == ratio) continue;
                at->second = ratio;
                changed = true;
            }
            guard->ratiosSource_ = source;
            guard->sourceRatios_ = ratios;
            guard->aspectsRunning_ = false;
            guard->resolveAspects();  // the wall may have been handed another list meanwhile
            if (changed) {
                guard->sectionsFresh_ = false;
                guard->repack();  // at the width the wall has now
            }
        }, Qt::QueuedConnection);
    });
}

std::pair<std::size_t, std::size_t> CoverWall::visibleLines(int top, int bottom) const {
    return layout_.visibleRows(top, bottom);
}

std::optional<std::size_t> CoverWall::cardAt(const QPoint& viewportPoint) const {
    const QPoint p = viewportPoint + QPoint(0, verticalScrollBar()->value());
    const auto [first, last] = visibleLines(p.y(), p.y() + 1);
    for (std::size_t l = first; l < last; ++l) {
        for (const auto& card : cardsOf(l)) {
            if (card.frame.contains(p)) return card.game;
        }
    }
    return std::nullopt;
}

const CoverWall::HandheldFacts& CoverWall::facts(Facts& known, const Game& game) const {
    auto it = known.find(game.deviceID);
    if (it != known.end()) return it->second;
    HandheldFacts facts;
    if (coordinator_) {
        facts.reachable = coordinator_->isReachable(game);
        std::tie(facts.serial, facts.bootID) = coordinator_->artworkScope(game);
    }
    return known.emplace(game.deviceID, std::move(facts)).first->second;
}

QImage CoverWall::cardArt(const Game& game, const QRect& cover, const HandheldFacts& handheld, bool* exact) {
    *exact = false;
    if (!game.artworkPath || game.artworkPath->empty()) return {};
    const std::string& path = *game.artworkPath;
    const std::string scoped = path + '\x1f' + handheld.serial + '\x1f' + handheld.bootID;
    if (noArt_.contains(scoped)) return {};
    const double ratio = viewport()->devicePixelRatioF();
    const double opacity = handheld.reachable ? 1.0 : dimmed;
    const QColor border = LibraryLook::current().coverBorder(palette());
    QByteArray key = QByteArray::fromStdString(scoped);
    key += '|' + QByteArray::number(cover.width()) + 'x' + QByteArray::number(cover.height()) + '@' +
           QByteArray::number(ratio) + '|' + QByteArray::number(opacity) + '|' + QByteArray::number(border.rgba());
    if (const QImage* ready = art_.object(key)) {
        *exact = true;
        return *ready;
    }
    if (preparing_.insert(key).second) {
        orders_.push_back(ArtOrder{key, path, scoped, handheld.serial, handheld.bootID, cover.size(), ratio, opacity, border});
    }
    if (auto latest = latestArt_.find(path); latest != latestArt_.end()) {
        if (const QImage* earlier = art_.object(latest->second)) return *earlier;
    }
    return {};
}

void CoverWall::dispatchArt() {
    if (orders_.empty()) return;
    QPointer<CoverWall> guard(this);
    QThreadPool::globalInstance()->start([guard, orders = std::move(orders_)] {
        for (const auto& order : orders) {
            // Runs on the cache's worker (or here, on a hit): either way off the UI thread.
            ArtworkCache::shared().request(
                order.path, order.size.width(), order.serial, order.bootID, [guard, order](ArtworkCache::Picture picture) {
                    UiWorkGate::run([&] {
                        const QImage decoded = ArtworkImages::toQImage(picture);
                        QImage art = decoded.isNull() ? QImage()
                                                      : CoverCardArt::render(decoded, order.size, order.ratio,
                                                                             {order.opacity, order.border});
                        const bool noPicture = decoded.isNull();
                        // The guard is looked at only on the main thread, by a call queued on the application.
                        QMetaObject::invokeMethod(
                            QCoreApplication::instance(),
                            [guard, order, art = std::move(art), noPicture] {
                                if (guard) guard->artArrived(order, art, noPicture);
                            },
                            Qt::QueuedConnection);
                    });
                });
        }
    });
    orders_.clear();
}

void CoverWall::artArrived(const ArtOrder& order, const QImage& art, bool noPicture) {
    preparing_.erase(order.key);
    if (noPicture) noArt_.insert(order.scoped);
    if (!art.isNull()) {
        art_.insert(order.key, new QImage(art), std::max<qsizetype>(1, art.sizeInBytes()));
        if (latestArt_.size() >= mostLatestHeld) latestArt_.clear();
        latestArt_[order.path] = order.key;
    }
    viewport()->update();
}

const CoverWall::CardText& CoverWall::cardText(std::size_t game, int width, bool reachable) {
    // Only cards that were painted have their text laid out; a long scroll starts the set again
    // rather than holding the text of every card it passed.
    if (texts_.size() >= mostTextsHeld && !texts_.contains(game)) texts_.clear();
    CardText& text = texts_[game];
    const int captionWidth = width - (reachable ? 0 : 16);
    const int stamp = width * 2 + (reachable ? 0 : 1);
    if (text.width == stamp) return text;
    text.width = stamp;
    const Game& g = games_[game];
    text.title.setText(QFontMetrics(titleFont_).elidedText(QString::fromStdString(g.displayName), Qt::ElideRight, width));
    text.title.setTextFormat(Qt::PlainText);
    text.title.prepare(QTransform(), titleFont_);
    text.caption.setText(QFontMetrics(captionFont_).elidedText(QString::fromStdString(std::string(displayName(g.system))),
                                                               Qt::ElideRight, captionWidth));
    text.caption.setTextFormat(Qt::PlainText);
    text.caption.prepare(QTransform(), captionFont_);
    return text;
}

void CoverWall::paintPlaceholder(QPainter& painter, const QRect& cover, double opacity) {
    // The rounded rectangle (radius 8, filled, with the resting border) in nine pieces: its corners
    // copied from small pictures, its straight parts filled as rectangles, so that a paint full of
    // placeholders rasterizes no path. The fill and its text are dimmed with the card; the border
    // lies over them undimmed, as it does over a cover.
    constexpr int r = 8;
    const QColor fill = LibraryLook::withAlpha(LibraryLook::primary(palette()), 0.05);
    const QColor border = LibraryLook::current().coverBorder(palette());
    const double ratio = viewport()->devicePixelRatioF();
    const QByteArray look = QByteArray::number(fill.rgba()) + '|' + QByteArray::number(border.rgba()) + '|' +
                            QByteArray::number(ratio);
    if (look != placeholderLook_) {
        placeholderLook_ = look;
        auto corners = [&](auto draw) {
            QImage image(QSize(2 * r, 2 * r) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            draw(p);
            return image;
        };
        placeholderCorners_ = corners([&](QPainter& p) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(0, 0, 2 * r, 2 * r), r, r);
            p.fillPath(shape, fill);
        });
        placeholderBorder_ = corners([&](QPainter& p) {
            p.setPen(QPen(border, 1));
            p.drawRoundedRect(QRectF(0.5, 0.5, 2 * r - 1, 2 * r - 1), r, r);
        });
    }
    const int l = cover.left(), t = cover.top(), w = cover.width(), h = cover.height();
    if (w < 2 * r || h < 2 * r) return;
    const double px = r * ratio;
    auto drawCorners = [&](const QImage& image) {
        painter.drawImage(QRectF(l, t, r, r), image, QRectF(0, 0, px, px));
        painter.drawImage(QRectF(l + w - r, t, r, r), image, QRectF(px, 0, px, px));
        painter.drawImage(QRectF(l, t + h - r, r, r), image, QRectF(0, px, px, px));
        painter.drawImage(QRectF(l + w - r, t + h - r, r, r), image, QRectF(px, px, px, px));
    };
    painter.save();
    painter.setOpacity(opacity);
    drawCorners(placeholderCorners_);
    fillInBands(painter, QRect(l + r, t, w - 2 * r, r), fill);
    fillInBands(painter, QRect(l + r, t + h - r, w - 2 * r, r), fill);
    fillInBands(painter, QRect(l, t + r, w, h - 2 * r), fill);

    painter.setPen(LibraryLook::secondary(palette()));
    painter.setFont(captionFont_);
    const QRect inner = cover.adjusted(8, 8, -8, -8);
    const QSizeF natural = noArtwork_.size();
    if (natural.width() <= inner.width()) {
        painter.drawStaticText(QPointF(inner.center().x() + 0.5 - natural.width() / 2.0,
                                       inner.center().y() + 0.5 - natural.height() / 2.0),
                               noArtwork_);
    } else {
        painter.drawText(inner, Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("No artwork"));
    }
    painter.restore();

    drawCorners(placeholderBorder_);
    fillInBands(painter, QRect(l + r, t, w - 2 * r, 1), border);
    fillInBands(painter, QRect(l + r, t + h - 1, w - 2 * r, 1), border);
    fillInBands(painter, QRect(l, t + r, 1, h - 2 * r), border);
    fillInBands(painter, QRect(l + w - 1, t + r, 1, h - 2 * r), border);
}

void CoverWall::paintCard(QPainter& painter, const Card& card, const QRect& at, Facts& known) {
    const Game& game = games_[card.game];
    const HandheldFacts& handheld = facts(known, game);
    const bool selected = coordinator_ && game.id && coordinator_->selection().contains(game.id);
    const QRect cover(at.topLeft(), card.cover.size());
    bool exact = false;
    const QImage art = cardArt(game, cover, handheld, &exact);
    if (art.isNull()) {
        paintPlaceholder(painter, cover, handheld.reachable ? 1.0 : dimmed);
    } else if (exact) {
        painter.drawImage(cover.topLeft(), art);  // its own size, pixel for pixel
    } else {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(cover), art);
        painter.restore();
    }
    // Selection and focus rings over the art (not dimmed).
    const bool focused = !focusHeader_ && focus_ && *focus_ == card.game && hasFocus();
    if (selected || focused) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        if (selected) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(cover), 8, 8);
            painter.setClipPath(shape);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
            painter.drawPath(shape);
            painter.setClipping(false);
        }
        if (focused) {
            FocusRing::paint(painter, QRectF(at.left(), at.top(), card.frame.width(), card.frame.height()), palette());
        }
        painter.restore();
    }

    const CardText& text = cardText(card.game, card.textWidth, handheld.reachable);
    int y = cover.bottom() + 1 + L::textSpacing;
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(titleFont_);
    painter.drawStaticText(QPointF(at.left(), y + (L::titleHeight - text.title.size().height()) / 2.0), text.title);
    y += L::titleHeight + L::textSpacing;
    const QColor secondary = secondaryTextColour(palette());
    int x = at.left();
    if (!handheld.reachable) {
        paintWindowSymbol(painter, QRectF(x, y + 1, 12, 12), QStringLiteral("wifi.slash"), secondary);
        x += 16;
    }
    painter.setPen(secondary);
    painter.setFont(captionFont_);
    painter.drawStaticText(QPointF(x, y + (L::captionHeight - text.caption.size().height()) / 2.0), text.caption);
}

void CoverWall::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QFont title = sized(font(), 12);
    if (title != titleFont_) {
        titleFont_ = title;
        captionFont_ = sized(font(), 10.5);
        texts_.clear();
        noArtwork_.setText(QStringLiteral("No artwork"));
        noArtwork_.setTextFormat(Qt::PlainText);
        noArtwork_.prepare(QTransform(), captionFont_);
    }
    const int offset = verticalScrollBar()->value();
    const auto [first, last] = visibleLines(offset, offset + viewport()->height());
    Facts known;
    for (std::size_t l = first; l < last; ++l) {
        const auto& line = layout_.rows()[l];
        if (line.header) {
            const GameSystem system = *layout_.sections()[line.section].header;
            const QRect header = headerRect(line).translated(0, -offset);
            painter.setPen(palette().color(QPalette::WindowText));
            painter.setFont(sized(font(), 15, QFont::DemiBold));
            painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(std::string(displayName(system))));
            painter.setPen(secondaryTextColour(palette()));
            painter.setFont(sized(font(), 10, QFont::DemiBold));
            painter.drawText(openButtonRect(header), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Open"));
            if (hasFocus() && focusHeader_ == system) FocusRing::paint(painter, QRectF(openButtonRect(header)), palette(), 2, 6);
            continue;
        }
        for (const auto& card : cardsOf(l)) paintCard(painter, card, card.cover.translated(0, -offset), known);
    }
    dispatchArt();
}

void CoverWall::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The bar's own showing or hiding resizes the viewport and not the wall: nothing to pack then.
    // A new width packs; a new height packs only when the bar's need changes with it.
    const int available = viewport()->height();
    if (contentsRect().width() != packedOuterWidth_ || (unbarredHeight_ > available) != barShown_) {
        repack();
    } else {
        verticalScrollBar()->setPageStep(available);
        verticalScrollBar()->setRange(0, std::max(0, layout_.contentHeight() - available));
    }
}

void CoverWall::scrollContentsBy(int, int) { viewport()->update(); }

void CoverWall::select(const Game& game) {
    if (!coordinator_ || !game.id) return;
    coordinator_->setSelection({game.id});
}

void CoverWall::play(const Game& game) {
    if (!coordinator_ || !coordinator_->isReachable(game) || PlayAvailability::offReason(*coordinator_)) return;
    select(game);
    if (onPlay_) onPlay_(game);
    else coordinator_->play(game);
}

void CoverWall::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // "Open" on a section header.
    const QPoint p = event->position().toPoint() + QPoint(0, verticalScrollBar()->value());
    const auto [first, last] = visibleLines(p.y(), p.y() + 1);
    for (std::size_t l = first; l < last; ++l) {
        const auto& line = layout_.rows()[l];
        if (!line.header) continue;
        if (openButtonRect(headerRect(line)).contains(p) && onOpenSystem_) {
            onOpenSystem_(*layout_.sections()[line.section].header);
            return;
        }
    }
    if (const auto index = cardAt(event->position().toPoint())) {
        focus_ = *index;
        focusHeader_.reset();
        select(games_[*index]);
        viewport()->update();
    }
}

void CoverWall::mouseDoubleClickEvent(QMouseEvent* event) {
    if (const auto index = cardAt(event->position().toPoint())) play(games_[*index]);
}

void CoverWall::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        if (focusHeader_) {
            if (onOpenSystem_) onOpenSystem_(*focusHeader_);
        } else if (focus_ && *focus_ < games_.size()) {
            select(games_[*focus_]);
        }
        event->accept();
        return;
    }
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        if (!focusHeader_ && focus_ && *focus_ < games_.size()) {
            QPoint at = viewport()->rect().center();
            if (const auto card = cardOf(*focus_)) at = card->cover.center() - QPoint(0, verticalScrollBar()->value());
            showContextMenu(*focus_, viewport()->mapToGlobal(at), true);
        }
        event->accept();
        return;
    }
    if (plain && moveFocus(key)) {
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

std::optional<std::size_t> CoverWall::focusedElement() const {
    if (focusHeader_) {
        const auto l = layout_.headerRow(*focusHeader_);
        return l ? std::optional<std::size_t>(layout_.rows()[*l].element) : std::nullopt;
    }
    if (!focus_) return std::nullopt;
    const auto place = placeOf(*focus_);
    if (!place) return std::nullopt;
    return layout_.rows()[place->first].element + place->second;
}

void CoverWall::focusElement(std::size_t index) {
    if (index >= layout_.elementCount()) return;
    if (const auto game = layout_.gameOfElement(index)) {
        focusGame(*game);
        return;
    }
    // A section's "Open".
    const auto& line = layout_.rows()[layout_.rowOfElement(index)];
    focusHeader_ = layout_.sections()[line.section].header;
    QScrollBar* bar = verticalScrollBar();
    if (line.top - 4 < bar->value()) bar->setValue(line.top - 4);
    else if (line.top + line.height + 4 > bar->value() + viewport()->height()) bar->setValue(line.top + line.height + 4 - viewport()->height());
    if (hasFocus()) notifyPaintedFocus(this, static_cast<int>(index));
    viewport()->update();
}

bool CoverWall::moveFocus(int key) {
    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home &&
        key != Qt::Key_End) {
        return false;
    }
    const std::size_t count = layout_.elementCount();
    if (count == 0) return true;
    const auto& rows = layout_.rows();
    const auto at = focusedElement();
    if (!at) {
        // The first card (the first line is a header when the wall has sections).
        const auto firstCard = layout_.firstCardRow();
        focusElement(firstCard ? rows[*firstCard].element : 0);
        return true;
    }
    switch (key) {
    case Qt::Key_Left: focusElement(*at == 0 ? 0 : *at - 1); return true;
    case Qt::Key_Right: focusElement(std::min(count - 1, *at + 1)); return true;
    case Qt::Key_Home: focusElement(0); return true;
    case Qt::Key_End: focusElement(count - 1); return true;
    default: break;
    }
    // Up and down: the line above or below; on a row of cards, the card whose middle is nearest.
    const std::size_t from = layout_.rowOfElement(*at);
    const bool down = key == Qt::Key_Down;
    if (down ? from + 1 >= rows.size() : from == 0) return true;
    const std::size_t target = down ? from + 1 : from - 1;
    const int middle = rows[from].header ? openButtonRect(headerRect(rows[from])).center().x()
                                         : cardsOf(from)[*at - rows[from].element].cover.center().x();
    if (rows[target].header) {
        focusElement(rows[target].element);
        return true;
    }
    const auto cards = cardsOf(target);
    std::optional<std::size_t> to;
    for (std::size_t c = 0; c < cards.size(); ++c) {
        if (!to || std::abs(cards[c].cover.center().x() - middle) < std::abs(cards[*to].cover.center().x() - middle)) to = c;
    }
    if (to) focusElement(rows[target].element + *to);
    return true;
}

void CoverWall::focusGame(std::size_t index) {
    if (index >= games_.size()) return;
    focus_ = index;
    focusHeader_.reset();
    if (const auto place = placeOf(index)) {
        const QRect frame = cardsOf(place->first)[place->second].frame;
        const int ring = static_cast<int>(FocusRing::outset);
        QScrollBar* bar = verticalScrollBar();
        const int top = frame.top() - ring, bottom = frame.bottom() + ring;
        if (top < bar->value()) bar->setValue(top);
        else if (bottom > bar->value() + viewport()->height()) bar->setValue(bottom - viewport()->height() + 1);
        if (hasFocus()) notifyPaintedFocus(this, static_cast<int>(layout_.rows()[place->first].element + place->second));
    }
    viewport()->update();
}

void CoverWall::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    if (event->reason() == Qt::MouseFocusReason) {
        // The click itself says where the keyboard goes; nothing scrolls under the pointer.
    } else if (const auto at = focusedElement()) {
        focusElement(*at);
    } else if (const auto start = startingGame()) {
        focusGame(*start);
    }
    viewport()->update();
}

std::optional<std::size_t> CoverWall::startingGame() const {
    // The selected game's card, else the first card.
    for (std::size_t i = 0; coordinator_ && i < games_.size(); ++i) {
        if (games_[i].id && coordinator_->selection().contains(games_[i].id)) return i;
    }
    if (const auto first = layout_.firstCardRow()) return layout_.gameOfElement(layout_.rows()[*first].element);
    return std::nullopt;
}

void CoverWall::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // The text the rows lend their room to was measured in the font of the last pack.
    if (event->type() == QEvent::FontChange && layout_.width() >= 0) repack();
}

void CoverWall::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

PaintedElement CoverWall::paintedElement(int index) const {
    PaintedElement e;
    if (index < 0 || static_cast<std::size_t>(index) >= layout_.elementCount()) return e;
    const std::size_t lineIndex = layout_.rowOfElement(static_cast<std::size_t>(index));
    const auto& line = layout_.rows()[lineIndex];
    const int offset = verticalScrollBar()->value();
    const QPoint toWidget = viewport()->mapTo(this, QPoint(0, 0)) - QPoint(0, offset);
    if (line.header) {
        const QRect header = headerRect(line);
        const QString system = QString::fromStdString(std::string(displayName(*layout_.sections()[line.section].header)));
        e.role = QAccessible::Button;
        e.name = QStringLiteral("Open");
        e.description = QStringLiteral("Open ") + system;
        e.rect = openButtonRect(header).translated(toWidget);
        e.focused = focusHeader_ == layout_.sections()[line.section].header;
        e.actions = {QAccessibleActionInterface::pressAction()};
    } else {
        const Card& card = heldCardsOf(lineIndex)[static_cast<std::size_t>(index) - line.element];
        const Game& game = games_[card.game];
        const bool reachable = coordinator_ && coordinator_->isReachable(game);
        e.role = QAccessible::Button;
        e.name = QString::fromStdString(game.displayName) + QStringLiteral(", ") +
                 QString::fromStdString(std::string(displayName(game.system)));
        e.value = reachable ? QString() : QStringLiteral("Handheld offline");
        e.description = QStringLiteral("Select to show game details");
        e.rect = card.frame.translated(toWidget);
        e.focused = !focusHeader_ && focus_ && *focus_ == card.game;
        e.selectable = true;
        e.selected = coordinator_ && game.id && coordinator_->selection().contains(game.id);
        e.actions = {QAccessibleActionInterface::pressAction()};
        if (reachable) e.actions << QString::fromLatin1(playActionName);
    }
    e.offscreen = !e.rect.intersects(viewport()->geometry());
    return e;
}

void CoverWall::paintedAction(int index, const QString& action) {
    if (index < 0 || static_cast<std::size_t>(index) >= layout_.elementCount()) return;
    const auto& line = layout_.rows()[layout_.rowOfElement(static_cast<std::size_t>(index))];
    const auto& part = layout_.sections()[line.section];
    if (line.header) {
        if (action == QAccessibleActionInterface::pressAction() && onOpenSystem_) onOpenSystem_(*part.header);
        return;
    }
    const Game game = games_[part.member(line.packed.first + (static_cast<std::size_t>(index) - line.element))];
    if (action == QAccessibleActionInterface::pressAction()) select(game);
    else if (action == QLatin1String(playActionName)) play(game);
}

void CoverWall::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Keyboard) return;  // the key press opened it already
    const auto index = cardAt(event->pos());
    if (!index) return;
    showContextMenu(*index, event->globalPos(), false);
}

void CoverWall::showContextMenu(std::size_t index, const QPoint& globalPos, bool fromKeyboard) {
    // Popped up without a nested event loop; the action holds a copy of the game.
    const Game game = games_[index];
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("coverMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* playAction = menu->addAction(windowSymbol(QStringLiteral("play.fill"), palette().color(QPalette::WindowText)),
                                          QString::fromLatin1(playActionName));
    followPlayAvailability(playAction, coordinator_,
                           [coordinator = QPointer<SessionCoordinator>(coordinator_), game] {
                               return coordinator && coordinator->isReachable(game) &&
                                      !PlayAvailability::offReason(*coordinator);
                           });
    connect(playAction, &QAction::triggered, this, [this, game] { play(game); });
    popUpContextMenu(menu, globalPos, fromKeyboard);
}

bool CoverWall::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const auto index = cardAt(help->pos())) {
            const Game& game = games_[*index];
            const bool reachable = coordinator_ && coordinator_->isReachable(game);
            QToolTip::showText(help->globalPos(), QString::fromStdString(game.displayName) +
                                                      (reachable ? QStringLiteral(" — double-click to play")
                                                                 : QStringLiteral(" — handheld offline")));
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace vantle::app
