#pragma once

#include <QMainWindow>

class QLabel;
class QVBoxLayout;

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

// The library window. Until a handheld is connected and synced it shows the empty library.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 800;
    static constexpr int minimumContentWidth = 640;
    static constexpr int minimumContentHeight = 560;

    // The window reads the coordinator's notices and setup issues; without one it shows only the
    // library.
    explicit MainWindow(SessionCoordinator* coordinator = nullptr, QWidget* parent = nullptr);

    QString emptyStateTitle() const;

private:
    // Rebuilds the notice rows: each setup issue with its action and Retry, the interrupted-session
    // notice and the error line, each dismissible where the user may clear it.
    void showNotices();

    SessionCoordinator* coordinator_ = nullptr;
    QWidget* notices_ = nullptr;
    QVBoxLayout* noticesLayout_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
};

}  // namespace vantle::app
