/*
 * Turns quit requests, whether from a signal, a window close or a direct call, into one path.
 * QuitFlow decides from the engine's facts, and the controller carries out its answer by showing
 * an alert, starting the engine's quit or leave, or calling `terminate_`. Alert buttons and engine
 * results come back as callbacks that feed QuitFlow's next step.
 */
#include "App/QuitController.hpp"

#include <QCloseEvent>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "App/AlertPresenter.hpp"
#include "App/QuitEngine.hpp"

namespace vantle::app {
namespace {

// Global because a signal handler gets no object to work on. It stays open when a controller ends,
// so a later one reuses it.
int signalPipe[2] = {-1, -1};

// Only async-signal-safe work is allowed here, and errno is put back so the interrupted code still
// reads its own. A full pipe drops the byte harmlessly, since the bytes already waiting will raise
// the request.
extern "C" void onQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

QuitController::QuitController(QuitEngine* engine, AlertPresenter* alerts, std::function<void()> terminate,
                               QObject* parent)
    : QObject(parent), engine_(engine), alerts_(alerts), terminate_(std::move(terminate)) {}

QuitController::~QuitController() {
    if (signalNotifier_) {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
    }
}

bool QuitController::installSignalHandlers() {
    if (signalNotifier_) return true;
    // The pipe and its notifier come before the handlers, so that a signal finds a valid
    // descriptor to write to. Non-blocking ends keep the handler and the draining loop from
    // hanging.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        // Drained until empty, so a SIGTERM and a SIGINT that arrive together leave two bytes but
        // make one request.
        char buffer[64];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        requestQuit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return true;
}

void QuitController::interceptClose(QWidget* window, std::function<bool()> enabled) {
    closeWindow_ = window;
    closeEnabled_ = std::move(enabled);
    window->installEventFilter(this);
}

bool QuitController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched == closeWindow_ && closeEnabled_ && closeEnabled_()) {
        event->ignore();
        requestQuit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void QuitController::requestQuit() {
    const auto answer = flow_.request(engine_->facts());
    using Reply = QuitFlow::RequestAnswer::Reply;
    switch (answer.reply) {
    case Reply::cancel: emit requestAnswered(false); return;
    case Reply::now:
        emit requestAnswered(false);
        terminate_();
        return;
    case Reply::later:
        alerts_->present(*answer.confirmation, [this](int button) { onConfirmation(button); });
        emit requestAnswered(true);
        return;
    }
}

void QuitController::onConfirmation(int button) {
    switch (flow_.choose(button)) {
    case QuitFlow::Choice::cancel: return;
    case QuitFlow::Choice::quitSession: engine_->quitSession([this](bool ok) { onFinished(ok); }); return;
    case QuitFlow::Choice::leave: engine_->leave([this](bool ok) { onFinished(ok); }); return;
    }
}

void QuitController::onFinished(bool succeeded) {
    // `finished` also returns nothing in a wrong phase, which would read as success below and end
    // the application; a stray outcome stops here.
    if (flow_.phase() != QuitFlow::Phase::quitting) return;
    const auto failure = flow_.finished(succeeded);
    if (!failure) {
        // Saves the quit could not back up are said before the application ends, not after.
        if (const auto warning = engine_->closingWarning()) {
            alerts_->present(QuitFlow::closingWarning(*warning), [this](int) { terminate_(); });
            return;
        }
        terminate_();
        return;
    }
    alerts_->present(*failure, [this](int button) {
        if (flow_.failureClosed(button)) {
            // Asked afresh from the event loop, as a new request.
            QMetaObject::invokeMethod(this, &QuitController::requestQuit, Qt::QueuedConnection);
        }
    });
}

}  // namespace vantle::app
