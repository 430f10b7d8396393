// Renders the stream server's download to PNG files for docs/screenshots (run under Xvfb by
// scripts/screenshots), in the light and the dark look: the setup notice offering it, the dialog
// while the file comes, and each way it ends, against a loopback server standing in for the
// release's. stream_server_screenshots OUTDIR
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../VantleLibrary/ThumbnailServer.hpp"
#include "App/AppShell.hpp"
#include "App/MainWindow.hpp"
#include "App/NotifyingPreferences.hpp"
#include "Design/AppearancePreferences.hpp"
#include "Library/StreamServerDialog.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleNativeStream/StreamServerDownload.hpp"

using namespace vantle;
using namespace vantle::app;
namespace fs = std::filesystem;

namespace {

// Set once in main, before the first picture; save() reads it for each file it writes.
QString outDir;

// Five rounds of event handling with a 30 ms wait in each, so at least about 150 ms in all:
// repaints and layouts posted by a state or look change are done before the picture is taken.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QTest::qWait(30);
    }
}

// Runs the event loop while it waits, so downloads and windows go on meanwhile; answers false if
// the condition does not hold within 60 seconds.
bool waitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); }

// Settles first, then grabs the widget. A picture that can't be written is reported on stderr and
// the run goes on.
void save(QWidget* widget, const QString& name) {
    settle();
    const QString path = QDir(outDir).filePath(name);
    if (!widget->grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else std::printf("%s\n", qPrintable(path));
}

}  // namespace

// Exit codes: 2 without OUTDIR, 1 when the loopback server does not start or the notice shows no
// download button, otherwise 0.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: stream_server_screenshots OUTDIR\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    QApplication::setApplicationName(QStringLiteral("Vantle"));
    QTemporaryDir scratch;
    const fs::path served = scratch.filePath(QStringLiteral("served")).toStdString();
    const fs::path data = scratch.filePath(QStringLiteral("data")).toStdString();
    fs::create_directories(served);
    fs::create_directories(data);
    ::setenv("VANTLE_DATA_DIR", data.c_str(), 1);
    ::unsetenv("VANTLE_SCRCPY_SERVER");
    // Grows to at least 92160 bytes. Each added line ends with the size so far, so no two are
    // alike: the first line is 29 bytes, so the next ends in 29 and the one after in 58.
    std::string file = "SIMSCRCPY-SERVER version=4.1\n";
    while (file.size() < 90 * 1024) file += "a line of the server file " + std::to_string(file.size()) + "\n";
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // the server starts. Binary mode keeps the bytes equal to those hashed below.
    std::ofstream(served / "scrcpy-server-v4.1", std::ios::binary) << file;
    testsupport::ThumbnailServer server(served);
    if (server.port() <= 0) {
        std::fprintf(stderr, "the loopback server did not start\n");
        return 1;
    }
    // Hashed from the same bytes that are served, so a complete download matches this digest.
    const std::string official = crypto::sha256Hex(std::string_view(file));

    auto store = std::make_shared<InMemoryPreferences>();
    auto preferences = std::make_shared<NotifyingPreferences>(store);
    // The window and the shell hold pointers to the coordinator; declared after it, they are
    // destroyed before it.
    SessionCoordinator coordinator(preferences);
    MainWindow main(&coordinator);
    AppShell shell(&coordinator, preferences, &main);
    shell.start();
    main.resize(1000, 640);
    main.show();
    (void)QTest::qWaitForWindowExposed(&main);
    // Takes the plain name in the system look and "-dark" in the dark one, then goes back to the
    // system look so that the next call starts from the same state.
    const auto shoot = [&](QWidget* widget, const QString& name) {
        save(widget, name + QStringLiteral(".png"));
        shell.appearance()->setAppAppearance(AppAppearanceMode::dark);
        save(widget, name + QStringLiteral("-dark.png"));
        shell.appearance()->setAppAppearance(AppAppearanceMode::system);
    };
    // Called before each click that starts a download, so that address and digest change together.
    const auto pointAt = [&](const std::string& url, const std::string& digest) {
        preferences->setText(StreamServerSource::urlPreference, url);
        preferences->setText(StreamServerSource::digestPreference, digest);
    };

    coordinator.clearIssue(SetupIssue::Family::adb);
    coordinator.raiseIssue(SetupIssue::streamServerMissing());
    QPushButton* get = nullptr;
    // The condition also stores the button it finds, so `get` is set once the wait succeeds.
    if (!waitUntil([&] { return (get = main.findChild<QPushButton*>(QStringLiteral("Get the Stream Server"))) != nullptr; })) {
        std::fprintf(stderr, "the notice offers no download\n");
        return 1;
    }
    shoot(&main, QStringLiteral("180-notice-stream-server-missing"));

    // While the file comes: half of it sent, the rest held back.
    pointAt(server.base() + "/slow/scrcpy-server-v4.1", official);
    QTest::mouseClick(get, Qt::LeftButton);
    StreamServerDialog* dialog = nullptr;
    waitUntil([&] { return (dialog = StreamServerDialog::current()) != nullptr; });
    (void)QTest::qWaitForWindowExposed(dialog);
    // The bytes label holds " of " only once it shows an amount out of a total, which this picture
    // is to show.
    waitUntil([&] { return dialog->findChild<QLabel*>(QStringLiteral("bytes"))->text().contains(QStringLiteral(" of ")); });
    shoot(dialog, QStringLiteral("181-stream-server-downloading"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Cancel")), Qt::LeftButton);
    // Waits for the worker as well as the state, so the next download starts after this one has
    // ended.
    waitUntil([&] { return dialog->state() == StreamServerDialog::State::failed && dialog->workerEnded(); });
    shoot(dialog, QStringLiteral("182-stream-server-cancelled"));
    std::ofstream(served / "release") << "";

    struct Ending {
        const char* name;
        std::string url;
        std::string digest;
    };
    // The first ending serves the complete file against a digest of the right length but the wrong
    // value; the other three carry the matching digest and differ in the address.
    const Ending endings[] = {
        {"183-stream-server-not-official", server.base() + "/scrcpy-server-v4.1", std::string(64, 'a')},
        {"184-stream-server-cut", server.base() + "/cut/scrcpy-server-v4.1", official},
        {"185-stream-server-not-found", server.base() + "/missing/scrcpy-server-v4.1", official},
        {"186-stream-server-offline", "http://127.0.0.1:1/scrcpy-server-v4.1", official},
    };
    // One dialog serves all the endings: each failure leaves the Try Again button that starts the
    // next download.
    for (const auto& ending : endings) {
        pointAt(ending.url, ending.digest);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Try Again")), Qt::LeftButton);
        waitUntil([&] { return dialog->state() == StreamServerDialog::State::failed && dialog->workerEnded(); });
        shoot(dialog, QString::fromLatin1(ending.name));
    }
    pointAt(server.base() + "/scrcpy-server-v4.1", official);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Try Again")), Qt::LeftButton);
    // Waits for the state to leave downloading, not for failed, since this download has the
    // matching file and digest.
    waitUntil([&] { return dialog->state() != StreamServerDialog::State::downloading && dialog->workerEnded(); });
    shoot(dialog, QStringLiteral("187-stream-server-installed"));
    dialog->close();
    settle();
    return 0;
}
