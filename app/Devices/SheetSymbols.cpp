/*
 * Draws the sheets' symbols as vectors and provides the labels and the spinner built on them.
 * sheetSymbol prepares a transparent pixmap and a scaled painter, and drawSymbol picks the strokes
 * by name. A label made with a fixed colour is drawn once, while one made with a PaletteRule works
 * its colour out again on a palette change. The spinner runs its own timer only between its show
 * and hide events.
 */
#include "Devices/SheetSymbols.hpp"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>

#include "Design/LivePalette.hpp"

namespace vantle::app {

namespace {

// Every symbol is drawn in a 20 × 20 box, scaled to the size asked for.
void drawSymbol(QPainter& p, const QString& name, const QColor& colour) {
    // This pen is the default for the outlined symbols; the filled ones replace it. Its width is
    // in box units, so at size 40 the 1.8 stroke becomes 3.6 logical pixels.
    QPen pen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (name == "1.circle.fill" || name == "2.circle.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(1, 1, 18, 18));
        QFont font = p.font();
        font.setPixelSize(12);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        // The digit is the first character of the name, so "2.circle.fill" shows a 2. Its 12 pixel
        // font is scaled with the box.
        p.drawText(QRectF(1, 1, 18, 18), Qt::AlignCenter, name.left(1));
    } else if (name == "checkmark.circle.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(1, 1, 18, 18));
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(5.5, 10.5), QPointF(8.8, 13.6), QPointF(14.5, 6.8)}));
    } else if (name == "exclamationmark.triangle") {
        QPainterPath triangle;
        triangle.moveTo(10, 2);
        triangle.lineTo(18.5, 17.5);
        triangle.lineTo(1.5, 17.5);
        triangle.closeSubpath();
        p.drawPath(triangle);
        p.drawLine(QPointF(10, 7.5), QPointF(10, 12));
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(10, 15), 1.1, 1.1);
    } else if (name == "link") {
        // Both links are laid out flat around the box centre, overlapping by one unit from -0.5 to
        // 0.5, and the rotation turns the pair so that it rises to the right.
        p.save();
        p.translate(10, 10);
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-8.5, -3, 9, 6), 3, 3);
        p.drawRoundedRect(QRectF(-0.5, -3, 9, 6), 3, 3);
        p.restore();
    } else if (name == "qrcode.viewfinder") {
        for (const auto& corner : {QPointF(2, 2), QPointF(18, 2), QPointF(2, 18), QPointF(18, 18)}) {
            // Each arm points from its corner towards the middle: at x = 2 it runs to 6, at x = 18
            // back to 14.
            const qreal dx = corner.x() < 10 ? 4 : -4, dy = corner.y() < 10 ? 4 : -4;
            p.drawPolyline(QPolygonF({QPointF(corner.x(), corner.y() + dy), corner, QPointF(corner.x() + dx, corner.y())}));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRect(QRectF(6, 6, 3, 3));
        p.drawRect(QRectF(11, 6, 3, 3));
        p.drawRect(QRectF(6, 11, 3, 3));
        p.drawRect(QRectF(11.5, 11.5, 2, 2));
    } else if (name == "chevron.left") {
        p.drawPolyline(QPolygonF({QPointF(12.5, 4), QPointF(6.5, 10), QPointF(12.5, 16)}));
    } else if (name == "externaldrive") {
        p.drawRoundedRect(QRectF(2, 6, 16, 9), 2, 2);
        p.drawLine(QPointF(2, 11), QPointF(18, 11));
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(14.5, 13), 0.9, 0.9);
    } else if (name == "folder") {
        QPainterPath path;
        path.moveTo(2, 16);
        path.lineTo(2, 4.5);
        path.lineTo(7.5, 4.5);
        path.lineTo(9.5, 6.5);
        path.lineTo(18, 6.5);
        path.lineTo(18, 16);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(2, 8.5), QPointF(18, 8.5));
    } else if (name == "list.bullet.rectangle") {
        p.drawRoundedRect(QRectF(1.5, 3, 17, 14), 2, 2);
        for (qreal y : {7.0, 10.0, 13.0}) {
            // A single point is visible because the round-capped pen turns it into a dot of the
            // pen's width.
            p.drawPoint(QPointF(5.5, y));
            p.drawLine(QPointF(8, y), QPointF(15, y));
        }
    } else if (name == "antenna.radiowaves.left.and.right") {
        p.drawLine(QPointF(10, 10), QPointF(10, 18));
        p.setBrush(colour);
        p.drawEllipse(QPointF(10, 9), 1.5, 1.5);
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // 120 to 240 degrees is therefore the left wave and -60 to 60 the right one; the outer
        // pair is centred on the same two directions.
        p.drawArc(QRectF(5, 4, 10, 10), 120 * 16, 120 * 16);
        p.drawArc(QRectF(5, 4, 10, 10), -60 * 16, 120 * 16);
        p.drawArc(QRectF(1.5, 0.5, 17, 17), 125 * 16, 110 * 16);
        p.drawArc(QRectF(1.5, 0.5, 17, 17), -55 * 16, 110 * 16);
    }
}

}  // namespace

QPixmap sheetSymbol(const QString& name, const QColor& colour, int size, qreal devicePixelRatio) {
    // The pixmap holds size times ratio device pixels but reports the ratio, so the painter below
    // works in logical pixels. Size 16 at ratio 2 gives 32 × 32 pixels that still take up 16 × 16
    // in a layout.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined contents, so it must be cleared before painting; this is also
    // what an unknown name leaves behind.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 20.0, size / 20.0);
    drawSymbol(painter, name, colour);
    return pixmap;
}

namespace {

// Keeps the rule rather than a colour, and asks it again with the label's current palette on each
// palette change.
class FollowingSymbolLabel final : public QLabel {
public:
    FollowingSymbolLabel(const QString& name, PaletteRule colour, int size)
        : name_(name), colour_(std::move(colour)), size_(size) {
        setFixedSize(size, size);
        setAccessibleName(QString());
        setProperty("symbol", name);
        draw();
    }

protected:
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) draw();
    }

private:
    void draw() {
        const QColor colour = colour_(palette());
        // A palette change that leaves this colour alone costs no new pixmap. drawn_ starts as an
        // invalid colour, so the first draw in the constructor gets past this check for a valid
        // one.
        if (colour == drawn_) return;
        drawn_ = colour;
        // Drawn at twice the logical size whatever the screen's ratio, so the picture does not
        // depend on which screen the label is on.
        setPixmap(sheetSymbol(name_, colour, size_, 2.0));
    }

    QString name_;
    PaletteRule colour_;
    int size_;
    QColor drawn_;
};

}  // namespace

QLabel* sheetSymbolLabel(const QString& name, PaletteRule colour, int size) {
    return new FollowingSymbolLabel(name, std::move(colour), size);
}

QColor sheetTextRule(const QPalette& palette) { return palette.color(QPalette::WindowText); }

QLabel* sheetSymbolLabel(const QString& name, const QColor& colour, int size) {
    auto* label = new QLabel;
    label->setPixmap(sheetSymbol(name, colour, size, 2.0));
    label->setFixedSize(size, size);
    label->setAccessibleName(QString());
    label->setProperty("symbol", name);
    return label;
}

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make one turn in just under a second (960 ms).
        step_ = (step_ + 1) % 12;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const QColor base = palette().color(QPalette::WindowText);
    // The 1.5 pixel inset leaves room for the stroke's width and round caps inside the widget.
    const qreal radius = size_ / 2.0 - 1.5;
    for (int i = 0; i < 12; ++i) {
        QColor c = base;
        // The spoke at step_ is opaque, the three behind it have 60 % opacity and the rest 20 %.
        // With step_ = 5, spoke 5 gets 1.0, spokes 4, 3 and 2 get 0.2 + 0.8 * 0.5 = 0.6, and spoke
        // 6 gets 0.2. Adding 12 before the modulo keeps the differences from going negative.
        c.setAlphaF(0.2 + 0.8 * (((i - step_ + 12) % 12) == 0 ? 1.0 : (((step_ - i + 12) % 12) < 4 ? 0.5 : 0.0)));
        p.setPen(QPen(c, std::max(1.2, size_ / 10.0), Qt::SolidLine, Qt::RoundCap));
        // Thirty degrees a spoke; y grows downwards, so rising indices, and with them the lit
        // spoke, go round clockwise.
        const qreal angle = i * M_PI / 6;
        p.drawLine(QPointF(std::cos(angle) * radius * 0.5, std::sin(angle) * radius * 0.5),
                   QPointF(std::cos(angle) * radius, std::sin(angle) * radius));
    }
}

void Spinner::showEvent(QShowEvent* event) {
    timer_.start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
    // A hidden spinner causes no wake-ups. step_ is kept, so it goes on from the same spoke when
    // shown again.
    timer_.stop();
    QWidget::hideEvent(event);
}

QColor sheetSecondaryColour(const QWidget* widget) { return sheetSecondaryRule(widget->palette()); }

QColor sheetSecondaryRule(const QPalette& inherited) { return secondaryTextColour(inherited); }

QLabel* sheetTextLabel(const QString& text, int pixelSize, bool secondaryStyle, QWidget* parent, bool wordWrap) {
    auto* label = new QLabel(text, parent);
    // Without this, Qt guesses the format and would render a text that looks like markup; here
    // "<b>" appears as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wordWrap);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    if (secondaryStyle) followPalette(label, QPalette::WindowText, sheetSecondaryRule);
    return label;
}

}  // namespace vantle::app
