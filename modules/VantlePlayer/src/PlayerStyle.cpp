#include "PlayerStyle.hpp"

#include <QBitmap>
#include <QMenu>
#include <QPainterPath>
#include <QWidget>

#include "DesktopCompositing.hpp"

namespace vantle::PlayerStyle {

QFont systemFont(double pixelSize, QFont::Weight weight) {
    QFont f;
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(weight);
    return f;
}

QFont font(Text style, QFont::Weight weight) {
    switch (style) {
    case Text::title2:
        return systemFont(17, weight);
    case Text::title3:
        return systemFont(15, weight);
    case Text::headline:
        return systemFont(13, weight == QFont::Normal ? QFont::DemiBold : weight);
    case Text::body:
        return systemFont(13, weight);
    case Text::callout:
        return systemFont(12, weight);
    case Text::subheadline:
        return systemFont(11, weight);
    case Text::caption:
        return systemFont(10, weight);
    }
    return systemFont(13, weight);
}

QMenu* darkMenu(const QString& title, QWidget* parent) {
    auto* menu = new QMenu(title, parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(
        "QMenu { background: #2b2b2f; color: white; border: 1px solid rgba(255,255,255,46); border-radius: 6px; padding: 4px; }"
        "QMenu::item { padding: 4px 20px; border-radius: 4px; }"
        "QMenu::item:selected { background: #0a84ff; }"
        "QMenu::item:disabled { color: rgba(235,235,245,90); }");
    return menu;
}

namespace {
QColor materialFill(double darkness) { return QColor(28, 28, 32, qRound(darkness * 255)); }
constexpr double popoverDarkness = 0.94;
constexpr double popoverRadius = 10;
}  // namespace

void paintMaterial(QPainter& p, const QRectF& rect, double radius, bool insideEdge, double darkness) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(materialFill(darkness));
    p.drawRoundedRect(rect, radius, radius);
    QPen outline(white(0.18), 1);
    p.setPen(outline);
    p.setBrush(Qt::NoBrush);
    const QRectF edge = insideEdge ? rect.adjusted(0.5, 0.5, -0.5, -0.5) : rect;
    p.drawRoundedRect(edge, radius, radius);
    p.restore();
}

void fitPopoverToDesktop(QWidget* popover, const QWidget* anchor) {
    const bool composited = desktopComposites(anchor);
    // The window's visual is chosen when its X window is made: a pop-over shown before keeps its own.
    if (!popover->testAttribute(Qt::WA_WState_Created)) popover->setAttribute(Qt::WA_TranslucentBackground, composited);
    if (composited && popover->testAttribute(Qt::WA_TranslucentBackground)) {
        popover->clearMask();
        return;
    }
    // The pixels whose middle lies inside the rounded rectangle, as an unsmoothed fill takes them.
    QBitmap shape(popover->size());
    shape.fill(Qt::color0);
    QPainter shapePainter(&shape);
    shapePainter.setPen(Qt::NoPen);
    shapePainter.setBrush(Qt::color1);
    shapePainter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(popover->size())), popoverRadius, popoverRadius);
    shapePainter.end();
    popover->setMask(QRegion(shape));
}

void paintPopoverMaterial(QPainter& p, const QWidget* popover) {
    // Cut to its shape, the pop-over covers every pixel left with the material's own colour.
    if (!popover->mask().isEmpty()) p.fillRect(popover->rect(), materialFill(1));
    // The fill reaches the window's edge and the outline lies on its outermost pixels: no pixel of the
    // edge is left half clear.
    paintMaterial(p, QRectF(popover->rect()), popoverRadius, true, popoverDarkness);
}

void paintShadow(QPainter& p, const QRectF& rect, double radius, double blur, double offsetY, double opacity) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const int steps = 6;
    for (int i = steps; i >= 1; --i) {
        const double grow = blur * i / steps;
        p.setBrush(black(opacity / steps * 0.9));
        p.drawRoundedRect(rect.translated(0, offsetY).adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    p.restore();
}

}  // namespace vantle::PlayerStyle
