#pragma once

#include <string>

#include <QImage>
#include <QObject>
#include <QPalette>

#include "VantleLibrary/ClaimGate.hpp"
#include "VantleModels/Records.hpp"

class QPainter;

namespace vantle::app {

// The soft picture behind the Home hero: the game's last frame (else its box art) from the artwork
// cache at width 640, blurred (radius 28) and desaturated (0.85) on a worker thread into a cached
// image, drawn over the window colour at 30 % (dark) or 18 % (light) with a fade towards the
// trailing edge. Nothing but the window colour under reduced transparency or increased contrast, or
// without a picture. Main thread; results of an earlier identity are dropped.
class HeroBackdrop : public QObject {
    Q_OBJECT

public:
    explicit HeroBackdrop(QObject* parent = nullptr);

    // Starts a load when the identity (path, scope, accessibility settings) changed.
    void show(const Game& game, const std::string& serial, const std::string& bootID);
    void paint(QPainter& painter, const QRectF& rect, const QPalette& palette) const;
    const QImage& image() const { return blurred_; }

    // The file shown: the last frame, else the box art, when it exists.
    static std::string path(const Game& game);

signals:
    void changed();

private:
    std::string identity_;
    bool started_ = false;
    ClaimGate gate_;
    QImage blurred_;
};

}  // namespace vantle::app
