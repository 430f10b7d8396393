#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "VantleNativeStream/FramePresenter.hpp"
#include "VantleNativeStream/PlayerChromeLayout.hpp"

namespace vantle {

// The picture of the game window, bottom to top: black, the newest decoded picture (hidden while
// paused), the poster or frozen still, the LCD lines, the pause dimming. The presenter converts each
// frame on its own thread to the size drawn here, so a paint is a plain copy of pixels. It is also the
// widget that holds the keyboard while the game plays.
class VideoSurfaceWidget final : public QWidget {
    Q_OBJECT
public:
    VideoSurfaceWidget(std::shared_ptr<FramePresenter> presenter, QWidget* parent);

    // The presenter's nudge lands here (on the main thread): take the new picture and paint it.
    void pictureReady();

    void setGameAspect(std::optional<double> aspect);
    void setStreamPixelSize(PlayerChromeLayout::Size size);
    void setIntegerScale(bool on);
    void setPaused(bool paused);
    void setLCDShader(bool on);
    void setPoster(std::optional<QImage> poster);
    bool hasPoster() const { return poster_.has_value(); }
    std::optional<QImage> poster() const { return poster_; }
    void clearPicture();

    // Where the live picture is drawn in the widget (logical pixels).
    PlayerChromeLayout::Rect pictureRect() const;
    std::int64_t picturesPainted() const { return painted_; }

    std::function<void(QKeyEvent*, bool down)> onKey;  // every key event of the picture
    std::function<bool()> keepsTab;                    // Tab is a game key (instead of moving focus)
    std::function<void()> onPainted;                   // after a paint that drew a new picture
    std::function<void()> onMouseActivity;             // the pointer moved over the picture
    std::function<void()> onFocusLost;                 // the picture lost the keyboard

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    bool event(QEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    void updateTarget();

    std::shared_ptr<FramePresenter> presenter_;
    std::optional<DisplayPicture> picture_;
    QImage pictureImage_;
    bool freshPicture_ = false;
    std::optional<QImage> poster_;
    std::optional<double> gameAspect_;
    PlayerChromeLayout::Size streamPixels_;
    PlayerChromeLayout::Size sourceSize_;
    bool integerScale_ = false;
    bool paused_ = false;
    bool lcd_ = false;
    std::int64_t painted_ = 0;
    QRect lastArea_;
};

}  // namespace vantle
