#pragma once

#include <QWidget>
#include <functional>

namespace vantle {

// The top-level window of the game: it stacks the picture and the overlay, each covering the whole
// content area, and turns a close request into the caller's decision.
class PlayerWindowWidget final : public QWidget {
public:
    PlayerWindowWidget() = default;
    std::function<bool()> onCloseRequest;  // true lets the window close
    std::function<void()> onResized;
    bool closingByCaller = false;

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent*) override;
};

}  // namespace vantle
