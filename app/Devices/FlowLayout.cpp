/*
 * Wraps items into lines or, with a minimum item width, into equal columns. A single routine,
 * arrange(), does both jobs: heightForWidth() runs it without applying to measure, setGeometry()
 * runs it to place, so the promised height and the real placement cannot drift apart. The layout
 * owns its items until takeAt() hands one out.
 */
#include "Devices/FlowLayout.hpp"

#include <QWidget>
#include <algorithm>

namespace vantle::app {

FlowLayout::FlowLayout(QWidget* parent, int spacing, int lineSpacing, int minimumItemWidth)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing), minimumItemWidth_(minimumItemWidth) {
    setContentsMargins(0, 0, 0, 0);
}

// Relies on takeAt() returning null once the list is empty.
FlowLayout::~FlowLayout() {
    while (auto* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

// The widest and the tallest minimum among the items, not their sum, because a line may hold a
// single item.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const auto* item : items_) size = size.expandedTo(item->minimumSize());
    if (minimumItemWidth_ > 0) size.setWidth(std::max(size.width(), minimumItemWidth_));
    const auto m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const auto m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int y = area.y();
    if (minimumItemWidth_ > 0) {
        // Equal columns of at least the minimum width, as many as fit.
        const int columns = std::max(1, (area.width() + spacing_) / (minimumItemWidth_ + spacing_));
        // With width 500, spacing 6 and minimum 160, 506 / 166 gives 3 columns, each (500 - 12) /
        // 3 = 162 wide.
        const int columnWidth = std::max(1, (area.width() - spacing_ * (columns - 1)) / columns);
        int column = 0;
        int lineHeight = 0;
        for (auto* item : items_) {
            const int h = item->sizeHint().height();
            if (column == columns) {
                y += lineHeight + lineSpacing_;
                column = 0;
                lineHeight = 0;
            }
            if (apply) item->setGeometry(QRect(area.x() + column * (columnWidth + spacing_), y, columnWidth, h));
            lineHeight = std::max(lineHeight, h);
            ++column;
        }
        return y + lineHeight - rect.y() + m.bottom();
    }
    int x = area.x();
    int lineHeight = 0;
    for (auto* item : items_) {
        const QSize hint = item->sizeHint();
        // The first item of a line stays there even if it is too wide, which avoids an empty line.
        // QRect::right() is one less than x + width, hence the + 1.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + lineSpacing_;
            lineHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + spacing_;
        lineHeight = std::max(lineHeight, hint.height());
    }
    // The last line's height is added here, without line spacing after it. The top margin is
    // already in y.
    return y + lineHeight - rect.y() + m.bottom();
}

}  // namespace vantle::app
