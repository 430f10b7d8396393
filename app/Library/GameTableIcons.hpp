#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <QImage>
#include <QObject>

#include "VantleModels/Records.hpp"

namespace vantle::app {

// The small pictures of a game table's title cells (GameIcon's picture: the box art, else the last
// captured frame), loaded for the rows that are painted. Which file to show is found on a worker
// (it looks at the disk); the picture is decoded by the shared artwork cache on its workers. Until
// both have answered the cell draws GameIcon's placeholder. Main thread.
class GameTableIcons final : public QObject {
    Q_OBJECT

public:
    struct Icon {
        QImage image;             // null until loaded, or when the game has no picture
        bool isCoverArt = false;  // fitted (box art) rather than filling (a frame)
        bool ready = false;       // the load has answered
    };
    // The serial and boot id a game's artwork is decoded under.
    using Scope = std::function<std::pair<std::string, std::string>(const Game&)>;

    GameTableIcons(Scope scope, double size, QObject* parent = nullptr);

    // The icon known for the game; the first call for a game (and its files and scope) starts its
    // load and returns a not-ready icon. Never touches the disk.
    const Icon& icon(const Game& game);
    // Icons loaded or being loaded.
    std::size_t count() const { return icons_.size(); }

signals:
    // An icon became ready.
    void changed();

private:
    void found(const std::string& key, std::optional<std::string> path, bool isCoverArt,
               const std::string& serial, const std::string& bootID);

    Scope scope_;
    double size_;
    std::map<std::string, Icon> icons_;
};

}  // namespace vantle::app
