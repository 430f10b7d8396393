#include "Library/CoverWall.hpp"

#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QThreadPool>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "Library/ArtworkImages.hpp"
#include "Library/FittedCoverImage.hpp"
#include "Library/LibraryPages.hpp"
#include "Library/WindowSymbols.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleLibrary/ArtworkAspect.hpp"
#include "VantleLibrary/ArtworkCache.hpp"
#include "VantleModels/GameSystem.hpp"

namespace vantle::app {
namespace {

constexpr int padding = 20;
constexpr int rowSpacing = 18;
constexpr int sectionSpacing = 28;
constexpr int headerSpacing = 12;
constexpr int headerHeight = 24;
constexpr int textSpacing = 6;
constexpr int titleHeight = 16;
constexpr int captionHeight = 14;
constexpr std::size_t mostImagesHeld = 256;

QFont sized(QFont font, double points, QFont::Weight weight = QFont::Normal) {
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

QRect openButtonRect(const QRect& header) { return QRect(header.right() - 44, header.top(), 44, header.height()); }

}  // namespace

CoverWall::CoverWall(SessionCoordinator* coordinator, QWidget* parent)
    : QAbstractScrollArea(parent), coordinator_(coordinator) {
    setObjectName(QStringLiteral("coverWall"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(40);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(false);
    if (coordinator_) {
        for (auto signal : {&SessionCoordinator::selectionChanged, &SessionCoordinator::adbStatesChanged,
                            &SessionCoordinator::devicesChanged, &SessionCoordinator::bootIDsChanged}) {
            connect(coordinator_, signal, viewport(), qOverload<>(&QWidget::update));
        }
    }
}

void CoverWall::setGames(const std::vector<Game>& games, CoverGroup group) {
    if (games == games_ && group == group_ && packedWidth_ >= 0) return;
    games_ = games;
    group_ = group;
    focus_.reset();
    resolveAspects();
    repack();
}

int CoverWall::packingWidth() const { return std::max(160, viewport()->width() - 2 * padding); }

void CoverWall::repack() {
    const int width = packingWidth();
    packedWidth_ = width;
    ++repacks_;
    lines_.clear();
    int top = padding;
    auto addRows = [&](const std::vector<std::size_t>& members) {
        std::vector<Game> section;
        section.reserve(members.size());
        for (std::size_t index : members) section.push_back(games_[index]);
        bool first = true;
        for (const auto& row : CoverPacker::pack(section, width, aspects_)) {
            if (!first) top += rowSpacing;
            first = false;
            Line line;
            line.top = top;
            int x = padding;
            int coverHeight = 0;
            for (const auto& sized : row) {
                Card card;
                card.game = members[sized.index];
                card.cover = QRect(x, top, sized.width, sized.height);
                card.frame = QRect(x, top, sized.width, sized.height + textSpacing + titleHeight + textSpacing + captionHeight);
                coverHeight = sized.height;
                x += sized.width + static_cast<int>(CoverPacker::gap);
                line.cards.push_back(card);
            }
            line.height = coverHeight + textSpacing + titleHeight + textSpacing + captionHeight;
            top += line.height;
            lines_.push_back(std::move(line));
        }
    };
    const auto sections = LibraryPages::systemSections(games_);
    if (group_ == CoverGroup::system && sections.size() >= 2) {
        bool firstSection = true;
        for (const auto& [system, members] : sections) {
            if (!firstSection) top += sectionSpacing;
            firstSection = false;
            Line header;
            header.top = top;
            header.height = headerHeight;
            header.header = system;
            lines_.push_back(header);
            top += headerHeight + headerSpacing;
            addRows(members);
        }
    } else {
        std::vector<std::size_t> all(games_.size());
        for (std::size_t j = 0; j < all.size(); ++j) all[j] = j;
        addRows(all);
    }
    contentHeight_ = top + padding;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
    viewport()->update();
    emit repacked();
}

void CoverWall::resolveAspects() {
    if (aspectsRunning_) return;  // the running task's repack starts the next wave
    std::vector<std::string> pending;
    std::set<std::string> seen;
    for (const auto& game : games_) {
        if (!game.artworkPath || game.artworkPath->empty()) continue;
        const std::string& path = *game.artworkPath;
        if (resolvedPaths_.contains(path) || !seen.insert(path).second) continue;
        pending.push_back(path);
    }
    if (pending.empty()) return;
    aspectsRunning_ = true;
    QPointer<CoverWall> guard(this);
    QThreadPool::globalInstance()->start([guard, pending = std::move(pending)] {
        std::map<std::string, std::optional<double>> found;
        for (const auto& path : pending) found[path] = ArtworkAspect::resolve(path);
        // The guard is looked at only on the main thread, by a call queued on the application.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, found = std::move(found)] {
            if (!guard) return;
            for (const auto& [path, ratio] : found) {
                guard->resolvedPaths_.insert(path);
                if (ratio) guard->aspects_[path] = *ratio;
            }
            guard->aspectsRunning_ = false;
            guard->resolveAspects();
            guard->repack();  // at the width the wall has now
        }, Qt::QueuedConnection);
    });
}

std::pair<std::size_t, std::size_t> CoverWall::visibleLines(int top, int bottom) const {
    auto first = std::partition_point(lines_.begin(), lines_.end(),
                                      [top](const Line& line) { return line.top + line.height <= top; });
    auto last = std::partition_point(first, lines_.end(), [bottom](const Line& line) { return line.top < bottom; });
    return {static_cast<std::size_t>(first - lines_.begin()), static_cast<std::size_t>(last - lines_.begin())};
}

std::optional<std::size_t> CoverWall::cardAt(const QPoint& viewportPoint) const {
    const QPoint p = viewportPoint + QPoint(0, verticalScrollBar()->value());
    const auto [first, last] = visibleLines(p.y(), p.y() + 1);
    for (std::size_t l = first; l < last; ++l) {
        for (const auto& card : lines_[l].cards) {
            if (card.frame.contains(p)) return card.game;
        }
    }
    return std::nullopt;
}

QImage CoverWall::coverImage(const Game& game, int width) {
    if (!game.artworkPath || game.artworkPath->empty()) return {};
    const std::string& path = *game.artworkPath;
    const int bucket = ArtworkCache::widthBucket(width);
    const auto key = std::make_pair(path, bucket);
    if (auto it = images_.find(key); it != images_.end()) return it->second;
    const auto [serial, bootID] = coordinator_ ? coordinator_->artworkScope(game) : std::pair<std::string, std::string>{};
    QImage image = ArtworkImages::cached(path, width, serial, bootID);
    if (!image.isNull()) {
        if (images_.size() >= mostImagesHeld) images_.clear();
        images_[key] = image;
        return image;
    }
    if (requested_.insert(key).second) {
        QPointer<CoverWall> guard(this);
        ArtworkImages::request(this, path, width, serial, bootID, [guard, key](const QImage& decoded) {
            if (!guard) return;
            guard->requested_.erase(key);
            if (decoded.isNull()) return;
            if (guard->images_.size() >= mostImagesHeld) guard->images_.clear();
            guard->images_[key] = decoded;
            guard->viewport()->update();
        });
    }
    return {};
}

void CoverWall::paintCard(QPainter& painter, const Card& card, const QRect& at) {
    const Game& game = games_[card.game];
    const bool reachable = coordinator_ && coordinator_->isReachable(game);
    const bool selected = coordinator_ && game.id && coordinator_->selection().contains(game.id);
    const QRect cover(at.topLeft(), card.cover.size());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(cover), 8, 8);
    painter.save();
    painter.setOpacity(reachable ? 1.0 : 0.72);
    const QImage image = coverImage(game, card.cover.width());
    if (!image.isNull()) {
        painter.setClipPath(shape);
        FittedCoverImage(image, 18, 1.0, -0.3).paint(painter, QRectF(cover));
        painter.setClipping(false);
    } else {
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.05);
        painter.fillPath(shape, fill);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.setFont(sized(font(), 10.5));
        painter.drawText(cover.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("No artwork"));
        Q_UNUSED(dark);
    }
    painter.restore();
    // The border is not dimmed.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
        painter.drawPath(shape);
    } else {
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        painter.setPen(QPen(dark ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 26), 1));
        painter.drawRoundedRect(QRectF(cover).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    if (focus_ && *focus_ == card.game && hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawRoundedRect(QRectF(at.left() - 4, at.top() - 4, card.frame.width() + 8, card.frame.height() + 8), 10, 10);
    }
    painter.restore();

    int y = cover.bottom() + 1 + textSpacing;
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(sized(font(), 12));
    const QFontMetrics titleMetrics(painter.font());
    painter.drawText(QRect(at.left(), y, card.cover.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(QString::fromStdString(game.displayName), Qt::ElideRight, card.cover.width()));
    y += titleHeight + textSpacing;
    painter.setFont(sized(font(), 10.5));
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    int x = at.left();
    if (!reachable) {
        paintWindowSymbol(painter, QRectF(x, y + 1, 12, 12), QStringLiteral("wifi.slash"), secondary);
        x += 16;
    }
    painter.setPen(secondary);
    const QFontMetrics captionMetrics(painter.font());
    painter.drawText(QRect(x, y, card.cover.width() - (x - at.left()), captionHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     captionMetrics.elidedText(QString::fromStdString(std::string(displayName(game.system))),
                                               Qt::ElideRight, card.cover.width() - (x - at.left())));
}

void CoverWall::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int offset = verticalScrollBar()->value();
    const auto [first, last] = visibleLines(offset, offset + viewport()->height());
    for (std::size_t l = first; l < last; ++l) {
        const Line& line = lines_[l];
        if (line.header) {
            const QRect header(padding, line.top - offset, viewport()->width() - 2 * padding, line.height);
            painter.setPen(palette().color(QPalette::WindowText));
            painter.setFont(sized(font(), 15, QFont::DemiBold));
            painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(std::string(displayName(*line.header))));
            painter.setPen(palette().color(QPalette::PlaceholderText));
            painter.setFont(sized(font(), 10, QFont::DemiBold));
            painter.drawText(openButtonRect(header), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Open"));
            continue;
        }
        for (const auto& card : line.cards) paintCard(painter, card, card.cover.translated(0, -offset));
    }
}

void CoverWall::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (packingWidth() != packedWidth_) {
        repack();
    } else {
        verticalScrollBar()->setPageStep(viewport()->height());
        verticalScrollBar()->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
    }
}

void CoverWall::scrollContentsBy(int, int) { viewport()->update(); }

void CoverWall::select(const Game& game) {
    if (!coordinator_ || !game.id) return;
    coordinator_->setSelection({game.id});
}

void CoverWall::play(const Game& game) {
    if (!coordinator_ || !coordinator_->isReachable(game)) return;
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
        const Line& line = lines_[l];
        if (!line.header) continue;
        const QRect header(padding, line.top, viewport()->width() - 2 * padding, line.height);
        if (openButtonRect(header).contains(p) && onOpenSystem_) {
            onOpenSystem_(*line.header);
            return;
        }
    }
    if (const auto index = cardAt(event->position().toPoint())) {
        focus_ = *index;
        select(games_[*index]);
        viewport()->update();
    }
}

void CoverWall::mouseDoubleClickEvent(QMouseEvent* event) {
    if (const auto index = cardAt(event->position().toPoint())) play(games_[*index]);
}

void CoverWall::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && focus_ && *focus_ < games_.size()) {
        select(games_[*focus_]);
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void CoverWall::contextMenuEvent(QContextMenuEvent* event) {
    const auto index = cardAt(event->pos());
    if (!index) return;
    const Game game = games_[*index];
    QMenu menu(this);
    QAction* playAction = menu.addAction(windowSymbol(QStringLiteral("play.fill"), palette().color(QPalette::WindowText)),
                                         QStringLiteral("Play on PC"));
    playAction->setEnabled(coordinator_ && coordinator_->isReachable(game));
    if (menu.exec(event->globalPos()) == playAction) play(game);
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
