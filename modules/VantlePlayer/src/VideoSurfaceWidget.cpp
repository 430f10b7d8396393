#include "VideoSurfaceWidget.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "PlayerStyle.hpp"

namespace vantle {

using namespace PlayerChromeLayout;

VideoSurfaceWidget::VideoSurfaceWidget(std::shared_ptr<FramePresenter> presenter, QWidget* parent)
    : QWidget(parent), presenter_(std::move(presenter)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
}

void VideoSurfaceWidget::pictureReady() {
    auto picture = presenter_->takePicture();
    if (!picture) return;
    sourceSize_ = {double(picture->sourceWidth), double(picture->sourceHeight)};
    // A zero-copy view of the converted pixels; the picture keeps them alive while it is shown.
    pictureImage_ = QImage(picture->pixels.get(), picture->width, picture->height, picture->stride, QImage::Format_RGB32);
    picture_ = std::move(picture);
    freshPicture_ = true;
    // The first live picture replaces the poster or the still (never while frozen: nothing comes then).
    const bool posterGoes = poster_ && !presenter_->frozen();
    if (posterGoes) poster_.reset();
    updateTarget();
    const Rect frame = pictureRect();
    const QRect area = QRectF(frame.x, frame.y, frame.width, frame.height).toAlignedRect();
    // Only the picture's area is repainted (and sent to the screen) for a new frame of the same place,
    // at once: this call is already the event that brought the picture, and waiting for one more
    // round of the event loop would only make the picture older.
    if (posterGoes || area != lastArea_) update();
    else repaint(area);
    lastArea_ = area;
}

void VideoSurfaceWidget::mouseMoveEvent(QMouseEvent*) {
    if (onMouseActivity) onMouseActivity();
}

void VideoSurfaceWidget::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    if (onFocusLost) onFocusLost();
}

void VideoSurfaceWidget::clearPicture() {
    picture_.reset();
    pictureImage_ = QImage();
    update();
}

void VideoSurfaceWidget::setGameAspect(std::optional<double> aspect) {
    gameAspect_ = validAspect(aspect);
    updateTarget();
    update();
}

void VideoSurfaceWidget::setStreamPixelSize(Size size) {
    streamPixels_ = size;
    updateTarget();
    update();
}

void VideoSurfaceWidget::setIntegerScale(bool on) {
    integerScale_ = on;
    updateTarget();
    update();
}

void VideoSurfaceWidget::setPaused(bool paused) {
    paused_ = paused;
    update();
}

void VideoSurfaceWidget::setLCDShader(bool on) {
    lcd_ = on;
    update();
}

void VideoSurfaceWidget::setPoster(std::optional<QImage> poster) {
    poster_ = std::move(poster);
    update();
}

Rect VideoSurfaceWidget::pictureRect() const {
    const Rect bounds{0, 0, double(width()), double(height())};
    // The stream's pixels for integer scaling: the noted size, else the picture's own (cut to the game).
    Size stream = streamPixels_;
    if (!stream.positive() && sourceSize_.positive()) stream = gameCrop(sourceSize_, gameAspect_).size();
    Rect frame = pictureFrame(bounds, stream, gameAspect_, integerScale_);
    // Without a game aspect the whole picture fits inside, keeping the stream's own shape.
    if (!gameAspect_ && !(integerScale_ && integerPixelFrame(stream, bounds)) && sourceSize_.positive()) {
        frame = aspectFitFrame(sourceSize_.width / sourceSize_.height, bounds);
    }
    return frame;
}

void VideoSurfaceWidget::updateTarget() {
    const Rect frame = pictureRect();
    const qreal ratio = devicePixelRatioF();
    FrameScaler::Target target;
    target.width = qMax(1, qRound(frame.width * ratio));
    target.height = qMax(1, qRound(frame.height * ratio));
    target.cropAspect = gameAspect_;
    target.sharp = integerScale_;
    if (presenter_->target() != target) presenter_->setTarget(target);
}

void VideoSurfaceWidget::resizeEvent(QResizeEvent*) { updateTarget(); }

void VideoSurfaceWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Rect frame = pictureRect();
    const QRectF target(frame.x, frame.y, frame.width, frame.height);
    // Black around the picture; under an opaque picture drawn at its size the fill would be painted over.
    const bool pictureCovers = !paused_ && !pictureImage_.isNull() &&
                               qAbs(pictureImage_.width() - target.width() * devicePixelRatioF()) < 1 &&
                               qAbs(pictureImage_.height() - target.height() * devicePixelRatioF()) < 1 &&
                               target.toAlignedRect() == target.toRect();
    if (pictureCovers) {
        QRegion around(rect());
        around -= target.toRect();
        for (const QRect& r : around) p.fillRect(r, Qt::black);
    } else {
        p.fillRect(rect(), Qt::black);
    }
    if (!paused_ && !pictureImage_.isNull()) {
        // Converted at the drawn size: a straight copy. Right after a resize the picture is scaled
        // once until the next frame arrives at the new size.
        if (qAbs(pictureImage_.width() - target.width() * devicePixelRatioF()) < 1 &&
            qAbs(pictureImage_.height() - target.height() * devicePixelRatioF()) < 1) {
            QImage view = pictureImage_;
            view.setDevicePixelRatio(devicePixelRatioF());
            // Opaque pixels in the backing store's own format, unscaled: a plain copy, no blending.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(target.topLeft(), view);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            p.drawImage(target, pictureImage_);
        }
    }
    if (poster_ && !poster_->isNull()) {
        // The still fills the picture's place, scaled proportionally and centred.
        const Rect bounds{0, 0, double(width()), double(height())};
        const Rect fit = aspectFitFrame(double(poster_->width()) / poster_->height(), bounds);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(fit.x, fit.y, fit.width, fit.height), *poster_);
    }
    if (lcd_) {
        // Horizontal lines 1 pixel high every 3 pixels, from the bottom edge up.
        const QColor line = PlayerStyle::black(0.28);
        for (int y = 0; y < height(); y += 3) p.fillRect(0, height() - 1 - y, width(), 1, line);
    }
    if (paused_) p.fillRect(rect(), PlayerStyle::black(0.42));
    if (freshPicture_) {
        freshPicture_ = false;
        ++painted_;
        if (onPainted) onPainted();
    }
}

bool VideoSurfaceWidget::event(QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && keepsTab && keepsTab()) {
            keyPressEvent(k);
            return true;
        }
    }
    return QWidget::event(e);
}

void VideoSurfaceWidget::keyPressEvent(QKeyEvent* e) {
    if (onKey) onKey(e, true);
    else QWidget::keyPressEvent(e);
}

void VideoSurfaceWidget::keyReleaseEvent(QKeyEvent* e) {
    if (onKey) onKey(e, false);
    else QWidget::keyReleaseEvent(e);
}

}  // namespace vantle
