#pragma once

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <stop_token>
#include <string>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

// "Get the Stream Server": downloads the official stream server file on a worker, shows how much has
// come (the bytes and a bar) with Cancel, and says how it ended: installed and checked, or what
// stood in the way with what to do and Try Again. One at a time: `open` shows the running one.
// Every state is said once to assistive technology. Main thread.
class StreamServerDialog final : public QDialog {
    Q_OBJECT

public:
    enum class State { downloading, installed, failed };

    // Shows the dialog over `parent`'s window, starting a download unless one runs or has just
    // installed the file.
    static StreamServerDialog* open(SessionCoordinator& coordinator, QWidget* parent);
    // The dialog open now, if any.
    static StreamServerDialog* current();

    ~StreamServerDialog() override;

    State state() const { return state_; }
    // Whether the worker of the last download has ended (its temporary file is gone by then).
    bool workerEnded() const { return !worker_.joinable() || workerDone_; }

signals:
    // The worker of a download ended, in `state()`.
    void ended();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    StreamServerDialog(SessionCoordinator& coordinator, QWidget* parent);
    void start();
    void cancel();
    void showProgress(std::uint64_t received, std::uint64_t total);
    void finish(bool installed, const std::string& words, const std::string& digest);
    void say(const QString& words);

    SessionCoordinator& coordinator_;
    State state_ = State::downloading;
    QLabel* heading_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* bytes_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* close_ = nullptr;
    std::jthread worker_;
    bool workerDone_ = true;
    std::uint64_t shownKB_ = UINT64_MAX;
};

}  // namespace vantle::app
