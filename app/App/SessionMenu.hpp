#pragma once

#include <QActionGroup>
#include <QMenu>
#include <QPointer>
#include <functional>
#include <set>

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
    // `selection` gives the ids of the games selected in the library (none until the library view
    // shares its selection).
    SessionMenu(SessionCoordinator* coordinator, std::function<std::set<int64_t>()> selection,
                QWidget* parent = nullptr);

    SessionMenuFacts facts() const;

public slots:
    void rebuild();

private:
    void run(const SessionMenuItem& item);

    QPointer<SessionCoordinator> coordinator_;
    std::function<std::set<int64_t>()> selection_;
    QPointer<QActionGroup> profiles_;
};

}  // namespace vantle::app
