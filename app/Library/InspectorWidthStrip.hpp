#pragma once

#include <QWidget>

namespace vantle::app {

class LibraryWindowModel;

// The inspector's width as the keyboard and assistive technology reach it: a strip 8 points wide
// laid over the divider between the content and the inspector (shifted 4 points to the left, so it
// straddles it), one stop of the Tab chain just before the inspector. It lets the pointer through
// to the divider, which keeps the drag. With the focus, Left or Up widens the inspector by 20 and
// Right or Down narrows it by 20, within 280 to 480, and a focus ring shows the strip. For
// assistive technology it is one adjustable element, "Game details width", whose value is the
// drawn width in whole points ("300 points"). Main thread.
class InspectorWidthStrip final : public QWidget {
    Q_OBJECT

public:
    static constexpr int stripWidth = 8;

    InspectorWidthStrip(LibraryWindowModel& model, QWidget* parent);

    LibraryWindowModel& model() const { return model_; }
    // The value text: the drawn width, truncated to whole points, and " points".
    QString valueText() const;
    // Lays the strip over the leading edge of `inspectorColumn` (a widget of the same window);
    // hidden while the column is.
    void follow(QWidget* inspectorColumn);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void widthChanged();

    LibraryWindowModel& model_;
    QString shownValue_;
};

}  // namespace vantle::app
