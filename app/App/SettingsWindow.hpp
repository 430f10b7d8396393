#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

class QTabWidget;

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

class AppearancePreferences;
class PaneOrder;
class NotifyingPreferences;

// The settings window: tabs General, App Icon and Library; at least 780 × 600; reopens on the
// last pane shown ("app.vantle.settings.lastPane"); Escape and Ctrl+W close it; Tab reads the tab
// bar, then the page, and F6 / Shift+F6 go between the two. The panes read the
// preferences, the appearance model and the coordinator, and write preferences the moment they change.
class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    SettingsWindow(std::shared_ptr<NotifyingPreferences> preferences, AppearancePreferences* appearance,
                   SessionCoordinator* coordinator, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void tintTabIcons();

    std::shared_ptr<NotifyingPreferences> preferences_;
    QTabWidget* tabs_ = nullptr;
    PaneOrder* panes_ = nullptr;
};

}  // namespace vantle::app
