#pragma once

#include <optional>
#include <string>

#include <QImage>
#include <QWidget>

#include "VantleLibrary/ClaimGate.hpp"
#include "VantleModels/Records.hpp"

namespace vantle::app {

// A small square picture of a game with rounded corners: its box art (fitted), else its last
// captured frame (filling the square), else its system's name; "–" with no game. The picture comes
// from the shared artwork cache; a load whose key changed meanwhile never replaces the newer
// picture. `paint` serves views that draw many icons themselves (the game table).
class GameIcon : public QWidget {
    Q_OBJECT

public:
    GameIcon(std::optional<Game> game, double size, std::string artSerial, std::string artBootID,
             QWidget* parent = nullptr);

    void setGame(std::optional<Game> game, std::string artSerial, std::string artBootID);
    const QImage& image() const { return image_; }
    bool isCoverArt() const { return isCoverArt_; }

    // The file shown: the box art when it exists, else the last frame when it exists.
    static std::optional<std::string> artPath(const std::optional<Game>& game);
    // The load key: id (0 when absent), art path, last-frame path, serial, boot id, joined by "-".
    static std::string taskKey(const std::optional<Game>& game, const std::string& serial, const std::string& bootID);
    // `onAccent`: drawn on a selected row's accent fill, tile and words in the row's words' colour.
    static void paint(QPainter& painter, const QRectF& square, const std::optional<Game>& game, const QImage& image,
                      bool isCoverArt, const QPalette& palette, bool onAccent = false);

    QSize sizeHint() const override;

signals:
    void imageChanged();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void load();

    std::optional<Game> game_;
    double size_;
    std::string artSerial_;
    std::string artBootID_;
    std::string key_;
    bool started_ = false;
    ClaimGate gate_;
    QImage image_;
    bool isCoverArt_ = false;
};

}  // namespace vantle::app
