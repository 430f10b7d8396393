// Get the Stream Server's dialog in the application's own windows (the library window and its
// shell, the real coordinator), downloading from a loopback server standing in for the release's:
// a quit while the file comes, and the dialog's layout from one ending to the next download.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../VantleLibrary/ThumbnailServer.hpp"
#include "../support/QtWait.hpp"
#include "../support/ScopedEnv.hpp"
#include "App/AppShell.hpp"
#include "App/MainWindow.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "Library/StreamServerDialog.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleNativeStream/StreamServerDownload.hpp"
#include "VantleSupport/Preferences.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace stream_server_dialog_tests {
namespace {

using namespace vantle;
using namespace vantle::app;
namespace fs = std::filesystem;
using Env = testsupport::ScopedEnv;

bool waitFor(const std::function<bool()>& done) { return vantle::qttest::waitFor(done, 60000); }

// The library window with its shell (menus, Ctrl+Q), on a data folder of its own, its stream
// server downloaded from `path` on a loopback server.
class StreamServerDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString();
        served_ = root_ / "served";
        data_ = root_ / "data";
        fs::create_directories(served_);
        env_ = std::make_unique<Env>("VANTLE_DATA_DIR", data_.string());
        server_ = std::make_unique<testsupport::ThumbnailServer>(served_);
        ASSERT_GT(server_->port(), 0) << "the loopback server did not start";
        preferences_ = std::make_shared<NotifyingPreferences>(std::make_shared<InMemoryPreferences>());
        preferences_->setText(StreamServerSource::digestPreference, std::string(64, 'a'));
        coordinator_ = std::make_unique<SessionCoordinator>(preferences_);
        main_ = std::make_unique<MainWindow>(coordinator_.get(), nullptr, preferences_);
        shell_ = std::make_unique<AppShell>(coordinator_.get(), preferences_, main_.get());
        shell_->start();
        main_->show();
        main_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get(), 60000));
    }
    void TearDown() override {
        delete StreamServerDialog::current();
        shell_.reset();
        main_.reset();
        coordinator_.reset();
        server_.reset();
    }

    void serveFrom(const std::string& path) {
        preferences_->setText(StreamServerSource::urlPreference, server_->base() + path);
    }
    // The download's temporary files in the data folder.
    std::vector<std::string> parts() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(data_, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".scrcpy-server.part-")) found.push_back(name);
        }
        return found;
    }
    QPushButton* button(StreamServerDialog* dialog, const char* title) {
        return dialog->findChild<QPushButton*>(QString::fromLatin1(title));
    }

    QTemporaryDir dir_;
    fs::path root_, served_, data_;
    std::unique_ptr<Env> env_;
    std::unique_ptr<testsupport::ThumbnailServer> server_;
    std::shared_ptr<NotifyingPreferences> preferences_;
    std::unique_ptr<SessionCoordinator> coordinator_;
    std::unique_ptr<MainWindow> main_;
    std::unique_ptr<AppShell> shell_;
};

// Ctrl+Q while the file comes, from a server that sends nothing: the one press cancels the
// download, the dialog lets the application's quit close it, and the application ends as it does
// with nothing open. The download's temporary file is gone once the dialog is.
TEST_F(StreamServerDialogTest, CtrlQWhileTheFileComesQuitsTheApplicationInOnePress) {
    serveFrom("/stall");
    QPointer<StreamServerDialog> dialog = StreamServerDialog::open(*coordinator_, main_.get());
    ASSERT_TRUE(waitFor([&] { return testsupport::requestCount(served_, "/stall") > 0; }));
    ASSERT_EQ(dialog->state(), StreamServerDialog::State::downloading);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data(), 60000));
    bool hung = false;
    QTimer limit;  // bounds a hang only; exit() ends the loop without asking the windows
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        hung = true;
        QCoreApplication::exit(1);
    });
    limit.start(60000);
    QTimer::singleShot(0, dialog, [dialog] {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : dialog.data();
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
    });
    QApplication::exec();
    limit.stop();
    EXPECT_FALSE(hung) << "one Ctrl+Q did not end the application";
    EXPECT_TRUE(!dialog || !dialog->isVisible()) << "the dialog stayed open";
    // The dialog goes, as it would with the application, and its download with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog) << "the dialog was not let go";
    EXPECT_TRUE(parts().empty()) << parts().front();
}

// After a failure said in one line (Cancelled), Try Again shows the download's words on two lines
// with the bar and the bytes under them: the dialog grows for them, and nothing is cut or covered.
TEST_F(StreamServerDialogTest, TryAgainAfterAOneLineFailureLeavesRoomForEveryLine) {
    serveFrom("/stall");
    QPointer<StreamServerDialog> dialog = StreamServerDialog::open(*coordinator_, main_.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data(), 60000));
    ASSERT_TRUE(waitFor([&] { return testsupport::requestCount(served_, "/stall") > 0; }));
    button(dialog, "Cancel")->click();
    ASSERT_TRUE(waitFor([&] { return dialog->state() == StreamServerDialog::State::failed && dialog->workerEnded(); }));
    auto* message = dialog->findChild<QLabel*>(QStringLiteral("message"));
    auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("progress"));
    auto* bytes = dialog->findChild<QLabel*>(QStringLiteral("bytes"));
    ASSERT_TRUE(message && bar && bytes);
    ASSERT_EQ(message->text(), QStringLiteral("Cancelled. Nothing was kept."));
    const int line = message->fontMetrics().lineSpacing();
    ASSERT_LT(message->heightForWidth(message->width()), 2 * line) << "the failure is not said in one line";

    serveFrom("/stall?again");
    button(dialog, "Try Again")->click();
    ASSERT_TRUE(waitFor([&] { return testsupport::requestCount(served_, "/stall?again") > 0; }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(dialog->state(), StreamServerDialog::State::downloading);
    ASSERT_EQ(message->text(), QStringLiteral("Downloading scrcpy-server-v4.1 from 127.0.0.1. Vantle keeps it only if it "
                                              "is the official file."));
    const int needed = message->heightForWidth(message->width());
    ASSERT_GE(needed, 2 * line) << "the download's words fit one line: nothing to check";
    EXPECT_GE(message->height(), needed) << "the words are cut";
    EXPECT_TRUE(bar->isVisible() && bytes->isVisible());
    EXPECT_GE(bar->geometry().top(), message->geometry().bottom()) << "the bar covers the words";
    EXPECT_GE(bytes->geometry().top(), bar->geometry().bottom());
    EXPECT_GE(dialog->height(), dialog->layout()->totalHeightForWidth(dialog->width())) << "the dialog is too low";
    button(dialog, "Cancel")->click();
    ASSERT_TRUE(waitFor([&] { return dialog->state() == StreamServerDialog::State::failed && dialog->workerEnded(); }));
}

}  // namespace
}  // namespace stream_server_dialog_tests
