/*
 * A cover tile that loads its artwork, follows the pointer and paints itself. setInput takes the
 * whole description, and restartLoad asks for a cover only when the load key has changed. Hover
 * changes start an animation of lift_, whose value paintEvent hands to paintTile with the cover
 * and the input. Painting, hit tests and tooltips share the geometry of tileRect, so a change to
 * the frame has to reach all of them.
 */
#include "Library/BoxArtTile.hpp"

#include "Design/Glyphs.hpp"
#include "Design/QtDesign.hpp"
#include "Design/Theme.hpp"
#include "Library/ArtworkImages.hpp"
#include "Library/FittedCoverImage.hpp"
#include "Library/LibraryLook.hpp"
#include "Library/LibrarySymbols.hpp"

#include <QEnterEvent>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>
#include <QVariantAnimation>

#include <cmath>

namespace vantle::app {
namespace {

QColor rgb(const RGBColor& c) { return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue)); }

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The title in at most `lines` lines of `width`, the last one elided; bottom-aligned above `bottom`.
void drawWrappedTitle(QPainter& painter, const QString& text, const QFont& font, double left, double bottom,
                      double width, int lines) {
    // Lays out no more lines than may be shown, so a long title is not broken up to its end.
    QTextLayout layout(text, font);
    layout.beginLayout();
    std::vector<std::pair<QString, double>> rows;
    const QFontMetricsF metrics(font);
    while (static_cast<int>(rows.size()) < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        QString row = text.mid(line.textStart(), line.textLength());
        rows.emplace_back(row.trimmed(), line.height());
    }
    layout.endLayout();
    if (static_cast<int>(rows.size()) == lines) {
        // The index just past the last line laid out. If it falls short of the text's length, some
        // of the title found no line.
        const int consumed = [&] {
            int n = 0;
            for (int i = 0; i < layout.lineCount() && i < lines; ++i) n = layout.lineAt(i).textStart() + layout.lineAt(i).textLength();
            return n;
        }();
        if (consumed < text.size()) {
            // The last row is built anew from its own start through the end of the title, then cut
            // to the width. The ellipsis thus stands for the text that found no line.
            rows.back().first = metrics.elidedText(text.mid(layout.lineAt(lines - 1).textStart()), Qt::ElideRight, width);
        }
    }
    // Going up from the bottom by the sum of the row heights gives the top of the first row. With
    // bottom at 200 and two rows of 15, y starts at 170 and the rows are drawn at 170 and 185; a
    // single row would start at 185.
    double y = bottom;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) y -= it->second;
    painter.setFont(font);
    for (const auto& row : rows) {
        painter.drawText(QRectF(left, y, width, row.second), Qt::AlignLeft | Qt::AlignVCenter, row.first);
        y += row.second;
    }
}

}  // namespace

BoxArtTile::BoxArtTile(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover, true);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    liftAnimation_ = new QVariantAnimation(this);
    liftAnimation_->setDuration(150);
    liftAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(liftAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        lift_ = value.toDouble();
        update();
    });
}

BoxArtTileMetrics::FrameSize BoxArtTile::frameSize() const {
    return BoxArtTileMetrics::frameSize(input_.size, input_.game.system, input_.artHeight, input_.artworkAspect);
}

QSize BoxArtTile::sizeHint() const {
    const auto frame = frameSize();
    // Rounded up so a fractional frame is never cut, with shadowMargin on both sides because the
    // shadow is painted inside this widget and would be clipped at its edge.
    return QSize(static_cast<int>(std::ceil(frame.width)) + 2 * shadowMargin,
                 static_cast<int>(std::ceil(frame.height)) + 2 * shadowMargin);
}

QRectF BoxArtTile::tileRect() const {
    const auto frame = frameSize();
    // Centred, which splits the rounding from sizeHint evenly: a frame 120.4 wide in 121 plus
    // margins starts 0.3 pixels inside the margin.
    return QRectF((width() - frame.width) / 2, (height() - frame.height) / 2, frame.width, frame.height);
}

void BoxArtTile::setInput(BoxArtTileInput input) {
    // Compared before input_ is replaced, since frameSize() reads the old input.
    const bool sizeChanged = BoxArtTileMetrics::frameSize(input.size, input.game.system, input.artHeight, input.artworkAspect) != frameSize();
    input_ = std::move(input);
    // No stored tooltip: event() chooses the text by pointer position.
    setToolTip(QString());
    setAccessibleName(QString::fromStdString(input_.game.displayName));
    if (sizeChanged) updateGeometry();
    restartLoad();
    update();
}

void BoxArtTile::restartLoad() {
    const std::string path = input_.game.artworkPath.value_or("");
    const bool exists = ArtworkImages::fileExists(path);
    const double width = frameSize().width;
    // A missing file enters the key as an empty path, so a file that appears later changes the key
    // and is loaded at the next setInput. The width is in the key as well, so a resized tile asks
    // for its cover again.
    const std::string key = BoxArtTileMetrics::artworkTaskKey(exists ? path : "", width, input_.artSerial, input_.artBootID);
    // The same key means the cover is loaded or on its way. loadStarted_ lets the very first call
    // through whatever loadKey_ holds.
    if (loadStarted_ && key == loadKey_) return;
    loadStarted_ = true;
    loadKey_ = key;
    // Claiming outdates the answers of earlier requests, also when the file is gone and nothing
    // new is requested. Otherwise a late answer could put the previous cover back.
    const auto token = gate_.claim();
    if (!exists) {
        cover_ = QImage();
        emit coverChanged();
        return;
    }
    ArtworkImages::request(this, path, width, input_.artSerial, input_.artBootID, [this, token](const QImage& image) {
        if (!gate_.isCurrent(token)) return;
        cover_ = image;
        update();
        emit coverChanged();
    });
}

QRectF BoxArtTile::playButtonRect() const {
    // An empty rectangle contains no point, so press, release and tooltip all treat the button as
    // absent while it is not drawn.
    if (!hovering_ || !input_.onPlay) return {};
    const QRectF tile = tileRect();
    return QRectF(tile.center().x() - 16, tile.center().y() - 16, 32, 32);
}

void BoxArtTile::setHovering(bool hovering) {
    if (hovering_ == hovering) return;
    hovering_ = hovering;
    const bool lifts = hovering && !LibraryLook::current().reduceMotion;
    // Stopped first, so that a running animation cannot overwrite the lift_ set below.
    liftAnimation_->stop();
    if (LibraryLook::current().reduceMotion) {
        lift_ = 0;
    } else {
        // Starts from the current lift, so a reversal halfway does not jump: leaving at 0.6 runs
        // from 0.6 down to 0.
        liftAnimation_->setStartValue(lift_);
        liftAnimation_->setEndValue(lifts ? 1.0 : 0.0);
        liftAnimation_->start();
    }
    update();
}

void BoxArtTile::enterEvent(QEnterEvent* event) {
    setHovering(true);
    QWidget::enterEvent(event);
}

void BoxArtTile::leaveEvent(QEvent* event) {
    setHovering(false);
    QWidget::leaveEvent(event);
}

void BoxArtTile::mousePressEvent(QMouseEvent* event) {
    pressedPlay_ = playButtonRect().contains(event->position());
    // An accepted press stays with the tile, which therefore also gets the release, and the parent
    // does not see it.
    event->accept();
}

void BoxArtTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const bool onPlay = playButtonRect().contains(event->position());
    // Play needs both press and release on the button. A press there that is released elsewhere
    // does nothing, not even a plain click, so the user can still back out.
    if (pressedPlay_ && onPlay) {
        if (input_.onPlay) input_.onPlay();
    } else if (!pressedPlay_ && tileRect().contains(event->position())) {
        emit clicked();
    }
    pressedPlay_ = false;
}

bool BoxArtTile::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString name = QString::fromStdString(input_.game.displayName);
        // The button lies inside the tile, so it has to be tested first.
        if (playButtonRect().contains(help->pos())) {
            QToolTip::showText(help->globalPos(), QStringLiteral("Play ") + name, this);
        } else if (tileRect().contains(help->pos())) {
            QToolTip::showText(help->globalPos(), name, this);
        } else {
            QToolTip::hideText();
        }
        // Handled in each case, including over the shadow margin, so QWidget's own tooltip
        // handling does not run.
        return true;
    }
    return QWidget::event(event);
}

void BoxArtTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QImage image = cover_;
    if (image.isNull()) {
        // Only while no load has answered: a cover decoded earlier shows in the first frame.
        const std::string path = input_.game.artworkPath.value_or("");
        if (ArtworkImages::fileExists(path)) {
            image = ArtworkImages::cached(path, frameSize().width, input_.artSerial, input_.artBootID);
        }
    }
    paintTile(painter, tileRect(), input_, image, hovering_, lift_, palette(), this);
}

void BoxArtTile::paintPlaceholder(QPainter& painter, const QRectF& frame, const Game& game, BoxArtTileMetrics::Size size) {
    const PlaceholderColors colours = placeholderColors(game.system);
    QLinearGradient gradient(frame.topLeft(), frame.bottomRight());
    gradient.setColorAt(0, rgb(colours.start));
    gradient.setColorAt(1, rgb(colours.end));
    painter.fillRect(frame, gradient);

    const double hue = BoxArtTileMetrics::placeholderHue(game.displayName);
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Overlay);
    // Multiplied with the opacity already set, not put in its place: on an offline tile the tint
    // gets 0.72 * 0.28, about 0.2. The restore below ends both the blend mode and this opacity for
    // the glyph and title.
    painter.setOpacity(painter.opacity() * 0.28);
    painter.fillRect(frame, QColor::fromHsvF(static_cast<float>(hue), 0.35f, 0.7f));
    painter.restore();

    const QRectF inner = frame.adjusted(10, 10, -10, -10);
    const double glyph = BoxArtTileMetrics::systemGlyphSize(size);
    paintSystemGlyph(painter, QRectF(inner.left(), inner.top(), glyph, glyph), game.system, QColor(255, 255, 255, 230));
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    painter.setPen(Qt::white);
    // At most two rows growing up from the bottom edge, while the glyph is anchored at the top
    // left.
    drawWrappedTitle(painter, QString::fromStdString(game.displayName), font, inner.left(), inner.bottom(),
                     inner.width(), 2);
}

void BoxArtTile::paintTile(QPainter& painter, const QRectF& frame, const BoxArtTileInput& input, const QImage& cover,
                           bool hovering, double lift, const QPalette& palette, QWidget* repaint) {
    const LibraryLook look = LibraryLook::current();
    const bool dark = LibraryLook::isDark(palette);
    const double radius = BoxArtTileMetrics::cornerRadius(input.size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (input.deviceOffline) painter.setOpacity(painter.opacity() * 0.72);

    // Lift: scaled about the centre by up to 1.5 %.
    const double scale = 1.0 + 0.015 * lift;
    // Moving the centre to the origin and back keeps it in place while scaling: at full lift a
    // point 100 pixels from the centre ends up 101.5 away. playButtonRect ignores this scale,
    // which shifts the button's edge by only 0.24 pixels.
    painter.translate(frame.center());
    painter.scale(scale, scale);
    painter.translate(-frame.center());

    // Shadow: radius 8 / offset 3 resting, 14 / 5 lifted, black at 22 % (dark) or 12 % (light).
    const double shadowRadius = 8 + 6 * lift;
    const double shadowOffset = 3 + 2 * lift;
    const double shadowAlpha = dark ? 0.22 : 0.12;
    painter.save();
    painter.setPen(Qt::NoPen);
    const int steps = 8;
    // A soft edge from eight stacked translucent shapes, largest first: the middle lies under all
    // eight, the rim under one. At rest the largest extends 4 pixels on each side (8 / 2), at full
    // lift 7, so with the offset of 5 it reaches 12 below the frame before scaling.
    for (int i = steps; i >= 1; --i) {
        const double spread = shadowRadius * i / steps;
        // The alpha is shared among the steps and truncated: 255 * 0.12 / 8 gives 3 in light, 255
        // * 0.22 / 8 gives 7 in dark.
        painter.setBrush(QColor(0, 0, 0, static_cast<int>(255 * shadowAlpha / steps)));
        painter.drawPath(rounded(frame.translated(0, shadowOffset).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2),
                                 radius + spread / 2));
    }
    painter.restore();

    const QPainterPath shape = rounded(frame, radius);
    painter.save();
    // The clip rounds the corners of the cover or placeholder and also holds for the button, dot
    // and badge drawn over it.
    painter.setClipPath(shape);
    if (!cover.isNull()) {
        // Black shows wherever the fitted cover leaves part of the frame open or is itself
        // transparent.
        painter.fillRect(frame, Qt::black);
        FittedCoverImage(cover, 24, 1.2, -0.3).paint(painter, frame, repaint);
    } else {
        paintPlaceholder(painter, frame, input.game, input.size);
    }

    const QColor primary = LibraryLook::primary(palette);
    const QColor material = dark ? QColor(40, 40, 44, 215) : QColor(246, 246, 248, 215);
    if (hovering && input.onPlay) {
        // The same 32 pixel square as playButtonRect, which tests the clicks; the two have to
        // change together.
        const QRectF button(frame.center().x() - 16, frame.center().y() - 16, 32, 32);
        painter.setPen(Qt::NoPen);
        painter.setBrush(material);
        painter.drawEllipse(button);
        // Uneven insets leave a 15 × 14 box whose centre lies half a pixel right of the circle's.
        paintLibrarySymbol(painter, button.adjusted(9, 9, -8, -9), QStringLiteral("play.fill"), primary);
    }
    if (input.nowPlaying) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColour(Theme::statusColour(Theme::Status::nowPlaying, dark)));
        painter.drawEllipse(QRectF(frame.left() + 8, frame.top() + 8, 8, 8));
    }
    // Hovering shows the badge even when the input does not ask for it. It sits 6 pixels in from
    // the right and bottom edges, clear of the centred play button on all but very small frames.
    if (input.showDeviceBadge || hovering) {
        const QRectF badge(frame.right() - 6 - 18, frame.bottom() - 6 - 18, 18, 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(material);
        painter.drawEllipse(badge);
        paintLibrarySymbol(painter, badge.adjusted(4, 4, -4, -4),
                           input.deviceOffline ? QStringLiteral("cable.connector.slash") : QStringLiteral("cable.connector"),
                           primary);
    }
    // Ends the clip before the border is drawn, but keeps the lift scale and the offline opacity,
    // which belong to the outer save.
    painter.restore();

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(look.coverBorder(palette), 1));
    // A 1 pixel pen straddles its path, so half a pixel of inset puts the whole line inside the
    // frame; the radius shrinks by the same amount to stay parallel to the cover's corners.
    painter.drawPath(rounded(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
    painter.restore();
}

}  // namespace vantle::app
