#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>

class QMenu;
class QWidget;

// The look of the game window's overlay: always dark, translucent surfaces painted as a dark fill
// with a thin light outline, the accent colour, and the type sizes of the cards and the strip.
namespace vantle::PlayerStyle {

// The accent behind white text (the pause sheet's selected row, "Resume here"): white reads on it
// at 5.2:1 and its 92 % white hints at 4.6:1, and the fill stands out from the dark card at 3.2:1.
inline QColor accent() { return QColor(10, 104, 222); }
inline QColor primary() { return QColor(255, 255, 255, 235); }
inline QColor secondary() { return QColor(235, 235, 245, 153); }
inline QColor tertiary() { return QColor(235, 235, 245, 76); }
inline QColor quaternary() { return QColor(235, 235, 245, 46); }
inline QColor white(double opacity) { return QColor(255, 255, 255, qRound(opacity * 255)); }
inline QColor black(double opacity) { return QColor(0, 0, 0, qRound(opacity * 255)); }

enum class Text { title2, title3, headline, body, callout, subheadline, caption };
QFont font(Text style, QFont::Weight weight = QFont::Normal);
QFont systemFont(double pixelSize, QFont::Weight weight);

// A rounded card surface: dark translucent fill and a 1-pixel white outline at 0.18, on the edge or,
// with `insideEdge`, inset by half its width.
void paintMaterial(QPainter& p, const QRectF& rect, double radius, bool insideEdge, double darkness = 0.78);
// A pop-over of the game window: a window of its own, its material over the whole of it with
// corners rounded by 10 pixels. Called before each show, near `anchor`: where the desktop
// composites windows the pop-over is translucent and its corners show what is below; elsewhere an X
// server shows a translucent window's clear pixels black, so the pop-over is cut to its rounded
// shape by a window mask and painted opaque.
void fitPopoverToDesktop(QWidget* popover, const QWidget* anchor);
// The material of a pop-over fitted by fitPopoverToDesktop(), opaque where it was cut to its shape.
void paintPopoverMaterial(QPainter& p, const QWidget* popover);
// A menu of the game window, dark like the window whatever the application's appearance; deleted
// when it closes.
QMenu* darkMenu(const QString& title, QWidget* parent);
// A soft drop shadow under a rounded rectangle.
void paintShadow(QPainter& p, const QRectF& rect, double radius, double blur, double offsetY, double opacity);

}  // namespace vantle::PlayerStyle
