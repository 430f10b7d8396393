#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "Design/AppIconCatalog.hpp"

class QLineEdit;

namespace vantle::app {

// The small views of the App Icon pane. All of them run on the main thread, draw what they are
// given and keep no state beyond what they show; the pane hands them new values in place.

// Draws a variant's artwork into the square `canvas`: its preview picture from the catalog scaled to
// fit the canvas, or, without one, the swatch of its colours at the art size; without a variant, a
// translucent placeholder square at the art size.
void paintIconArtwork(QPainter& painter, const QRectF& canvas, const AppIconCatalog& catalog,
                      const std::optional<AppIconVariant>& variant, bool showsLettering, const QPalette& palette);

// An artwork drawn once into a pixmap and redrawn only when the variant, the lettering or the
// canvas change (or the text colour the placeholder is drawn in).
class IconArtworkCache {
public:
    const QPixmap& pixmap(const AppIconCatalog& catalog, const std::optional<AppIconVariant>& variant,
                          bool showsLettering, int canvas, const QPalette& palette, qreal devicePixelRatio);

private:
    std::optional<AppIconVariant> variant_;
    bool showsLettering_ = false;
    int canvas_ = 0;
    qreal ratio_ = 0;
    QRgb ink_ = 0;
    QPixmap pixmap_;
};

// The choice button of one variant in its column: the artwork (canvas 64), the system and the
// variant's name, and the selection mark; the column's tint with the accent over it when selected,
// the accent border when selected, and the focus ring while it has the keyboard focus. Space and
// Enter choose it as a click does. Assistive technology reads one button labelled
// "<system>, <name>, Light appearance" (or Dark), selected when it is the stored choice.
class IconChoiceButton final : public QAbstractButton {
    Q_OBJECT
public:
    IconChoiceButton(const AppIconCatalog& catalog, std::string system, AppIconVariant variant, IconSide side,
                     QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void setShowsLettering(bool showsLettering);
    const AppIconVariant& variant() const { return variant_; }
    IconSide side() const { return side_; }
    QString accessibleLabel() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    const AppIconCatalog& catalog_;
    std::string system_;
    AppIconVariant variant_;
    IconSide side_;
    bool selected_ = false;
    bool showsLettering_ = true;
    IconArtworkCache artwork_;
};

// The label above a column or in a selected-icon card: the side's symbol and name, then "In use"
// when `current`, else "Saved" when `showsSavedState`. Read as one header: "Light, in use" or
// "Light, saved".
class IconColumnLabel final : public QWidget {
public:
    IconColumnLabel(IconSide side, bool showsSavedState, QWidget* parent = nullptr);
    void setCurrent(bool current);
    bool isCurrent() const { return current_; }
    QString shownText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IconSide side_;
    bool showsSavedState_;
    bool current_ = false;
};

// The card of the icon chosen for a side: the artwork (canvas 104), the column label with its saved
// state, the row's system ("Vantle" without one) and the variant's name ("Original" without one),
// on the column's tint with the accent border while the side is in use.
class SelectedIconCard final : public QWidget {
public:
    SelectedIconCard(const AppIconCatalog& catalog, IconSide side, QWidget* parent = nullptr);
    void show(const std::optional<AppIconVariant>& variant, const std::string& system, bool current,
              bool showsLettering);
    QString systemText() const { return system_; }
    QString nameText() const { return name_; }
    IconColumnLabel* label() const { return label_; }
    QSize sizeHint() const override { return {320, 124}; }
    QSize minimumSizeHint() const override { return {200, 124}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const AppIconCatalog& catalog_;
    IconSide side_;
    IconColumnLabel* label_;
    std::optional<AppIconVariant> variant_;
    QString system_;
    QString name_;
    bool current_ = false;
    bool showsLettering_ = true;
    IconArtworkCache artwork_;
};

// Ends the search field's editing when the person clicks outside it (anywhere else in its window
// or in another window); the click itself goes on to what was clicked. Watches the application's
// mouse presses while the field lives.
class ClickAwayMonitor final : public QObject {
public:
    explicit ClickAwayMonitor(QLineEdit* field);
    ~ClickAwayMonitor() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QLineEdit> field_;
};

}  // namespace vantle::app
