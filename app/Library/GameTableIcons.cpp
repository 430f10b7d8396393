#include "Library/GameTableIcons.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include "Library/ArtworkImages.hpp"
#include "Library/GameIcon.hpp"

namespace vantle::app {
namespace {

// A table of thousands of games is scrolled through a few dozen rows at a time; beyond this many
// the icons are forgotten and loaded again when their rows come back (the cache still holds them).
constexpr std::size_t mostIconsHeld = 2048;

}  // namespace

GameTableIcons::GameTableIcons(Scope scope, double size, QObject* parent)
    : QObject(parent), scope_(std::move(scope)), size_(size) {}

const GameTableIcons::Icon& GameTableIcons::icon(const Game& game) {
    const std::pair<std::string, std::string> scope = scope_ ? scope_(game) : std::pair<std::string, std::string>{};
    const std::string& serial = scope.first;
    const std::string& bootID = scope.second;
    std::string key = GameIcon::taskKey(game, serial, bootID);
    if (auto it = icons_.find(key); it != icons_.end()) return it->second;
    if (icons_.size() >= mostIconsHeld) icons_.clear();
    const Icon& fresh = icons_[key];
    QPointer<GameTableIcons> guard(this);
    QThreadPool::globalInstance()->start([guard, key, game, serial, bootID] {
        const auto path = GameIcon::artPath(game);
        const bool isCoverArt = path && game.artworkPath && *path == *game.artworkPath;
        // The guard is looked at only on the main thread, by a call queued on the application.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, key, path, isCoverArt, serial, bootID] {
                if (guard) guard->found(key, path, isCoverArt, serial, bootID);
            },
            Qt::QueuedConnection);
    });
    return fresh;
}

void GameTableIcons::found(const std::string& key, std::optional<std::string> path, bool isCoverArt,
                           const std::string& serial, const std::string& bootID) {
    auto it = icons_.find(key);
    if (it == icons_.end()) return;  // forgotten meanwhile
    if (!path) {
        it->second.ready = true;
        emit changed();
        return;
    }
    it->second.isCoverArt = isCoverArt;
    QPointer<GameTableIcons> guard(this);
    ArtworkImages::request(this, *path, size_, serial, bootID, [guard, key](const QImage& image) {
        if (!guard) return;
        auto found = guard->icons_.find(key);
        if (found == guard->icons_.end()) return;
        found->second.image = image;
        found->second.ready = true;
        emit guard->changed();
    });
}

}  // namespace vantle::app
