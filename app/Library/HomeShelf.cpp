#include "Library/HomeShelf.hpp"

#include "Design/QtDesign.hpp"
#include "Design/Theme.hpp"
#include "Library/ArtworkImages.hpp"
#include "Library/FittedCoverImage.hpp"
#include "Library/LibraryButtons.hpp"
#include "Library/LibraryLook.hpp"
#include "Library/LibrarySymbols.hpp"

#include <QContextMenuEvent>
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

#include <cmath>
#include <set>

namespace vantle::app {

// The painted covers of one shelf.
class HomeShelf::Covers : public QWidget {
public:
    Covers(HomeShelfHooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setMouseTracking(true);
    }

    void setHooks(HomeShelfHooks hooks) {
        hooks_ = std::move(hooks);
        update();
    }

    void setGames(const std::vector<Game>* games, double width, const CoverPacker::Aspects& aspects) {
        games_ = games;
        width_ = width;
        placed_.clear();
        const auto rows = CoverPacker::pack(*games_, width, aspects);
        const double captions = captionHeight();
        double y = 0;
        for (const auto& row : rows) {
            double x = 0;
            int tallest = 0;
            for (const auto& sized : row) {
                placed_.push_back({sized.index, QRectF(x, y, sized.width, sized.height)});
                x += sized.width + CoverPacker::gap;
                tallest = std::max(tallest, sized.height);
            }
            y += tallest + 6 + captions + 18;
        }
        height_ = placed_.empty() ? 0 : y - 18;
        setFixedSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height_)));
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!games_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette pal = palette();
        const LibraryLook look = LibraryLook::current();
        QFont titleFont = font();
        titleFont.setPixelSize(13);
        QFont captionFont = font();
        captionFont.setPixelSize(11);
        const double captions = captionHeight() + 6;
        for (const auto& cover : placed_) {
            // Only the covers in the exposed part are drawn (and so decoded or asked for): a shelf
            // scrolled out of view costs nothing.
            if (!cover.rect.adjusted(0, 0, 0, captions).intersects(QRectF(event->rect()))) continue;
            const Game& game = (*games_)[cover.index];
            const bool reachable = hooks_.isReachable ? hooks_.isReachable(game) : true;
            const QImage art = imageFor(game, cover.rect.width());
            QPainterPath shape;
            shape.addRoundedRect(cover.rect, 8, 8);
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
                painter.setPen(QPen(pal.color(QPalette::Highlight), 3));
                painter.drawRoundedRect(cover.rect.adjusted(1.5, 1.5, -1.5, -1.5), 7, 7);
            } else {
                painter.setPen(QPen(look.coverBorder(pal), 1));
                painter.drawRoundedRect(cover.rect.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
            }
            const QFontMetricsF titleMetrics(titleFont);
            const double titleTop = cover.rect.bottom() + 6;
            painter.setFont(titleFont);
            painter.setPen(LibraryLook::primary(pal));
            painter.drawText(QRectF(cover.rect.left(), titleTop, cover.rect.width(), titleMetrics.height()),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             titleMetrics.elidedText(QString::fromStdString(game.displayName), Qt::ElideRight, cover.rect.width()));
            const QFontMetricsF captionMetrics(captionFont);
            double x = cover.rect.left();
            const double captionTop = titleTop + titleMetrics.height();
            if (!reachable) {
                paintLibrarySymbol(painter, QRectF(x, captionTop + 1, 11, 11), QStringLiteral("wifi.exclamationmark"),
                                   LibraryLook::secondary(pal));
                x += 15;
            }
            painter.setFont(captionFont);
            painter.setPen(LibraryLook::secondary(pal));
            painter.drawText(QRectF(x, captionTop, cover.rect.right() - x, captionMetrics.height()),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             captionMetrics.elidedText(QString::fromUtf8(displayName(game.system).data(),
                                                                         static_cast<int>(displayName(game.system).size())),
                                                       Qt::ElideRight, cover.rect.right() - x));
        }
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (const Game* game = gameAt(event->position()); game && event->button() == Qt::LeftButton) {
            if (hooks_.onSelect) hooks_.onSelect(*game);
        }
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (const Game* game = gameAt(event->position()); game && event->button() == Qt::LeftButton) play(*game);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        const Game* game = gameAt(event->pos());
        if (!game) return;
        // Popped up without a nested event loop: the page may replace this shelf while the menu is
        // open; the menu goes with it.
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("shelfMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* playAction = menu->addAction(librarySymbol(QStringLiteral("play.fill"), palette().color(QPalette::WindowText)),
                                              QStringLiteral("Play on PC"));
        playAction->setEnabled(!hooks_.isReachable || hooks_.isReachable(*game));
        connect(playAction, &QAction::triggered, this, [this, chosen = *game] { play(chosen); });
        menu->popup(event->globalPos());
    }

    bool event(QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            if (const Game* game = gameAt(help->pos())) {
                const bool reachable = !hooks_.isReachable || hooks_.isReachable(*game);
                QToolTip::showText(help->globalPos(), QString::fromStdString(game->displayName) +
                                                          (reachable ? QStringLiteral(" \u2014 double-click to play")
                                                                     : QStringLiteral(" \u2014 handheld offline")));
            } else {
                QToolTip::hideText();
            }
            return true;
        }
        return QWidget::event(event);
    }

private:
    struct Placed {
        std::size_t index;
        QRectF rect;
    };

    double captionHeight() const {
        QFont titleFont = font();
        titleFont.setPixelSize(13);
        QFont captionFont = font();
        captionFont.setPixelSize(11);
        return QFontMetricsF(titleFont).height() + QFontMetricsF(captionFont).height();
    }

    const Game* gameAt(const QPointF& point) const {
        if (!games_) return nullptr;
        const double captions = captionHeight() + 6;
        for (const auto& cover : placed_) {
            if (cover.rect.adjusted(0, 0, 0, captions).contains(point)) return &(*games_)[cover.index];
        }
        return nullptr;
    }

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
        const std::string key = *game.artworkPath + "-" + std::to_string(static_cast<int>(width)) + "-" + scope.first + "-" + scope.second;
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
    const std::vector<Game>* games_ = nullptr;
    double width_ = 0;
    double height_ = 0;
    std::vector<Placed> placed_;
    std::set<std::string> asked_;  // requests under way, and covers whose file gives no picture
};

HomeShelf::HomeShelf(QString title, HomeShelfHooks hooks, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    heading_ = new QWidget(this);
    auto* row = new QHBoxLayout(heading_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* titleLabel = new QLabel(title, heading_);
    titleLabel->setObjectName(QStringLiteral("shelfTitle"));
    titleLabel->setFont(themeFont(Theme::TypeStyles::section, titleLabel->font()));
    row->addWidget(titleLabel);
    row->addStretch(1);
    if (hooks.seeAll) {
        auto* seeAll = new QPushButton(QStringLiteral("See All"), heading_);
        applyLinkStyle(seeAll);
        seeAll->setToolTip(QStringLiteral("See all games"));
        connect(seeAll, &QPushButton::clicked, this, [run = hooks.seeAll] { run(); });
        row->addWidget(seeAll);
    }
    column->addWidget(heading_);
    covers_ = new Covers(std::move(hooks), this);
    column->addWidget(covers_);
}

QString HomeShelf::title() const {
    auto* label = heading_->findChild<QLabel*>(QStringLiteral("shelfTitle"));
    return label ? label->text() : QString();
}

void HomeShelf::setHooks(HomeShelfHooks hooks) { covers_->setHooks(std::move(hooks)); }

void HomeShelf::setGames(std::vector<Game> games, double width, const CoverPacker::Aspects& aspects) {
    games_ = std::move(games);
    setVisible(!games_.empty());
    heading_->setFixedWidth(static_cast<int>(width));
    covers_->setGames(&games_, width, aspects);
}

}  // namespace vantle::app
