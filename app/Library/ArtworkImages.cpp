/*
 * Connects the shared artwork cache to widgets that paint QImages. cached() only looks up what is
 * already decoded, while request() has the cache answer later and moves that answer to the UI
 * thread. Both convert through toQImage, which borrows the cache's pixels instead of copying them.
 */
#include "Library/ArtworkImages.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <system_error>
#include <filesystem>

namespace vantle::app::ArtworkImages {
namespace {

void releasePicture(void* holder) { delete static_cast<ArtworkCache::Picture*>(holder); }

}  // namespace

QImage toQImage(const ArtworkCache::Picture& picture) {
    if (!picture || picture->isEmpty()) return {};
    // The image does not own its pixels, so a heap copy of the handle goes with it. Qt passes that
    // copy to releasePicture once the last QImage sharing the buffer is gone; without it the
    // pixels could be freed under a painted image.
    auto* holder = new ArtworkCache::Picture(picture);
    return QImage(picture->rgba().data(), picture->width(), picture->height(), picture->width() * 4,
                  QImage::Format_RGBA8888, &releasePicture, holder);
}

QImage cached(const std::string& path, double width, const std::string& serial, const std::string& bootID) {
    if (path.empty()) return {};
    return toQImage(ArtworkCache::shared().lookup(path, width, serial, bootID));
}

void request(QObject* receiver, const std::string& path, double width, const std::string& serial,
             const std::string& bootID, std::function<void(const QImage&)> done) {
    QPointer<QObject> guard(receiver);
    auto deliver = [guard, done = std::move(done)](ArtworkCache::Picture picture) {
        // Always queued on the application object, which outlives every receiver: the receiver is
        // checked on the UI thread, where it can no longer go away under us.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, picture = std::move(picture)] {
                if (guard) done(toQImage(picture));
            },
            Qt::QueuedConnection);
    };
    ArtworkCache::shared().request(path, width, serial, bootID, std::move(deliver));
}

bool fileExists(const std::string& path) {
    if (path.empty()) return false;
    // With an error code the check does not throw: an unreadable path simply counts as no file.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace vantle::app::ArtworkImages
