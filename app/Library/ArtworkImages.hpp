#pragma once

#include <functional>
#include <string>

#include <QImage>
#include <QObject>

#include "VantleLibrary/ArtworkCache.hpp"

namespace vantle::app {

// The artwork caches seen from the widgets: decoded covers as QImages, and answers delivered on the
// UI thread to a receiver that may have gone meanwhile.
namespace ArtworkImages {

// The picture as a QImage that shares its pixels (no copy; the pixels live while either does).
QImage toQImage(const ArtworkCache::Picture& picture);

// The cover already decoded for this key and the file's current version, for a first frame; a null
// image otherwise. Never decodes.
QImage cached(const std::string& path, double width, const std::string& serial, const std::string& bootID);

// Asks the shared cache for the cover and calls `done` on the UI thread with it (a null image when
// the file gives none), unless `receiver` has been destroyed by then. The decode runs on the cache's
// workers; `done` never runs before this call returns.
void request(QObject* receiver, const std::string& path, double width, const std::string& serial,
             const std::string& bootID, std::function<void(const QImage&)> done);

// Whether a regular file exists at `path` (an empty path is none).
bool fileExists(const std::string& path);

}  // namespace ArtworkImages
}  // namespace vantle::app
