/*
 * Prepares and paints the blurred picture behind the hero. show() compares an identity string,
 * claims gate_ and then takes a cached blur or starts a chain: artwork request, blur on a pool
 * thread, queued call back to the main thread. The claim is checked after the request and again
 * after the blur, so a slow answer for an earlier game cannot replace a newer one. paint() uses
 * whatever blurred_ holds at that moment.
 */
#include "Library/HeroBackdrop.hpp"

#include "Library/ArtworkImages.hpp"
#include "Library/FittedCoverImage.hpp"
#include "Library/LibraryLook.hpp"
#include "Library/UiWorkGate.hpp"

#include <QCache>
#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>

namespace vantle::app {
namespace {

// Blurred pictures by the identity of their source picture: moving between games already seen
// neither decodes nor blurs again. Main thread only.
QCache<QString, QImage>& blurredCache() {
    // Each entry is inserted at the default cost of 1, so the cache holds at most 24 pictures and
    // drops the least recently used.
    static QCache<QString, QImage> cache(24);
    return cache;
}

// The factor is 1/7, so a radius of 4 on the copy matches 28 on the source: 640 x 360 shrinks to
// 91 x 51. The lower limit of 8 keeps tiny sources usable, for example 40 pixels wide gives 8
// instead of 5.
QImage blurForBackdrop(const QImage& source) {
    // A radius of 28 points loses everything finer than a few dozen pixels: blur a small copy.
    const double factor = 4.0 / 28.0;
    const QImage small = source.scaled(std::max(8, static_cast<int>(source.width() * factor)),
                                       std::max(8, static_cast<int>(source.height() * factor)), Qt::IgnoreAspectRatio,
                                       Qt::SmoothTransformation);
    return FittedCoverImage::blurred(small, 4, 0.85, 0);
}

}  // namespace

HeroBackdrop::HeroBackdrop(QObject* parent) : QObject(parent) { UiWorkGate::install(); }

// A recorded path whose file is gone falls through to the next choice; an empty string means no
// picture.
std::string HeroBackdrop::path(const Game& game) {
    if (game.lastFramePath && ArtworkImages::fileExists(*game.lastFramePath)) return *game.lastFramePath;
    if (game.artworkPath && ArtworkImages::fileExists(*game.artworkPath)) return *game.artworkPath;
    return {};
}

void HeroBackdrop::show(const Game& game, const std::string& serial, const std::string& bootID) {
    const LibraryLook look = LibraryLook::current();
    const std::string file = path(game);
    const std::string identity = file + "-" + serial + "-" + bootID + "-" + (look.reduceTransparency ? "true" : "false") +
                                 "-" + (look.increasedContrast ? "increased" : "standard");
    if (started_ && identity == identity_) return;
    started_ = true;
    identity_ = identity;
    // Claimed before the early returns, so a load still running for the previous game is outdated
    // even if this game has no picture.
    const auto token = gate_.claim();
    blurred_ = QImage();
    emit changed();
    if (!look.drawsDecorativeArtwork() || file.empty()) return;
    const QString cacheKey = QString::fromStdString(identity);
    if (QImage* hit = blurredCache().object(cacheKey)) {
        blurred_ = *hit;
        emit changed();
        return;
    }
    QPointer<HeroBackdrop> self(this);
    ArtworkImages::request(this, file, 640, serial, bootID, [self, token, cacheKey](const QImage& picture) {
        if (!self || !self->gate_.isCurrent(token) || picture.isNull()) return;
        // The blur runs on a worker; its answer comes back the same guarded way.
        QThreadPool::globalInstance()->start([self, token, cacheKey, picture] {
            UiWorkGate::run([&] {
                QImage result = blurForBackdrop(picture);
                // Posted to the application object, which does not depend on this backdrop still
                // existing. The cache and blurred_ are touched only there, on the main thread.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, token, cacheKey, result] {
                        if (!self || !self->gate_.isCurrent(token)) return;
                        blurredCache().insert(cacheKey, new QImage(result));
                        self->blurred_ = result;
                        emit self->changed();
                    },
                    Qt::QueuedConnection);
            });
        });
    });
}

void HeroBackdrop::paint(QPainter& painter, const QRectF& rect, const QPalette& palette) const {
    const QColor window = palette.color(QPalette::Window);
    painter.fillRect(rect, window);
    if (blurred_.isNull() || !LibraryLook::current().drawsDecorativeArtwork()) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The filling picture can be larger than the card, so the excess is cut off.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setOpacity(LibraryLook::isDark(palette) ? 0.3 : 0.18);
    painter.drawImage(FittedCoverImage::filling(blurred_.size(), rect), blurred_);
    // Back to full opacity, or the fade would be thinned as well: 0.8 at 0.18 would come to about
    // 0.14.
    painter.setOpacity(1);
    QLinearGradient fade(rect.topLeft(), rect.topRight());
    fade.setColorAt(0, LibraryLook::withAlpha(window, 0.05));
    fade.setColorAt(1, LibraryLook::withAlpha(window, 0.8));
    painter.fillRect(rect, fade);
    painter.restore();
}

}  // namespace vantle::app
