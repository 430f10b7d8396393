#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "App/QuitFlow.hpp"


namespace vantle::app {

// Shows a warning alert and reports the pressed button (0-based, -1 when it was closed otherwise).
// Never runs a nested event loop: `done` is called later, from the main event loop.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual void present(const AlertSpec& spec, std::function<void(int button)> done) = 0;
};

// The real alert: a QMessageBox in warning style, window-modal over the window the person is in
// (the active one: a game window, Settings, the main window), else over the main window when it
// is shown, else application-modal; the first button is the default, the last takes Escape.
// Closed, the keyboard goes back to the window it sat on.
class MessageBoxAlertPresenter final : public AlertPresenter {
public:
    // `parent` gives the window the alert sits on when none of ours is active; it may go away.
    explicit MessageBoxAlertPresenter(std::function<QWidget*()> parent);
    void present(const AlertSpec& spec, std::function<void(int button)> done) override;
    // The alert on screen, if any (screenshots and tests).
    QMessageBox* current() const { return current_; }

private:
    std::function<QWidget*()> parent_;
    QPointer<QMessageBox> current_;
};

}  // namespace vantle::app
