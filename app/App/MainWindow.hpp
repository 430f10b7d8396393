#pragma once

#include <QMainWindow>

class QLabel;

namespace vantle::app {

// The library window. Until a handheld is connected and synced it shows the empty library.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 800;
    static constexpr int minimumContentWidth = 640;
    static constexpr int minimumContentHeight = 560;

    explicit MainWindow(QWidget* parent = nullptr);

    QString emptyStateTitle() const;

private:
    QLabel* emptyTitle_ = nullptr;
};

}  // namespace vantle::app
