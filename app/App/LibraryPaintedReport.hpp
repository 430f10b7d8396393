#pragma once

#include <QObject>

class QWidget;

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

// The two lines the start writes to the log as it completes: "the library is read" when the
// catalogue has left `loading` (read, or found unreadable), and "the library window is complete"
// once the window, shown and exposed, has painted after its pages took that catalogue: the library
// is then on screen. Goes with the window.
class LibraryPaintedReport final : public QObject {
public:
    static constexpr const char* readLine = "the library is read";
    static constexpr const char* completeLine = "the library window is complete";

    LibraryPaintedReport(QWidget* window, SessionCoordinator* coordinator);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void catalogueChanged();

    QWidget* window_;
    SessionCoordinator* coordinator_;
    bool read_ = false;
    bool armed_ = false;  // the pages have taken the catalogue: the next paint shows it
    bool said_ = false;
};

}  // namespace vantle::app
