#pragma once

// Where a window draws its texts: the window painted once more into a device whose paint engine
// draws nothing and keeps, for every run of text, its words, its box on the window, its font, the
// widget that painted it and whether it was drawn faded. Labels, buttons, table cells, list rows
// and the texts a view paints itself (captions, the game window's overlay) all end up here, as
// every text a widget draws goes through its painter.

#include <QApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

namespace vantle::apptest {

struct PaintedText {
    QString text;
    QRectF box;  // in the window's logical pixels, cut by the clip it was drawn in
    QRectF whole;  // the same before any clip: wider or taller than `box` where the text is cut
    QFont font;
    QPointer<QWidget> painter;  // the widget whose paint event drew it
    bool faded = false;         // drawn at an opacity below 1: a part shown as unavailable
};

namespace detail {

class TextRecordingEngine final : public QPaintEngine {
public:
    TextRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath&) override {}
    void drawTextItem(const QPointF& at, const QTextItem& item) override {
        if (item.text().trimmed().isEmpty() || !state) return;
        QRectF box(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        box = state->transform().mapRect(box);
        const QRectF whole = box;
        if (QPainter* p = painter(); p && p->hasClipping()) {
            // The painter's clip is in its logical coordinates; the redirection to this device
            // moves them as it moves the text.
            const QPointF shift = state->transform().map(QPointF()) - p->transform().map(QPointF());
            box = box.intersected(p->transform().mapRect(p->clipBoundingRect()).translated(shift));
        }
        if (!systemClip().isEmpty()) box = box.intersected(QRectF(systemClip().boundingRect()));
        if (box.isEmpty()) return;
        const double opacity = painter() ? painter()->opacity() : 1.0;
        if (opacity <= 0) return;
        texts.push_back({item.text(), box, whole, item.font(), current, opacity < 0.999});
    }
    Type type() const override { return QPaintEngine::User; }

    std::vector<PaintedText> texts;
    QPointer<QWidget> current;
};

// Tells the engine which widget paints now: each widget's paint event comes before its painting.
class PaintTracker final : public QObject {
public:
    explicit PaintTracker(TextRecordingEngine& engine) : engine_(engine) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) engine_.current = static_cast<QWidget*>(watched);
        return false;
    }

private:
    TextRecordingEngine& engine_;
};

class TextRecordingDevice final : public QPaintDevice {
public:
    explicit TextRecordingDevice(const QWidget* like) : like_(like) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    TextRecordingEngine& engine() { return engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth: return like_->width();
        case PdmHeight: return like_->height();
        case PdmWidthMM: return like_->widthMM();
        case PdmHeightMM: return like_->heightMM();
        case PdmDpiX: return like_->logicalDpiX();
        case PdmDpiY: return like_->logicalDpiY();
        case PdmPhysicalDpiX: return like_->physicalDpiX();
        case PdmPhysicalDpiY: return like_->physicalDpiY();
        case PdmDepth: return 32;
        case PdmNumColors: return 0;
        default: return QPaintDevice::metric(metric);  // a device pixel ratio of 1
        }
    }

private:
    const QWidget* like_;
    mutable TextRecordingEngine engine_;
};

}  // namespace detail

// Every text `window` draws as it stands now, in the order it is drawn.
inline std::vector<PaintedText> paintedTexts(QWidget* window) {
    detail::TextRecordingDevice device(window);
    detail::PaintTracker tracker(device.engine());
    qApp->installEventFilter(&tracker);
    window->render(&device, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    qApp->removeEventFilter(&tracker);
    return std::move(device.engine().texts);
}

}  // namespace vantle::apptest
