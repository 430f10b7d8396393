/*
 * Shows one game's picture in a rounded square and offers the same drawing to callers that have no
 * widget for it. Setting a game builds a key from what decides the picture; a new key claims the
 * gate, picks a file and requests it, and the answer is kept only while its claim is current. The
 * static paint works from its arguments alone, and the widget's paint event passes it the stored
 * state.
 */
#include "Library/GameIcon.hpp"

#include "Library/ArtworkImages.hpp"
#include "Library/FittedCoverImage.hpp"
#include "Library/LibraryLook.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vantle::app {

GameIcon::GameIcon(std::optional<Game> game, double size, std::string artSerial, std::string artBootID, QWidget* parent)
    : QWidget(parent), size_(size) {
    // Rounded up so that a fractional size still fits: 22.5 gives a widget of 23, while the
    // drawing keeps to 22.5.
    setFixedSize(static_cast<int>(std::ceil(size)), static_cast<int>(std::ceil(size)));
    setGame(std::move(game), std::move(artSerial), std::move(artBootID));
}

QSize GameIcon::sizeHint() const { return QSize(static_cast<int>(std::ceil(size_)), static_cast<int>(std::ceil(size_))); }

std::optional<std::string> GameIcon::artPath(const std::optional<Game>& game) {
    if (!game) return std::nullopt;
    if (game->artworkPath && ArtworkImages::fileExists(*game->artworkPath)) return game->artworkPath;
    if (game->lastFramePath && ArtworkImages::fileExists(*game->lastFramePath)) return game->lastFramePath;
    return std::nullopt;
}

// For id 7 without paths, serial A and boot id B the key is "7---A-B". No game and a game with
// neither id nor paths share a key, which does no harm since neither has a picture.
std::string GameIcon::taskKey(const std::optional<Game>& game, const std::string& serial, const std::string& bootID) {
    const int64_t id = game && game->id ? *game->id : 0;
    return std::to_string(id) + "-" + (game ? game->artworkPath.value_or("") : "") + "-" +
           (game ? game->lastFramePath.value_or("") : "") + "-" + serial + "-" + bootID;
}

void GameIcon::setGame(std::optional<Game> game, std::string artSerial, std::string artBootID) {
    game_ = std::move(game);
    artSerial_ = std::move(artSerial);
    artBootID_ = std::move(artBootID);
    setAccessibleName(game_ ? QString::fromStdString(game_->displayName) : QString());
    load();
    // Needed even when load returns early: the system, whose name may be drawn, is not part of the
    // key.
    update();
}

void GameIcon::load() {
    const std::string key = taskKey(game_, artSerial_, artBootID_);
    // Setting the same game again keeps the picture, or the request under way. The key holds
    // paths, so files are not looked at again until it changes.
    if (started_ && key == key_) return;
    started_ = true;
    key_ = key;
    // Claimed before the path is checked, so that changing to a game without a picture also
    // outdates an earlier request, whose late answer would otherwise fill the empty icon.
    const auto token = gate_.claim();
    const auto path = artPath(game_);
    if (!path) {
        image_ = QImage();
        emit imageChanged();
        return;
    }
    // artPath does not say which file it chose, so the paths are compared; if both name the same
    // file it counts as box art.
    isCoverArt_ = game_->artworkPath && *path == *game_->artworkPath;
    ArtworkImages::request(this, *path, size_, artSerial_, artBootID_, [this, token](const QImage& image) {
        if (!gate_.isCurrent(token)) return;
        image_ = image;
        update();
        emit imageChanged();
    });
}

void GameIcon::paint(QPainter& painter, const QRectF& square, const std::optional<Game>& game, const QImage& image,
                     bool isCoverArt, const QPalette& givenPalette, bool onAccent) {
    QPalette palette = givenPalette;
    if (onAccent) palette.setColor(QPalette::WindowText, givenPalette.color(QPalette::HighlightedText));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double radius = square.width() * 0.2;
    QPainterPath shape;
    shape.addRoundedRect(square, radius, radius);
    painter.setClipPath(shape);
    // On the accent, a shade darker than the accent, so that the white words read on it as on the row.
    painter.fillPath(shape, onAccent ? QColor(0, 0, 0, 30) : LibraryLook::withAlpha(LibraryLook::primary(palette), 0.08));
    if (!image.isNull()) {
        painter.drawImage(isCoverArt ? FittedCoverImage::fitted(image.size(), square)
                                     : FittedCoverImage::filling(image.size(), square),
                          image);
    } else {
        QFont font = painter.font();
        // A square 3 wide would give 0, a pixel size Qt does not accept, hence the minimum of 1.
        font.setPixelSize(std::max(1, static_cast<int>(square.width() * 0.3)));
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        // The system's short name is small: in the copy colour, which reads at 4.5:1 on the tile
        // over a plain or an alternate row in light and in dark; on the accent, in full.
        painter.setPen(onAccent ? LibraryLook::primary(palette) : LibraryLook::current().secondaryCopy(palette));
        const auto name = game ? displayName(game->system) : std::string_view("\u2013");
        // The length is passed along because a string view need not end in a null character.
        painter.drawText(square, Qt::AlignCenter,
                         QFontMetrics(font).elidedText(QString::fromUtf8(name.data(), static_cast<int>(name.size())),
                                                       Qt::ElideRight, static_cast<int>(square.width())));
    }
    painter.restore();
}

void GameIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(0, 0, size_, size_), game_, image_, isCoverArt_, palette());
}

}  // namespace vantle::app
