/*
 * Places shelves by setting their geometry directly instead of through a layout of its own, then
 * fixes its own size to the result. setShelves stores the list and the width before calling
 * place(), which reads both.
 */
#include "Library/HomeShelfStack.hpp"

#include <QLayout>

#include <algorithm>

#include "Library/HomeShelf.hpp"

namespace vantle::app {

HomeShelfStack::HomeShelfStack(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(0, 0);
}

void HomeShelfStack::setShelves(std::vector<HomeShelf*> shelves, int width) {
    // The old list is walked before it is replaced; a shelf found in both lists is kept as it is.
    for (HomeShelf* old : shelves_) {
        if (std::find(shelves.begin(), shelves.end(), old) != shelves.end()) continue;
        old->hide();
        old->deleteLater();
    }
    shelves_ = std::move(shelves);
    width_ = std::max(0, width);
    place();
}

void HomeShelfStack::place() {
    int y = 0;
    bool first = true;
    for (HomeShelf* shelf : shelves_) {
        if (shelf->isHidden() && !shelf->games().empty()) shelf->show();
        if (shelf->games().empty()) continue;
        // Shelves 100 and 200 high sit at y 0 and 132, 332 in total; an empty one between them
        // adds neither height nor gap.
        if (!first) y += gap;
        first = false;
        // The shelf's own rows (title, covers) are laid out now as well.
        if (QLayout* rows = shelf->layout()) {
            rows->invalidate();
            rows->activate();
        }
        const int height = shelf->sizeHint().height();
        shelf->setGeometry(0, y, width_, height);
        // The first activation readies the size hint; this one fits the rows to the geometry just
        // set.
        if (QLayout* rows = shelf->layout()) rows->activate();
        y += height;
    }
    setFixedSize(width_, y);
}

}  // namespace vantle::app
