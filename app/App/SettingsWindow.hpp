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
class NotifyingPreferences;

// The settings window: tabs General, App Icon and Library; at least 780 × 600; reopens on the
// last pane shown ("app.vantle.settings.lastPane"); Escape and Ctrl+W close it. The panes read the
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

private:
    void tintTabIcons();

    std::shared_ptr<NotifyingPreferences> preferences_;
    QTabWidget* tabs_ = nullptr;
};

}  // namespace vantle::app
