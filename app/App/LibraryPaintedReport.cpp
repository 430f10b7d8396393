#include "App/LibraryPaintedReport.hpp"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle::app {

LibraryPaintedReport::LibraryPaintedReport(QWidget* window, SessionCoordinator* coordinator)
    : QObject(window), window_(window), coordinator_(coordinator) {
    window_->installEventFilter(this);
    connect(coordinator_, &SessionCoordinator::catalogLoadStateChanged, this, &LibraryPaintedReport::catalogueChanged);
    catalogueChanged();
}

void LibraryPaintedReport::catalogueChanged() {
    if (read_ || coordinator_->catalogLoadState() == SessionCoordinator::CatalogLoadState::loading) return;
    read_ = true;
    logLine("[start] ", readLine);
    // The pages take the catalogue on the event loop's next turn (they were told before this); the
    // window is then painted anew, and that paint is the one that shows the library.
    QTimer::singleShot(0, this, [this] {
        armed_ = true;
        window_->update();
    });
}

bool LibraryPaintedReport::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::Paint || !armed_ || said_) return false;
    const QWindow* shown = window_->windowHandle();
    if (!window_->isVisible() || !shown || !shown->isExposed()) return false;
    said_ = true;
    window_->removeEventFilter(this);
    // After this paint has gone to the screen: the line is written on the next turn.
    QTimer::singleShot(0, this, [] { logLine("[start] ", completeLine); });
    return false;
}

}  // namespace vantle::app
