#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QImage>
#include <QWidget>

#include "Library/BoxArtTileMetrics.hpp"
#include "VantleLibrary/ClaimGate.hpp"
#include "VantleModels/Records.hpp"

class QVariantAnimation;

namespace vantle::app {

// What a box-art tile shows.
struct BoxArtTileInput {
    Game game;
    BoxArtTileMetrics::Size size = BoxArtTileMetrics::Size::m;
    bool nowPlaying = false;       // the green dot
    bool showDeviceBadge = false;  // the connection badge always (else only under the pointer)
    bool deviceOffline = false;    // dims the tile, crosses the badge
    std::function<void()> onPlay;  // the play button; none offers no play
    std::string artSerial;         // the artwork scope of the game's handheld
    std::string artBootID;
    std::optional<double> artHeight;      // hero size only
    std::optional<double> artworkAspect;  // hero size only
};

// One game as a box-art tile of a fixed size: its cover (fitted over a blurred copy of itself) when
// the artwork file can be read, else a placeholder in the system's colours with the system glyph and
// the title; a green dot while it runs, a connection badge, a lift under the pointer and, when the
// host gives a play action, a round play button under the pointer.
//
// The tile runs on the UI thread and reads the artwork only through the shared artwork cache: a
// cover already decoded for its width bucket shows in the first frame; otherwise it asks the cache
// (which decodes on its own workers) and shows the answer only while the request is still the
// newest, so a result for an earlier key never replaces a newer cover. The widget is the tile's frame
// plus a margin of `shadowMargin` on every side for the shadow and the lift.
class BoxArtTile : public QWidget {
    Q_OBJECT

public:
    static constexpr int shadowMargin = 16;

    explicit BoxArtTile(QWidget* parent = nullptr);

    void setInput(BoxArtTileInput input);
    const BoxArtTileInput& input() const { return input_; }
    BoxArtTileMetrics::FrameSize frameSize() const;

    // The decoded cover in use (null until one arrives, or for a placeholder).
    const QImage& cover() const { return cover_; }
    bool hovering() const { return hovering_; }
    // The rectangle of the play button in widget coordinates (empty while it is not shown).
    QRectF playButtonRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Paints a tile into `frame` (the tile's own rectangle, shadow drawn around it) with `lift` from
    // 0 (resting) to 1 (lifted); for hosts that paint many covers in one view. `repaint` is updated
    // when the cover's blurred backdrop, made on a worker, becomes ready.
    static void paintTile(QPainter& painter, const QRectF& frame, const BoxArtTileInput& input, const QImage& cover,
                          bool hovering, double lift, const QPalette& palette, QWidget* repaint = nullptr);
    // The placeholder alone.
    static void paintPlaceholder(QPainter& painter, const QRectF& frame, const Game& game,
                                 BoxArtTileMetrics::Size size);

signals:
    // A click on the tile outside its play button.
    void clicked();
    // The cover changed (a load answered).
    void coverChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void restartLoad();
    QRectF tileRect() const;
    void setHovering(bool hovering);

    BoxArtTileInput input_;
    QImage cover_;
    std::string loadKey_;
    bool loadStarted_ = false;
    ClaimGate gate_;
    bool hovering_ = false;
    bool pressedPlay_ = false;
    double lift_ = 0;
    QVariantAnimation* liftAnimation_ = nullptr;
};

}  // namespace vantle::app
