#include "Design/QtDesign.hpp"

#include "Design/Glyphs.hpp"
#include "Design/LivePalette.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QImageReader>
#include <QMenuBar>
#include <QPainter>
#include <QFontMetricsF>
#include <QStyleOption>
#include <QStyle>
#include <QWidget>

#include <cmath>
#include <cstring>

namespace vantle::app {

bool digitsOfOneWidth(const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (std::abs(metrics.horizontalAdvance(QLatin1Char(digit)) - zero) > 0.01) return false;
    }
    return true;
}

QFont themeFont(const Theme::TypeStyle& style, const QFont& base) {
    QFont font = base;
    font.setPixelSize(static_cast<int>(style.size));
    switch (style.weight) {
    case Theme::Weight::regular: font.setWeight(QFont::Normal); break;
    case Theme::Weight::medium: font.setWeight(QFont::Medium); break;
    case Theme::Weight::semibold: font.setWeight(QFont::DemiBold); break;
    }
    if (style.monospacedDigits && !digitsOfOneWidth(font)) {
        // Digits of one width keep a count from shifting as it changes. Most interface faces draw
        // them so already and keep their own letters; only a face with proportional digits gives
        // way to a monospaced one.
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
    }
    return font;
}

QColor themeColour(const Theme::RGBA& colour) { return QColor(colour.r, colour.g, colour.b, colour.a); }

QImage toQImage(const Image& image) {
    if (image.isEmpty()) return {};
    QImage out(reinterpret_cast<const uchar*>(image.rgba().data()), image.width(), image.height(), image.width() * 4,
               QImage::Format_RGBA8888);
    return out.copy();
}

QIcon toQIcon(const IconImageRef& image) {
    QIcon icon;
    if (!image) return icon;
    for (const auto& representation : image->representations) {
        QImage picture = toQImage(representation.image);
        if (picture.width() != representation.points) {
            picture = picture.scaled(representation.points, representation.points, Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation);
        }
        icon.addPixmap(QPixmap::fromImage(picture));
    }
    return icon;
}

namespace {

std::optional<Image> fromQImage(QImage image) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) return std::nullopt;
    image = image.convertToFormat(QImage::Format_RGBA8888);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(image.width()) * image.height() * 4);
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(bytes.data() + static_cast<std::size_t>(y) * image.width() * 4, image.constScanLine(y),
                    static_cast<std::size_t>(image.width()) * 4);
    }
    return Image(image.width(), image.height(), std::move(bytes));
}

}  // namespace

std::optional<Image> QtRasterDecoder::decode(const std::filesystem::path& file) const {
    QImageReader reader(QString::fromStdString(file.string()));
    return fromQImage(reader.read());
}

std::optional<Image> QtRasterDecoder::decodePreview(const std::filesystem::path& file, int maxPixels) const {
    QImageReader reader(QString::fromStdString(file.string()));
    QSize size = reader.size();
    if (size.isValid() && (size.width() > maxPixels || size.height() > maxPixels)) {
        reader.setScaledSize(size.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio));
    }
    return fromQImage(reader.read());
}

ControlStyle::ControlStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

QString ControlStyle::overflowSymbol(StandardPixmap icon, Qt::LayoutDirection direction) {
    if (icon == SP_ToolBarHorizontalExtensionButton)
        return direction == Qt::RightToLeft ? QStringLiteral("chevron.left.2") : QStringLiteral("chevron.right.2");
    if (icon == SP_ToolBarVerticalExtensionButton) return QStringLiteral("chevron.down.2");
    return {};
}

QIcon ControlStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const {
    const Qt::LayoutDirection direction = widget   ? widget->layoutDirection()
                                          : option ? option->direction
                                                   : QGuiApplication::layoutDirection();
    const QString symbol = overflowSymbol(icon, direction);
    if (symbol.isEmpty()) return QProxyStyle::standardIcon(icon, option, widget);
    const QPalette& palette = widget ? widget->palette() : option ? option->palette : QGuiApplication::palette();
    return symbolIcon(symbol, palette.color(QPalette::WindowText), 16);
}

void ControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
    // Fusion marks the keyboard's row with a pale wash over it, which on a selected row's accent
    // fill brings white text below 4.5:1: a selected row keeps its fill as it is.
    if (element == PE_FrameFocusRect && (option->state & State_Selected) && qobject_cast<const QAbstractItemView*>(widget))
        return;
    // The segment the keyboard is on: a 2-px ring inside its edge, in the accent on a plain segment
    // and in the accent's text colour on the chosen one (filled with the accent), so that it stands
    // out either way; Fusion's own is a faint line in the accent, lost on the chosen segment.
    if (element == PE_FrameFocusRect && widget && widget->property(segmentProperty).toBool()) {
        if (!(option->state & State_KeyboardFocusChange)) return;
        const bool chosen = option->state & State_On;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(option->palette.color(chosen ? QPalette::HighlightedText : QPalette::Highlight), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(widget->rect()).adjusted(3, 3, -3, -3), 2, 2);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element == PE_PanelButtonCommand || element == PE_FrameLineEdit) {
        // Fusion draws a button's and a field's edge in the window colour darkened, 2:1 against
        // the window in light and 2.7:1 in dark (1.1:1 for a dark field): the edge is drawn again
        // in the text colour at 55 %, 3.6:1 and more in both. A focused field keeps Fusion's
        // accent ring where it stands out (dark); in light, where Fusion's pale ring reads at
        // 2.4:1, the ring is the accent itself (4:1).
        const bool focusedField = element == PE_FrameLineEdit && (option->state & State_HasFocus);
        if (focusedField && isDarkPalette(option->palette)) return;
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (button && (button->features & QStyleOptionButton::Flat) && !(option->state & (State_Sunken | State_On))) return;
        QColor edge = option->palette.color(QPalette::WindowText);
        edge.setAlphaF(0.55);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(focusedField ? option->palette.color(QPalette::Highlight) : edge, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->restore();
        return;
    }
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) return;
    // Fusion outlines the box in the window colour darkened, which stands out from the window by
    // barely 1.1:1 in dark and 2:1 in light: the outline drawn again in the text colour at 55 %,
    // at least 3:1 against the window in both.
    QColor outline = option->palette.color(QPalette::WindowText);
    outline.setAlphaF(0.55);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(outline, 1));
    painter->setBrush(Qt::NoBrush);
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (element == PE_IndicatorRadioButton) painter->drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    else painter->drawRoundedRect(box, 2, 2);
    painter->restore();
}

void ControlStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    const auto* bar = qobject_cast<const QMenuBar*>(widget);
    if (element == CE_MenuBarItem && bar && bar->hasFocus() && (option->state & State_Selected)) {
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            QStyleOptionMenuItem keyboard(*item);
            keyboard.state |= State_Sunken;
            QProxyStyle::drawControl(element, &keyboard, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

QtAppearanceApplier::QtAppearanceApplier() { startIcon_ = QApplication::windowIcon(); }

QPalette QtAppearanceApplier::lightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(236, 236, 236));
    p.setColor(QPalette::WindowText, QColor(28, 28, 30));
    p.setColor(QPalette::Base, QColor(255, 255, 255));
    p.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
    p.setColor(QPalette::Text, QColor(28, 28, 30));
    p.setColor(QPalette::Button, QColor(250, 250, 250));
    p.setColor(QPalette::ButtonText, QColor(28, 28, 30));
    p.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 150));  // secondary text: 4.5:1 on the window
    p.setColor(QPalette::Highlight, QColor(10, 110, 230));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(10, 100, 210));
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 235));
    p.setColor(QPalette::ToolTipText, QColor(28, 28, 30));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0, 0, 0, 100));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0, 0, 0, 100));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0, 0, 0, 100));
    return p;
}

QPalette QtAppearanceApplier::darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(38, 38, 40));
    p.setColor(QPalette::WindowText, QColor(235, 235, 240));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::AlternateBase, QColor(44, 44, 46));
    p.setColor(QPalette::Text, QColor(235, 235, 240));
    p.setColor(QPalette::Button, QColor(58, 58, 60));
    p.setColor(QPalette::ButtonText, QColor(235, 235, 240));
    p.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 140));  // secondary text: 55 % white
    // The accent behind white text (a selected tab, a primary button) at 4.5:1; the link colour is
    // the lighter one for accent text on the dark window.
    p.setColor(QPalette::Highlight, QColor(10, 110, 230));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(100, 170, 255));
    p.setColor(QPalette::ToolTipBase, QColor(58, 58, 60));
    p.setColor(QPalette::ToolTipText, QColor(235, 235, 240));
    p.setColor(QPalette::Light, QColor(80, 80, 84));
    p.setColor(QPalette::Midlight, QColor(66, 66, 70));
    p.setColor(QPalette::Mid, QColor(48, 48, 50));
    p.setColor(QPalette::Dark, QColor(20, 20, 22));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(255, 255, 255, 90));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 90));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(255, 255, 255, 90));
    return p;
}

void QtAppearanceApplier::setAppearance(std::optional<AppAppearanceMode> forced, bool systemIsDark) {
    if (!QApplication::style()->inherits("vantle::app::ControlStyle")) QApplication::setStyle(new ControlStyle);
    // Following the desktop draws exactly as the forced appearance that matches it: the desktop
    // tells light from dark, the colours are always the design's own (a platform's start palette
    // has greys and an accent that miss the design's contrast).
    const bool dark = forced ? *forced == AppAppearanceMode::dark : systemIsDark;
    QApplication::setPalette(dark ? darkPalette() : lightPalette());
    // A widget drawn with a style sheet keeps the palette it was polished with: polished again,
    // it takes the new one, as the rest of its window does.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (!widget->styleSheet().isEmpty()) widget->setStyleSheet(widget->styleSheet());
    }
}

void QtAppearanceApplier::setApplicationIcon(const IconImageRef& image) {
    QApplication::setWindowIcon(image ? toQIcon(image) : startIcon_);
}

}  // namespace vantle::app
