#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QProxyStyle>

#include "Design/AppIconCatalog.hpp"
#include "Design/AppearancePreferences.hpp"
#include "Design/Theme.hpp"

namespace vantle::app {

// The design tokens in Qt's terms.
// Whether every digit of `font` is as wide as its 0 (figures that line up in a column).
bool digitsOfOneWidth(const QFont& font);
QFont themeFont(const Theme::TypeStyle& style, const QFont& base = QFont());
QColor themeColour(const Theme::RGBA& colour);
QImage toQImage(const Image& image);
// Every representation of a decoded icon as one QIcon (each size once).
QIcon toQIcon(const IconImageRef& image);

// Decodes rasters with QImageReader; previews are scaled while they are decoded.
class QtRasterDecoder final : public RasterDecoder {
public:
    std::optional<Image> decode(const std::filesystem::path& file) const override;
    std::optional<Image> decodePreview(const std::filesystem::path& file, int maxPixels) const override;
};

// The property that marks a button as a segment of a segmented picker (makeSegmentedPicker()).
inline constexpr const char* segmentProperty = "vantleSegment";

// Fusion, with the boxes of check boxes and radio buttons outlined so that they stand out from the
// window at 3:1 in light and in dark.
class ControlStyle final : public QProxyStyle {
    Q_OBJECT
public:
    ControlStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    // The menu bar's menu that the keyboard is on (Alt alone, F10 before a menu opens) is drawn
    // highlighted as an open one is: Fusion highlights a menu bar's item only while its menu is open.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    // A toolbar's overflow button shows our chevrons, drawn in the widget's text colour: Fusion's
    // own is a picture file, and the first picture read from a file loads every image-format
    // plugin (and the libraries behind them) on the thread that reads it, which for a toolbar is
    // the main thread while the first window is being built.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
    // The symbol (see symbolIcon()) a toolbar's overflow button shows for `icon`, or an empty name.
    static QString overflowSymbol(StandardPixmap icon, Qt::LayoutDirection direction);
};

// Applies the appearance to the running application: the Fusion style with the light or the dark
// palette (for `system`, the one of the desktop's scheme); the icon with setWindowIcon (Wayland
// compositors read the icon from the desktop entry and ignore it at run time).
class QtAppearanceApplier final : public AppearanceApplying {
public:
    QtAppearanceApplier();
    // Without the desktop's scheme (a forced appearance, or tests) the desktop counts as light.
    void setAppearance(std::optional<AppAppearanceMode> forced, bool systemIsDark = false) override;
    void setApplicationIcon(const IconImageRef& image) override;

    static QPalette lightPalette();
    static QPalette darkPalette();

private:
    QIcon startIcon_;
};

}  // namespace vantle::app
