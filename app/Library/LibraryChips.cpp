/*
 * Paints three small labels: a chip, a status capsule and a hero fact. Each one measures itself in
 * sizeHint() and lays out the same widths again in paintEvent(), so a changed size or gap has to
 * be changed in both. Both methods take their font from one helper, which keeps the measured text
 * and the drawn text alike.
 */
#include "Library/LibraryChips.hpp"

#include "Design/QtDesign.hpp"
#include "Design/Theme.hpp"
#include "Library/LibraryLook.hpp"
#include "Library/LibrarySymbols.hpp"
#include "Library/LibraryTexts.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vantle::app {
namespace {

// Keeps the family and other traits of the base font. The size is in pixels, like the fixed
// distances in the painting code.
QFont sized(const QFont& base, int pixels, QFont::Weight weight) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

}  // namespace

MetaChip::MetaChip(QString text, std::optional<QColor> tint, std::optional<QColor> dot, QString icon, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), tint_(tint), dot_(dot), icon_(std::move(icon)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Reads the member, because the parameter was moved from in the initializer list.
    setAccessibleName(text_);
}

QFont MetaChip::chipFont() const { return sized(font(), 11, QFont::Medium); }

QSize MetaChip::sizeHint() const {
    const QFontMetricsF metrics(chipFont());
    // 8 of padding on each side, then 6 + 5 for the dot and its gap and 11 + 5 for the symbol and
    // its gap. A text 40 wide with both gives 16 + 40 + 11 + 16 = 83. Rounding up below keeps the
    // last letter from being cut.
    double width = 16 + metrics.horizontalAdvance(text_);
    if (dot_) width += 6 + 5;
    if (!icon_.isEmpty()) width += 11 + 5;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height() + 6)));
}

void MetaChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, tint_ ? LibraryLook::withAlpha(*tint_, 0.15) : LibraryLook::withAlpha(LibraryLook::primary(pal), 0.06));
    const QColor ink = tint_ ? LibraryLook::primary(pal) : LibraryLook::secondary(pal);
    // x starts after the left padding and moves past each element drawn, by the same amounts
    // sizeHint() adds. Dot and symbol are centred by taking off half their height, 3 and 5.5.
    double x = 8;
    const double mid = height() / 2.0;
    if (dot_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*dot_);
        painter.drawEllipse(QRectF(x, mid - 3, 6, 6));
        x += 6 + 5;
    }
    if (!icon_.isEmpty()) {
        paintLibrarySymbol(painter, QRectF(x, mid - 5.5, 11, 11), icon_, ink);
        x += 11 + 5;
    }
    painter.setPen(ink);
    painter.setFont(chipFont());
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

StatusPill::StatusPill(GameStatus status, bool nowPlaying, QWidget* parent) : QWidget(parent) {
    // The label function decides both the words and the dot, so the pill holds no rule about
    // statuses itself.
    const auto label = statusPillLabel(status, nowPlaying);
    text_ = QString::fromStdString(label.text);
    dot_ = label.dot;
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

QFont StatusPill::pillFont() const { return sized(font(), 11, QFont::Medium); }

QSize StatusPill::sizeHint() const {
    const QFontMetricsF metrics(pillFont());
    // The 11 is the dot's 6 plus a gap of 5: a text 30 wide with a dot gives 16 + 30 + 11 = 57.
    double width = 16 + metrics.horizontalAdvance(text_) + (dot_ ? 11 : 0);
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height() + 6)));
}

void StatusPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const QColor primary = LibraryLook::primary(pal);
    // The border is 1 wide and centred on its path, so the path is inset by half a pixel;
    // otherwise the outer half would be cut off at the widget's edge.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the height as the radius turns both ends into half circles.
    const double radius = bounds.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    painter.fillPath(capsule, LibraryLook::withAlpha(primary, 0.06));
    // The look is read at each paint, so a changed contrast setting shows at the next repaint.
    painter.setPen(QPen(LibraryLook::withAlpha(primary, LibraryLook::current().hairlineOpacity()), 1));
    painter.drawPath(capsule);
    double x = 8;
    if (dot_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColour(Theme::statusColour(Theme::Status::connected, LibraryLook::isDark(pal))));
        painter.drawEllipse(QRectF(x, height() / 2.0 - 3, 6, 6));
        x += 11;
    }
    painter.setPen(primary);
    painter.setFont(pillFont());
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

HeroFact::HeroFact(QString symbol, QString text, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), text_(std::move(text)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

// Derived from the widget's current font on each call, so measuring and painting both follow a
// font change.
QFont HeroFact::factFont() const {
    QFont font = themeFont(Theme::TypeStyles::digits, this->font());
    return font;
}

QSize HeroFact::sizeHint() const {
    const QFontMetricsF metrics(factFont());
    // 12 for the symbol and 5 for the gap make the 17 at which paintEvent() starts the text; there
    // is no side padding. The height takes the taller of symbol and text: a text 15 high gives 15
    // + 6 = 21.
    return QSize(static_cast<int>(std::ceil(12 + 5 + metrics.horizontalAdvance(text_))),
                 static_cast<int>(std::ceil(std::max(12.0, metrics.height()) + 6)));
}

void HeroFact::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = LibraryLook::current().secondaryCopy(palette());
    paintLibrarySymbol(painter, QRectF(0, height() / 2.0 - 6, 12, 12), symbol_, ink);
    painter.setPen(ink);
    painter.setFont(factFont());
    // A line narrower than the fact (a narrow page) shortens it with "…"; its name stays whole.
    const int room = std::max(0, width() - 17);
    // A fact 100 wide leaves 83 for the text; below a width of 17 the room stays 0 instead of
    // going negative.
    painter.drawText(QRectF(17, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(factFont()).elidedText(text_, Qt::ElideRight, room));
}

}  // namespace vantle::app
