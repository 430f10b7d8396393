#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QTimer>

#include "Design/LivePalette.hpp"

namespace vantle::app {

// The small symbols of the device sheets, drawn by us in one colour at `size` logical pixels:
// "1.circle.fill", "2.circle.fill", "checkmark.circle.fill", "exclamationmark.triangle", "link",
// "qrcode.viewfinder", "chevron.left", "externaldrive", "folder", "list.bullet.rectangle",
// "antenna.radiowaves.left.and.right". An unknown name gives an empty (transparent) picture.
QPixmap sheetSymbol(const QString& name, const QColor& colour, int size, qreal devicePixelRatio = 1.0);

// A label showing one of those symbols; hidden from accessibility (the text beside it speaks).
QLabel* sheetSymbolLabel(const QString& name, const QColor& colour, int size);
// The same in a colour worked out from the label's palette, drawn again whenever that palette
// changes (a live switch between light and dark while the sheet is open).
QLabel* sheetSymbolLabel(const QString& name, PaletteRule colour, int size);
// The window text of a palette (a rule for the symbols drawn in it).
QColor sheetTextRule(const QPalette& palette);

// The sheets' secondary text colour: the window text at 62 % opacity.
QColor sheetSecondaryColour(const QWidget* widget);
// The same over an inherited palette (a rule for followPalette).
QColor sheetSecondaryRule(const QPalette& inherited);

// A plain-text label of the sheets at `pixelSize`, in the secondary colour of `parent` when
// `secondaryStyle`; it wraps its words unless `wordWrap` is false.
QLabel* sheetTextLabel(const QString& text, int pixelSize, bool secondaryStyle, QWidget* parent,
                       bool wordWrap = true);

// A small turning spinner: twelve dots, the lit one moving while the spinner is shown.
class Spinner final : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int size_;
    int step_ = 0;
    QTimer timer_;
};

}  // namespace vantle::app
