#pragma once

#include <QActionGroup>
#include <QMenu>
#include <QPointer>

#include "App/SessionMenuModel.hpp"

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

// The "Session" menu of the main window's menu bar: a thin view of SessionMenuModel, rebuilt
// whenever a coordinator value it reads changes. Every item calls one coordinator operation.
class SessionMenu final : public QMenu {
    Q_OBJECT
public:
    // "Play" acts on the coordinator's selection, the games the library shows selected.
    explicit SessionMenu(SessionCoordinator* coordinator, QWidget* parent = nullptr);

    SessionMenuFacts facts() const;

public slots:
    void rebuild();

private:
    void run(const SessionMenuItem& item);

    QPointer<SessionCoordinator> coordinator_;
    QPointer<QActionGroup> profiles_;
};

}  // namespace vantle::app
