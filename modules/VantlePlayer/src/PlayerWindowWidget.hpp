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
    std::function<void()> onClosing;                     // the window is about to close
    std::function<void(QMouseEvent*)> onDoubleClick;     // a double-click no child took
    std::function<void(QContextMenuEvent*)> onContextMenu;  // a menu request no child took
    bool closingByCaller = false;

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
};

}  // namespace vantle
