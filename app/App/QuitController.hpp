#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "App/QuitFlow.hpp"

class QSocketNotifier;
class QWidget;

namespace vantle::app {

class AlertPresenter;
class QuitEngine;

// The one place every quit request goes: Ctrl+Q, the tray's Quit, SIGTERM and SIGINT, and closing
// the main window when there is no tray. While no session is armed the application quits at once;
// otherwise it asks "Quit Vantle?" and quits only after the session engine quit the game or left it
// on the handheld, and stays open with a "Retry" when that failed. A request while one is under way
// is refused silently. Main thread only.
class QuitController final : public QObject {
    Q_OBJECT
public:
    // `terminate` ends the application (QCoreApplication::quit in the app, a flag in tests).
    QuitController(QuitEngine* engine, AlertPresenter* alerts, std::function<void()> terminate,
                   QObject* parent = nullptr);
    ~QuitController() override;

    // Routes SIGTERM and SIGINT here through a self-pipe (the handler only writes one byte).
    // Call once; false when the pipe cannot be made.
    bool installSignalHandlers();
    // Closing `window` asks to quit instead of closing it, while `enabled` (no tray) says so.
    void interceptClose(QWidget* window, std::function<bool()> enabled);

    const QuitFlow& flow() const { return flow_; }

public slots:
    void requestQuit();

signals:
    // A request was answered: `shown` tells whether a confirmation came up (tests, screenshots).
    void requestAnswered(bool shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onConfirmation(int button);
    void onFinished(bool succeeded);

    QuitEngine* engine_;
    AlertPresenter* alerts_;
    std::function<void()> terminate_;
    QuitFlow flow_;
    QSocketNotifier* signalNotifier_ = nullptr;
    QPointer<QWidget> closeWindow_;
    std::function<bool()> closeEnabled_;
};

}  // namespace vantle::app
