#pragma once

#include <vector>

#include <QWidget>

namespace vantle::app {

class HomeShelf;

// The Home page's shelves, one under the other with a fixed gap, each at its own height. They are
// placed at once whenever the page hands them over (not on a later layout pass), so a shelf that
// was rebuilt, or grew or lost rows, never sits over another one, not even for one drawn frame.
// The stack is as tall as its shelves. Main thread.
class HomeShelfStack final : public QWidget {
public:
    static constexpr int gap = 32;

    explicit HomeShelfStack(QWidget* parent = nullptr);

    // Shows `shelves` (children of this stack, top to bottom) at `width`. A shelf held before and
    // not among them is hidden and deleted once control returns to the event loop (a click on it
    // may be what led here).
    void setShelves(std::vector<HomeShelf*> shelves, int width);
    const std::vector<HomeShelf*>& shelves() const { return shelves_; }

private:
    void place();

    std::vector<HomeShelf*> shelves_;
    int width_ = 0;
};

}  // namespace vantle::app
