#pragma once

#include <QFrame>
#include <QPointer>
#include <functional>
#include <memory>

#include "App/TrayPanelModel.hpp"

class QVBoxLayout;

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

class DeviceLinkAccess;
class KeyedRows;

// The tray icon's panel: a 300-px-wide window, gone as a popup goes, showing the handheld that matters now (or a prompt
// to add one) and one game with its single most useful action. Derived afresh from the
// coordinator on every change, keeping the rows that would look the same (a press on one of their
// buttons survives the change); every action is one coordinator call, made with the newest state.
//
// The handheld's card is the device pages' card: a click shows the main window, leaves the device id
// for the library window and asks it to open the handheld's page. "Add Device…" opens the connect
// sheet; for a handheld plugged in that this PC does not let Vantle open, "Copy Install Command"
// copies the command that installs Android's USB rules.
class TrayPanel final : public QFrame {
    Q_OBJECT
public:
    // `addDevice` runs for "Add Device…" (it opens the connect sheet); without it the button shows
    // the main window.
    TrayPanel(SessionCoordinator* coordinator, std::function<void(std::optional<int64_t> deviceID)> openMain,
              DeviceLinkAccess* link = nullptr, QWidget* parent = nullptr, std::function<void()> addDevice = {});
    ~TrayPanel() override;

    TrayPanelFacts facts() const;
    // Shows and activates the panel under (or over) the tray icon's rectangle. Shown so, it hides
    // once another window is activated, or on Escape.
    void popUpAt(const QRect& trayGeometry);

public slots:
    void rebuild();

protected:
    bool event(QEvent* event) override;

private:
    QPointer<SessionCoordinator> coordinator_;
    std::function<void(std::optional<int64_t>)> openMain_;
    QPointer<DeviceLinkAccess> link_;
    std::function<void()> addDevice_;
    QVBoxLayout* layout_ = nullptr;
    std::unique_ptr<KeyedRows> rows_;
    TrayPanelView view_;
    bool poppedUp_ = false;
};

}  // namespace vantle::app
