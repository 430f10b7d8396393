/*
 * Computes a wrapping row layout as plain arithmetic and applies it to Qt layout items. Height
 * queries and the final placement run the same arrange() on the same child sizes, so both break
 * lines at the same children for a given width. Nothing is cached: each query measures the
 * children again.
 */
#include "Library/WrapHStack.hpp"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace vantle::app {

WrapHStack::Arrangement WrapHStack::arrange(const std::vector<Size>& children, double available, double spacing,
                                            double lineSpacing) {
    Arrangement result;
    double x = 0, lineHeight = 0, y = 0, widest = 0;
    for (const auto& child : children) {
        double gap = x > 0 ? spacing : 0;
        // With 100 available and spacing 10, widths 40 and 50 fill the line exactly (40 + 10 + 50)
        // and a third of 30 wraps. Testing x > 0 keeps an overwide first child from leaving an
        // empty line above it.
        if (x > 0 && x + spacing + child.width > available) {
            y += lineHeight + lineSpacing;
            x = 0;
            lineHeight = 0;
            gap = 0;
        }
        result.origins.push_back({x + gap, y});
        x += gap + child.width;
        lineHeight = std::max(lineHeight, child.height);
        widest = std::max(widest, x);
    }
    result.size = {std::min(available, widest), children.empty() ? 0 : y + lineHeight};
    return result;
}

WrapHStack::WrapHStack(double spacing, double lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

WrapHStack::~WrapHStack() {
    // The layout owns its items, and QLayout's destructor does not delete them.
    for (auto* item : items_) delete item;
}

void WrapHStack::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* WrapHStack::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// Ownership of the item passes to the caller, as the destructor no longer sees it.
QLayoutItem* WrapHStack::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

std::vector<WrapHStack::Size> WrapHStack::childSizes() const {
    std::vector<Size> sizes;
    for (auto* item : items_) {
        if (item->isEmpty()) {
            // An empty item, such as a hidden widget, still gets an entry, so that sizes and
            // origins keep the same indexes as items_.
            sizes.push_back({0, 0});
            continue;
        }
        const QSize hint = item->sizeHint();
        sizes.push_back({static_cast<double>(hint.width()), static_cast<double>(hint.height())});
    }
    return sizes;
}

int WrapHStack::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(arrange(childSizes(), width, spacing_, lineSpacing_).size.height));
}

QSize WrapHStack::sizeHint() const {
    // At this width nothing wraps, so the ideal size is that of one single line.
    const auto size = arrange(childSizes(), std::numeric_limits<double>::max(), spacing_, lineSpacing_).size;
    return QSize(static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height)));
}

QSize WrapHStack::minimumSize() const {
    // As narrow as the widest child; as tall as that narrowest arrangement.
    int widest = 0;
    for (const auto& size : childSizes()) widest = std::max(widest, static_cast<int>(std::ceil(size.width)));
    return QSize(widest, heightForWidth(widest));
}

void WrapHStack::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto sizes = childSizes();
    const auto arrangement = arrange(sizes, rect.width(), spacing_, lineSpacing_);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const auto& origin = arrangement.origins[i];
        const int x = static_cast<int>(std::lround(origin.x));
        // An item wider than the whole line gets the line (it shortens its text to fit) rather
        // than reaching past the stack's edge, where it would be cut.
        const int width = std::min(static_cast<int>(std::ceil(sizes[i].width)), std::max(0, rect.width() - x));
        // Origins are relative to the stack, hence the added corner. A child 120 wide in a
        // rectangle 100 wide is given 100.
        items_[i]->setGeometry(QRect(rect.left() + x, rect.top() + static_cast<int>(std::lround(origin.y)), width,
                                     static_cast<int>(std::ceil(sizes[i].height))));
    }
}

}  // namespace vantle::app
