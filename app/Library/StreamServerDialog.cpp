/*
 * Runs the download of the stream server in a dialog of which there is one at a time. start() puts
 * the widgets into the downloading state and launches a worker thread; the worker touches no
 * widget and only queues calls to showProgress() and finish(), which run on the main thread.
 * finish() settles the state as installed or failed, and a failed dialog can start again.
 * Cancelling only asks the worker to stop, and the destructor waits for it.
 */
#include "Library/StreamServerDialog.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "VantleController/SessionCoordinator.hpp"
#include "VantleNativeStream/StreamServerDownload.hpp"
#include "VantlePlayer/Announcer.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleSupport/DiskTrouble.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle::app {
namespace {

// Becomes null by itself when the dialog is deleted on closing, so the next open() makes a new
// one.
QPointer<StreamServerDialog> shared;

const QString fileName = QStringLiteral("scrcpy-server-v") + QString::fromLatin1(ScrcpyPin::expectedVersion);

}  // namespace

// A dialog whose download is running or installed is only brought to the front; one that failed
// starts again at once.
StreamServerDialog* StreamServerDialog::open(SessionCoordinator& coordinator, QWidget* parent) {
    if (!shared) {
        shared = new StreamServerDialog(coordinator, parent ? parent->window() : nullptr);
        shared->setAttribute(Qt::WA_DeleteOnClose);
        shared->start();
    } else if (shared->state_ == State::failed) {
        shared->start();
    }
    shared->show();
    shared->raise();
    shared->activateWindow();
    return shared;
}

StreamServerDialog* StreamServerDialog::current() { return shared; }

StreamServerDialog::StreamServerDialog(SessionCoordinator& coordinator, QWidget* parent)
    : QDialog(parent), coordinator_(coordinator) {
    setObjectName(QStringLiteral("streamServerDialog"));
    setWindowTitle(QStringLiteral("Get the Stream Server"));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(20, 20, 20, 16);
    rows->setSpacing(10);
    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("heading"));
    QFont bold = heading_->font();
    bold.setBold(true);
    heading_->setFont(bold);
    rows->addWidget(heading_);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("message"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setFixedWidth(420);
    rows->addWidget(message_);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progress"));
    bar_->setAccessibleName(QStringLiteral("Download progress"));
    bar_->setTextVisible(false);
    bar_->setFixedHeight(8);
    rows->addWidget(bar_);
    bytes_ = new QLabel(this);
    bytes_->setObjectName(QStringLiteral("bytes"));
    rows->addWidget(bytes_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto button = [&](const QString& title) {
        auto* made = new QPushButton(title, this);
        // The button's object name is its title, so changing the words also changes the name it
        // can be found by.
        made->setObjectName(title);
        // Otherwise a dialog's push buttons are candidates for the Enter key; only Close becomes
        // the default, after a success.
        made->setAutoDefault(false);
        buttons->addWidget(made);
        return made;
    };
    retry_ = button(QStringLiteral("Try Again"));
    close_ = button(QStringLiteral("Close"));
    cancel_ = button(QStringLiteral("Cancel"));
    rows->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &StreamServerDialog::cancel);
    connect(retry_, &QPushButton::clicked, this, &StreamServerDialog::start);
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
}

StreamServerDialog::~StreamServerDialog() {
    // The worker ends within a second of being stopped, and deletes its temporary file first.
    worker_.request_stop();
    // The wait comes while the dialog is still whole, so the worker can post its last calls; those
    // not yet delivered are dropped with the dialog.
    if (worker_.joinable()) worker_.join();
}

void StreamServerDialog::start() {
    if (worker_.joinable()) {
        // A download that is still running is left alone, so two workers never run at once.
        if (!workerDone_) return;
        // The call to finish() is the last thing a worker posts, so once workerDone_ is set this
        // wait is short.
        worker_.join();
    }
    state_ = State::downloading;
    const auto source = coordinator_.streamServerSource();
    heading_->setText(QStringLiteral("Getting the stream server"));
    message_->setText(QStringLiteral("Downloading ") + fileName + QStringLiteral(" from ") +
                      QString::fromStdString(source.host()) +
                      QStringLiteral(". Vantle keeps it only if it is the official file."));
    // An empty range makes the bar show plain activity until showProgress() knows a total.
    bar_->setRange(0, 0);
    bar_->show();
    bytes_->setText(QStringLiteral("Waiting for the first bytes…"));
    bytes_->show();
    // No count of kilobytes equals this value, so the first progress is drawn even at 0 KB.
    shownKB_ = UINT64_MAX;
    cancel_->setEnabled(true);
    cancel_->show();
    retry_->hide();
    close_->hide();
    cancel_->setFocus();
    // The dialog takes the height its new content needs: a shorter ending before (a one-line
    // failure) left it too low for the wrapped words and the bar under them.
    adjustSize();
    say(heading_->text() + QStringLiteral(". ") + message_->text());
    // Only the main thread reads and writes this flag, here before the worker starts and in
    // finish(), so it needs no lock.
    workerDone_ = false;
    QPointer<StreamServerDialog> self(this);
    // The source is copied into the worker, which therefore does not use the coordinator. The stop
    // token is the one that request_stop() on worker_ sets.
    worker_ = std::jthread([self, source](std::stop_token stop) {
        bool installed = false;
        std::string words;
        std::string digest;
        try {
            digest = StreamServerDownload::run(
                source,
                [self](const StreamServerDownload::Progress& progress) {
                    // The progress is copied, as the call runs later on the main thread, and self
                    // is tested there again because the dialog may have gone meanwhile.
                    QMetaObject::invokeMethod(
                        self, [self, progress] { if (self) self->showProgress(progress.received, progress.total); },
                        Qt::QueuedConnection);
                },
                stop);
            installed = true;
        } catch (const StreamServerDownloadError& error) {
            logLine(logtag::stream, "the stream server was not installed: " + error.detail());
            words = error.what();
        } catch (const std::exception& error) {
            logLine(logtag::stream, std::string("the stream server was not installed: ") + error.what());
            words = "Vantle couldn't install the stream server. Try again. Nothing was kept.";
        }
        // Success, failure and a stopped download all report through this one call, which is what
        // lets the dialog leave the downloading state.
        QMetaObject::invokeMethod(
            self, [self, installed, words, digest] { if (self) self->finish(installed, words, digest); },
            Qt::QueuedConnection);
    });
}

// The state stays downloading until finish() arrives. A file that was completed just before the
// stop can therefore still end as installed.
void StreamServerDialog::cancel() {
    if (state_ != State::downloading) return;
    worker_.request_stop();
    cancel_->setEnabled(false);
    bytes_->setText(QStringLiteral("Cancelling…"));
}

void StreamServerDialog::showProgress(std::uint64_t received, std::uint64_t total) {
    // Calls queued before the stop still arrive, and would write over "Cancelling…".
    if (state_ != State::downloading || worker_.get_stop_token().stop_requested()) return;
    const std::uint64_t kb = received / 1024;
    // Redraws only when the whole kilobyte count changes: 2,100 and 2,900 bytes both give 2, so
    // the second is skipped.
    if (kb == shownKB_) return;
    shownKB_ = kb;
    QString text = QString::fromStdString(disk::sizeText(received));
    // A total of 0, or one below what has already come, gives no usable share, so the text names
    // only the received size and the bar stays as it is.
    if (total > 0 && received <= total) {
        text += QStringLiteral(" of ") + QString::fromStdString(disk::sizeText(total));
        bar_->setRange(0, 1000);
        // The share is counted in thousandths, so the bar's int range holds whatever the file
        // size: 250,000 of 1,000,000 bytes gives 250.
        bar_->setValue(static_cast<int>(received * 1000 / total));
    }
    bytes_->setText(text);
}

void StreamServerDialog::finish(bool installed, const std::string& words, const std::string& digest) {
    // Set first, so that Try Again finds the worker finished and start() does not turn back.
    workerDone_ = true;
    bar_->hide();
    bytes_->hide();
    cancel_->hide();
    close_->show();
    if (installed) {
        state_ = State::installed;
        // The coordinator's answer tells whether this file will be the one in use, and it chooses
        // the second half of the message.
        const bool pinned = coordinator_.adoptDownloadedStreamServer(digest);
        heading_->setText(QStringLiteral("The stream server is installed"));
        QString text = QStringLiteral("It is the official scrcpy ") + QString::fromLatin1(ScrcpyPin::expectedVersion) +
                       QStringLiteral(" file: its SHA-256 is the one the release publishes. ");
        if (pinned) {
            text += QStringLiteral("Vantle uses it from the next Play on.");
        } else {
            text += QStringLiteral("The setting vantle.stream.serverSHA256 names another file, which Vantle keeps "
                                   "using; remove that setting while Vantle is not running to use this one.");
        }
        message_->setText(text);
        retry_->hide();
        close_->setDefault(true);
        close_->setFocus();
    } else {
        state_ = State::failed;
        heading_->setText(QStringLiteral("The stream server isn't installed"));
        message_->setText(QString::fromStdString(words));
        retry_->show();
        // The focused Cancel button has just been hidden, so the keyboard focus is given to a
        // button that is still there.
        retry_->setFocus();
    }
    // Spoken after both branches, when the heading and the message hold the final words.
    say(heading_->text() + QStringLiteral(". ") + message_->text());
    adjustSize();
    // Comes last, so that whoever listens finds the state and the texts already settled.
    emit ended();
}

void StreamServerDialog::say(const QString& words) { Announcer::say(this, words); }

void StreamServerDialog::closeEvent(QCloseEvent* event) {
    // A close asked by the application (its quit closes every window first) while the file comes
    // cancels the download and lets the dialog go at once: the worker ends within moments of its
    // stop, deleting its temporary file, and the dialog's end waits for it. The person's own close
    // (the window's button, Escape) stays with the dialog until the worker has cleaned up.
    if (state_ == State::downloading && !event->spontaneous()) {
        cancel();
        // Accepting the event deletes the dialog, as it is set to delete on close, and the
        // destructor then waits for the worker.
        event->accept();
        return;
    }
    // The base class calls reject() for a visible dialog and ignores the event if the dialog is
    // still visible afterwards, so a person's close during a download ends up in the branch below.
    QDialog::closeEvent(event);
}

void StreamServerDialog::reject() {
    // Escape or the window's close button while the file comes: the download is cancelled, and
    // the dialog goes once its worker has cleaned up.
    if (state_ == State::downloading) {
        cancel();
        return;
    }
    QDialog::reject();
}

}  // namespace vantle::app
