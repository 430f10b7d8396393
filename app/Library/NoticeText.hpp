#pragma once

#include <QLabel>
#include <QStringList>

class QTextLayout;

namespace vantle::app {

// A notice's text, wrapped to its width, that keeps each path on one line: the line breaking rules
// would allow a break after a "/" ("/" at the end of one line, "usr/share/" on the next). The text
// stays as written (what a screen reader reads and what Copy takes); only the layout made to draw
// it joins a path's parts. Right-click offers Copy. Main thread.
class NoticeText final : public QLabel {
public:
    NoticeText(const QString& text, QWidget* parent);

    // The lines the text is drawn in at `width` (of the text's box), as written.
    QStringList lines(int width) const;

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out at `width` into `layout`; answers the height of its lines.
    int lay(QTextLayout& layout, int width) const;
};

}  // namespace vantle::app
