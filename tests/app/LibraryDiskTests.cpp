// The library and the save copies on a disk of this PC that refuses them, met by the real main
// window and coordinator: a library file that may not be read, a full disk (a small tmpfs filled
// up), a read-only file system (a tmpfs mounted read-only) and a read-only file. Each is said at
// once, with the file or folder and the reason, stays said while it lasts, goes once writes reach
// the file again, and nothing the library held is lost. A save copy that cannot be written stops
// the launch, or is said after the quit, with the reason.
//
// The mounts are made in a mount namespace of this program's own (inside a user namespace of its
// own when it does not run as root), made before any thread starts. Reading and writing are refused
// by the kernel's own permission checks: as root too, since the tests drop the capabilities that
// let root pass them.
#include <gtest/gtest.h>
#include "../support/QtWait.hpp"
#include "SmallLibrary.hpp"
#include "../support/ScopedEnv.hpp"
#include "../VantleLibrary/ThumbnailServer.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "App/CoordinatorQuitEngine.hpp"
#include "App/MainWindow.hpp"
#include "App/VantleApplication.hpp"
#include "Library/NoticePill.hpp"
#include "Library/StreamServerDialog.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleNativeStream/StreamServerDownload.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleSession/SessionState.hpp"
#include "VantleSupport/Preferences.hpp"

namespace {

using namespace vantle;
using namespace vantle::app;
namespace fs = std::filesystem;
using vantle::qttest::waitFor;
using Env = testsupport::ScopedEnv;

// Whether this program has mounts of its own, and why not.
struct OwnMounts {
    bool ready = false;
    std::string why;
};

bool writeProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

OwnMounts makeOwnMounts() {
    OwnMounts out;
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            out.why = std::string("no mount namespace could be made: ") + std::strerror(errno);
            return out;
        }
        writeProcFile("/proc/self/setgroups", "deny");
        if (!writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
            !writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
            out.why = std::string("the user namespace's ids could not be mapped: ") + std::strerror(errno);
            return out;
        }
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        out.why = std::string("the mounts could not be made private: ") + std::strerror(errno);
        return out;
    }
    out.ready = true;
    return out;
}

// Made before main, while this program has a single thread.
const OwnMounts ownMounts = makeOwnMounts();

// A tmpfs of `size` on the folder (made when absent).
void mountSmallDisk(const fs::path& folder, const char* size) {
    fs::create_directories(folder);
    const std::string options = std::string("size=") + size + ",mode=0755";
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
}

// Takes the mount away at the end of the test, whatever happened, so that its folder can go.
struct Unmounted {
    explicit Unmounted(fs::path mounted) : folder(std::move(mounted)) {}
    ~Unmounted() { ::umount2(folder.c_str(), MNT_DETACH); }
    Unmounted(const Unmounted&) = delete;
    Unmounted& operator=(const Unmounted&) = delete;
    fs::path folder;
};

void remount(const fs::path& folder, bool readOnly) {
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr), 0)
        << std::strerror(errno);
}

// Fills the disk holding the folder with one file until it takes no more.
void fillUp(const fs::path& filler) {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<char> block(64 * 1024, 'x');
    std::size_t size = block.size();
    while (size > 0) {
        if (::write(fd, block.data(), size) < 0) {
            if (errno != ENOSPC) break;
            size /= 2;
        }
    }
    ::close(fd);
}

// This thread without the capabilities that let root read and write any file: the file's own
// permissions decide, as for anyone else. Threads started meanwhile inherit it.
class WithoutFileOverride {
public:
    WithoutFileOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        ::syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, saved_, sizeof reduced);
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &header_, reduced);
    }
    ~WithoutFileOverride() { ::syscall(SYS_capset, &header_, saved_); }
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
};

std::string bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}


// What the library holds, read from the file by a connection of its own.
struct Held {
    std::vector<std::string> games;
    std::string integrity;
};

Held heldIn(const fs::path& file) {
    Held out;
    VantleDatabase database(file);
    for (const auto& game : database.games()) out.games.push_back(game.displayName);
    out.integrity = database.dbQueue().read([](sql::Database& db) {
        return db.text("PRAGMA integrity_check").value_or("");
    });
    return out;
}

QString pillText(QWidget* pill) {
    auto* label = pill->findChild<QLabel*>(QStringLiteral("message"));
    return label ? label->text() : QString();
}

std::optional<SetupIssue> issueOf(const SessionCoordinator& coordinator, SetupIssue::Kind kind) {
    for (const auto& issue : coordinator.issues())
        if (issue.kind == kind) return issue;
    return std::nullopt;
}

Device anotherHandheld(const std::string& serial) {
    Device device;
    device.serial = serial;
    device.displayName = "Another handheld";
    return device;
}

// The real main window over a coordinator of its own, on a PC without adb (its notice is taken away
// so that the pill shows the library's).
struct Window {
    CoordinatorServices services;
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    std::unique_ptr<SessionCoordinator> coordinator;
    std::unique_ptr<MainWindow> window;
    NoticePill* pill = nullptr;

    Window() {
        services.locateADB = []() -> std::optional<std::string> { return std::nullopt; };
        coordinator = std::make_unique<SessionCoordinator>(preferences, services);
        window = std::make_unique<MainWindow>(coordinator.get());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        pill = window->findChild<NoticePill*>(QStringLiteral("noticePill"));
    }
    ~Window() { window->close(); }

    // The issue of this kind, waited for; the pill then shows it.
    std::optional<SetupIssue> waitForIssue(SetupIssue::Kind kind) {
        if (!waitFor([&] { return issueOf(*coordinator, kind).has_value(); })) return std::nullopt;
        coordinator->clearIssue(SetupIssue::Family::adb);
        const auto issue = issueOf(*coordinator, kind);
        const QString text = issue ? QString::fromStdString(issue->recovery(false).message) : QString();
        EXPECT_TRUE(waitFor([&] { return pillText(pill) == text; })) << pillText(pill).toStdString();
        return issue;
    }
    void clickRetry() {
        auto* retry = pill->findChild<QPushButton*>(QStringLiteral("Retry"));
        ASSERT_TRUE(retry);
        QTest::mouseClick(retry, Qt::LeftButton);
    }
};

// The demo's simulated handheld, with RetroArch, and the environment that points Vantle at it with
// its library on a small disk of its own (64 MB, mounted here): all of it lasts as long as the object.
struct HandheldOnSmallDisk {
    QTemporaryDir dir;
    std::string root = dir.path().toStdString();
    fs::path folder = root + "/data";
    std::optional<Unmounted> unmounted;
    std::list<Env> env;
    ProcessRunner runner;
    std::string ctl;
    fs::path fsRoot;  // where the handheld's file system lies on this PC

    void setUp() {
        const char* adb = std::getenv("VANTLE_SIM_ADB");
        const char* control = std::getenv("VANTLE_SIM_CTL");
        const char* server = std::getenv("VANTLE_SIM_SCRCPY_SERVER");
        ASSERT_TRUE(adb && control && server) << "the simulated handheld is not built";
        ctl = control;
        ASSERT_NO_FATAL_FAILURE(mountSmallDisk(folder, "64m"));
        unmounted.emplace(folder);
        env.emplace_back("VANTLE_SIM_HOME", root + "/sim");
        env.emplace_back("VANTLE_DATA_DIR", folder.string());
        env.emplace_back("XDG_CONFIG_HOME", root + "/config");
        env.emplace_back("VANTLE_ADB_PATH", std::string(adb));
        env.emplace_back("VANTLE_SCRCPY_SERVER", std::string(server));
        env.emplace_back("VANTLE_STREAM_DRIVER", std::nullopt);
        env.emplace_back("VANTLE_ARTWORK_NETWORK", std::string("0"));
        for (const auto& arguments :
             std::vector<std::vector<std::string>>{{"init"}, {"add-device", "--id", "rp5", "--serial", "RP5SIM0001"}}) {
            const auto result = runner.run(ctl, arguments, 60);
            ASSERT_EQ(result.exitCode, 0) << result.stderrText;
        }
        const auto demo = runner.run(std::string(VANTLE_SOURCE_DIR) + "/scripts/demo-handheld", {ctl}, 120);
        ASSERT_EQ(demo.exitCode, 0) << demo.stderrText;
        auto found = runner.run(ctl, {"fs-root", "rp5"}, 60).stdoutText;
        while (!found.empty() && found.back() == '\n') found.pop_back();
        fsRoot = found;
    }
};

// The application started with the demo handheld's seven games listed and that handheld ready; the
// game of that name, without an id when that did not happen.
Game startedWithGame(VantleApplication& application, const std::string& name) {
    application.start();
    auto* coordinator = application.coordinator();
    Game game;
    if (!waitFor([&] {
            return coordinator->devices().size() == 1 && coordinator->libraryGames().size() == 7 &&
                   coordinator->adbStatus(coordinator->devices().front()) == ADBDeviceStatus::device;
        }, 120000))
        return game;
    for (const auto& each : coordinator->libraryGames())
        if (each.displayName == name) game = each;
    return game;
}

}  // namespace

// The stream server fetched into a data folder on a disk that fills up during the download, and on
// one mounted read-only: each said in the dialog with the disk and what to do, and nothing of the
// file left in the folder or pinned.
TEST(LibraryOnThisPC, TheStreamServerDownloadOnAFullOrReadOnlyDiskIsSaidAndLeavesNothing) {
    if (!ownMounts.ready) GTEST_SKIP() << ownMounts.why;
    QTemporaryDir dir;
    const fs::path served = dir.filePath(QStringLiteral("served")).toStdString();
    fs::create_directories(served);
    std::string file = "SIMSCRCPY-SERVER version=4.1\n";
    while (file.size() < 1024 * 1024) file += "a line of the server file " + std::to_string(file.size()) + "\n";
    std::ofstream(served / "scrcpy-server-v4.1", std::ios::binary) << file;
    testsupport::ThumbnailServer server(served);
    ASSERT_GT(server.port(), 0) << "the loopback server did not start";
    const fs::path folder = dir.filePath(QStringLiteral("data")).toStdString();
    // Room for the library with every table it has, not for the server file as well.
    ASSERT_NO_FATAL_FAILURE(mountSmallDisk(folder, "512k"));
    const Unmounted unmounted{folder};
    Env data("VANTLE_DATA_DIR", folder.string());
    Env noServer("VANTLE_SCRCPY_SERVER", std::nullopt);

    Window shown;
    shown.preferences->setText(StreamServerSource::urlPreference, server.base() + "/scrcpy-server-v4.1");
    shown.preferences->setText(StreamServerSource::digestPreference, crypto::sha256Hex(std::string_view(file)));
    shown.coordinator->clearIssue(SetupIssue::Family::adb);
    shown.coordinator->raiseIssue(SetupIssue::streamServerMissing());
    QPushButton* get = nullptr;
    ASSERT_TRUE(waitFor([&] { return (get = shown.pill->findChild<QPushButton*>(QStringLiteral("Get the Stream Server"))); }))
        << pillText(shown.pill).toStdString();
    struct Case {
        const char* name;
        bool readOnly;
        std::string words;
    };
    const Case cases[] = {
        {"a disk that fills up", false,
         "The disk holding " + folder.string() + " is full (0 bytes free). Free some space on that disk, then try again. "
         "Nothing was kept."},
        {"a read-only disk", true,
         "The file system holding " + folder.string() + " is mounted read-only. Mount it read-write again, then try "
         "again. Nothing was kept."},
    };
    StreamServerDialog* dialog = nullptr;
    std::optional<Unmounted> readOnly;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.readOnly) {
            // Over the first (whose library file the coordinator holds open for writing): a read-only one.
            ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=64k,mode=0755"), 0) << std::strerror(errno);
            readOnly.emplace(folder);
        }
        if (!dialog) {
            QTest::mouseClick(get, Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return (dialog = StreamServerDialog::current()) != nullptr; }));
        } else {
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Try Again")), Qt::LeftButton);
        }
        ASSERT_TRUE(waitFor([&] { return dialog->state() == StreamServerDialog::State::failed && dialog->workerEnded(); }));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("message"))->text().toStdString(), c.words);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
        EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& name) { return name.find("scrcpy") != std::string::npos; }), 0);
        EXPECT_FALSE(shown.preferences->text(StreamServerFile::digestPreference));
    }
    dialog->close();
}

// A library file this user may not read: the notice names it, says why and what to do, and keeps
// it as it is (no new library is offered for a file that is sound); once it may be read, Retry opens
// it with everything it held.
TEST(LibraryOnThisPC, AFileThatMayNotBeReadIsNamedWithWhyAndKeptAsItIs) {
    QTemporaryDir dir;
    Env data("VANTLE_DATA_DIR", dir.filePath(QStringLiteral("data")).toStdString());
    const fs::path file = SessionCoordinator::databaseURL();
    apptest::writeSmallLibrary(file);
    const std::string before = bytes(file);
    fs::permissions(file, fs::perms::none);
    WithoutFileOverride asAnyone;

    Window shown;
    const auto issue = shown.waitForIssue(SetupIssue::Kind::databaseUnavailable);
    ASSERT_TRUE(issue);
    const std::string text = pillText(shown.pill).toStdString();
    EXPECT_NE(text.find("The library file " + file.string() + " can't be read: permission denied"), std::string::npos)
        << text;
    EXPECT_NE(text.find("chmod u+rw '" + file.string() + "'"), std::string::npos) << text;
    EXPECT_NE(text.find("It was left unchanged"), std::string::npos) << text;
    EXPECT_TRUE(shown.pill->findChild<QPushButton*>(QStringLiteral("Reveal Data Folder")));
    EXPECT_FALSE(shown.pill->findChild<QPushButton*>(QStringLiteral("Start New Library")));

    // Asked again while nothing changed: the same, and the file as it was. The retry has been
    // answered once it asks for the library to be read again, which it does after trying the file
    // (nothing else asks for that here: no handheld, no session).
    QSignalSpy retried(shown.coordinator.get(), &SessionCoordinator::libraryRefreshRequested);
    ASSERT_NO_FATAL_FAILURE(shown.clickRetry());
    ASSERT_TRUE(waitFor([&] { return retried.count() > 0; })) << "the retry was not answered";
    EXPECT_EQ(shown.coordinator->store(), nullptr);
    EXPECT_TRUE(issueOf(*shown.coordinator, SetupIssue::Kind::databaseUnavailable));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(bytes(file), before);

    ASSERT_NO_FATAL_FAILURE(shown.clickRetry());
    ASSERT_TRUE(waitFor([&] { return shown.coordinator->store() != nullptr; }));
    EXPECT_FALSE(issueOf(*shown.coordinator, SetupIssue::Kind::databaseUnavailable));
    ASSERT_EQ(shown.coordinator->store()->games().size(), 1u);
    EXPECT_EQ(shown.coordinator->store()->games().front().displayName, "Star Hopper");
}

// A library on a full disk: said as soon as the library opens, with the folder and the space left;
// writes fail meanwhile and lose nothing; Retry with room again takes the notice away; a write that
// meets the full disk later says it again, and the next write that gets through takes it away.
TEST(LibraryOnThisPC, AFullDiskIsSaidAtOnceWhileItLastsAndNothingIsLost) {
    if (!ownMounts.ready) GTEST_SKIP() << ownMounts.why;
    QTemporaryDir dir;
    const fs::path folder = dir.filePath(QStringLiteral("data")).toStdString();
    ASSERT_NO_FATAL_FAILURE(mountSmallDisk(folder, "2m"));
    const Unmounted unmounted{folder};
    Env data("VANTLE_DATA_DIR", folder.string());
    const fs::path file = SessionCoordinator::databaseURL();
    apptest::writeSmallLibrary(file);
    const fs::path filler = folder / "filler";
    ASSERT_NO_FATAL_FAILURE(fillUp(filler));

    Window shown;
    const auto issue = shown.waitForIssue(SetupIssue::Kind::libraryNotRecording);
    ASSERT_TRUE(issue) << "nothing said of the full disk";
    const std::string text = pillText(shown.pill).toStdString();
    EXPECT_EQ(text.rfind("Nothing new can be recorded in the library: the disk holding " + folder.string() +
                             " is full (0 bytes free).",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("Free some space on that disk, then Retry."), std::string::npos) << text;
    ASSERT_TRUE(shown.coordinator->store());
    EXPECT_ANY_THROW(shown.coordinator->store()->upsertDevice(anotherHandheld("RP5SIM0002")));
    QCoreApplication::sendPostedEvents();  // what the failed write reported
    EXPECT_TRUE(issueOf(*shown.coordinator, SetupIssue::Kind::libraryNotRecording)) << "said only until a write";

    // Retry while the disk is still full says the same; with room again the notice goes.
    ASSERT_NO_FATAL_FAILURE(shown.clickRetry());
    EXPECT_TRUE(issueOf(*shown.coordinator, SetupIssue::Kind::libraryNotRecording));
    fs::remove(filler);
    ASSERT_NO_FATAL_FAILURE(shown.clickRetry());
    ASSERT_TRUE(waitFor([&] { return !issueOf(*shown.coordinator, SetupIssue::Kind::libraryNotRecording); }));

    // Full again while the library is open: the first write that meets it says so.
    ASSERT_NO_FATAL_FAILURE(fillUp(filler));
    EXPECT_ANY_THROW(shown.coordinator->store()->upsertDevice(anotherHandheld("RP5SIM0003")));
    ASSERT_TRUE(waitFor([&] { return issueOf(*shown.coordinator, SetupIssue::Kind::libraryNotRecording).has_value(); }));
    fs::remove(filler);
    EXPECT_NO_THROW(shown.coordinator->store()->upsertDevice(anotherHandheld("RP5SIM0004")));
    ASSERT_TRUE(waitFor([&] { return !issueOf(*shown.coordinator, SetupIssue::Kind::libraryNotRecording); }));

    const auto held = heldIn(file);
    EXPECT_EQ(held.games, std::vector<std::string>{"Star Hopper"});
    EXPECT_EQ(held.integrity, "ok");
    std::vector<std::string> serials;
    for (const auto& device : shown.coordinator->store()->devices()) serials.push_back(device.serial);
    EXPECT_EQ(serials, (std::vector<std::string>{"RP5SIM0001", "RP5SIM0004"}));
    shown.window->close();
}

// A first start on a full disk: the library cannot be made, which is said with the disk and what to
// do; once there is room, Retry makes it.
TEST(LibraryOnThisPC, ALibraryThatCannotBeMadeOnAFullDiskIsSaidAndMadeOnRetry) {
    if (!ownMounts.ready) GTEST_SKIP() << ownMounts.why;
    QTemporaryDir dir;
    const fs::path folder = dir.filePath(QStringLiteral("data")).toStdString();
    ASSERT_NO_FATAL_FAILURE(mountSmallDisk(folder, "1m"));
    const Unmounted unmounted{folder};
    Env data("VANTLE_DATA_DIR", folder.string());
    const fs::path file = SessionCoordinator::databaseURL();
    const fs::path filler = folder / "filler";
    ASSERT_NO_FATAL_FAILURE(fillUp(filler));

    Window shown;
    const auto issue = shown.waitForIssue(SetupIssue::Kind::databaseUnavailable);
    ASSERT_TRUE(issue);
    const std::string text = pillText(shown.pill).toStdString();
    EXPECT_EQ(text.rfind("The library file " + file.string() + " can't be made: the disk holding " + folder.string() +
                             " is full (",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("Free some space on that disk, then Retry."), std::string::npos) << text;
    EXPECT_FALSE(shown.pill->findChild<QPushButton*>(QStringLiteral("Start New Library")));

    fs::remove(filler);
    ASSERT_NO_FATAL_FAILURE(shown.clickRetry());
    ASSERT_TRUE(waitFor([&] { return shown.coordinator->store() != nullptr; }));
    EXPECT_FALSE(issueOf(*shown.coordinator, SetupIssue::Kind::databaseUnavailable));
    EXPECT_FALSE(issueOf(*shown.coordinator, SetupIssue::Kind::libraryNotRecording));
    EXPECT_NO_THROW(shown.coordinator->store()->upsertDevice(anotherHandheld("RP5SIM0002")));
}

// A library on a file system mounted read-only, and a library file that may not be written: said at
// once, naming the file system or the file, with what to do; writes fail and change nothing; once
// it is put right, Retry opens the file for writing again and the notice goes.
TEST(LibraryOnThisPC, AReadOnlyFileSystemOrFileIsSaidAtOnceUntilItIsPutRight) {
    if (!ownMounts.ready) GTEST_SKIP() << ownMounts.why;
    const struct {
        const char* how;
        bool fileSystem;
    } cases[] = {{"a file system mounted read-only", true}, {"a file that may not be written", false}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.how);
        QTemporaryDir dir;
        const fs::path folder = dir.filePath(QStringLiteral("data")).toStdString();
        ASSERT_NO_FATAL_FAILURE(mountSmallDisk(folder, "4m"));
        const Unmounted unmounted{folder};
        Env data("VANTLE_DATA_DIR", folder.string());
        const fs::path file = SessionCoordinator::databaseURL();
        apptest::writeSmallLibrary(file);
        {
            // The folders a start makes, made while they can be: only the library is in question.
            Window first;
            ASSERT_TRUE(waitFor([&] { return first.coordinator->store() != nullptr; }));
        }
        const std::string before = bytes(file);
        std::optional<WithoutFileOverride> asAnyone;
        if (each.fileSystem) {
            ASSERT_NO_FATAL_FAILURE(remount(folder, true));
        } else {
            fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            asAnyone.emplace();
        }

        {
            Window shown;
            const auto issue = shown.waitForIssue(SetupIssue::Kind::libraryNotRecording);
            ASSERT_TRUE(issue) << "nothing said of the library that cannot be written";
            const std::string text = pillText(shown.pill).toStdString();
            const std::string reason =
                each.fileSystem ? "the file system holding " + folder.string() + " is mounted read-only"
                                : file.string() + " may not be written (it belongs to ";
            EXPECT_EQ(text.rfind("Nothing new can be recorded in the library: " + reason, 0), 0u) << text;
            EXPECT_NE(text.find(each.fileSystem ? "Mount it read-write again, then Retry."
                                                : "chmod u+w '" + file.string() + "'"),
                      std::string::npos)
                << text;
            ASSERT_TRUE(shown.coordinator->store());
            EXPECT_ANY_THROW(shown.coordinator->store()->upsertDevice(anotherHandheld("RP5SIM0002")));
            EXPECT_EQ(bytes(file), before);

            if (each.fileSystem) {
                ASSERT_NO_FATAL_FAILURE(remount(folder, false));
            } else {
                fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
            }
            ASSERT_NO_FATAL_FAILURE(shown.clickRetry());
            ASSERT_TRUE(waitFor([&] { return !issueOf(*shown.coordinator, SetupIssue::Kind::libraryNotRecording); }))
                << pillText(shown.pill).toStdString();
            EXPECT_NO_THROW(shown.coordinator->store()->upsertDevice(anotherHandheld("RP5SIM0003")));
        }
        asAnyone.reset();
        const auto held = heldIn(file);
        EXPECT_EQ(held.games, std::vector<std::string>{"Star Hopper"});
        EXPECT_EQ(held.integrity, "ok");
    }
}

// A save that cannot be copied to this PC because its disk is full or read-only: Play stops before
// anything is launched and says which disk and why; a game quit while the disk is full says its saves
// stay on the handheld, and why. The handheld is the simulated one with RetroArch and a save of the game.
TEST(SaveCopiesOnThisPC, ADiskThatRefusesTheCopyStopsTheLaunchAndIsSaidAfterTheQuit) {
    if (!ownMounts.ready) GTEST_SKIP() << ownMounts.why;
    HandheldOnSmallDisk handheld;
    ASSERT_NO_FATAL_FAILURE(handheld.setUp());
    const fs::path& folder = handheld.folder;
    const fs::path& fsRoot = handheld.fsRoot;
    const fs::path save = fs::path(fsRoot) / "storage/emulated/0/RetroArch/saves/Cave Runner (World) (Homebrew).srm";
    std::string saved(8192, '\0');
    for (std::size_t i = 0; i < saved.size(); ++i) saved[i] = static_cast<char>((i * 7 + 13) % 256);
    std::ofstream(save, std::ios::binary) << saved;

    VantleApplication application;
    auto* coordinator = application.coordinator();
    const Game game = startedWithGame(application, "Cave Runner");
    ASSERT_TRUE(game.id);
    std::vector<std::string> notices;
    QObject::connect(coordinator, &SessionCoordinator::quitNoticeChanged, coordinator, [&] {
        if (coordinator->quitNotice()) notices.push_back(*coordinator->quitNotice());
    });
    const fs::path filler = folder / "filler";

    // Before the launch: the protective copy cannot be written, so nothing is launched.
    ASSERT_NO_FATAL_FAILURE(fillUp(filler));
    coordinator->play(game);
    ASSERT_TRUE(waitFor([&] { return coordinator->errorMessage().has_value(); }, 120000));
    const std::string refusal = *coordinator->errorMessage();
    // Said in the person's words, naming the save as the handheld shows it, with what the copy needs.
    EXPECT_EQ(refusal.rfind("Couldn't store the save copy of Cave Runner (World) (Homebrew).srm on this PC: the "
                            "disk holding " + (folder / "Backups").string() + " is full (",
                            0),
              0u)
        << refusal;
    EXPECT_NE(refusal.find(" free), and the copy needs 8.2 KB. Nothing was launched; the handheld file was not "
                           "changed. Free some space on that disk, then play again."),
              std::string::npos)
        << refusal;
    // The refused copy leaves no folder among the backups.
    for (const auto& entry : fs::recursive_directory_iterator(folder / "Backups"))
        EXPECT_FALSE(entry.is_directory() && fs::is_empty(entry.path())) << entry.path();
    EXPECT_NE(coordinator->state().kind, SessionState::Kind::streaming);
    // The refused play has let go of the session engine before the next one.
    ASSERT_TRUE(waitFor([&] {
        return coordinator->playInFlight() == 0 && !coordinator->state().isActive() && !coordinator->hasArmedSession() &&
               !coordinator->sessionManager()->state().isActive();
    }));

    // With room, the game plays; the disk fills while it does, and the quit says what became of the saves.
    fs::remove(filler);
    coordinator->setErrorMessage(std::nullopt);
    coordinator->play(game);
    ASSERT_TRUE(waitFor([&] {
        return coordinator->state().kind == SessionState::Kind::streaming || coordinator->errorMessage().has_value();
    }, 120000));
    ASSERT_EQ(coordinator->state().kind, SessionState::Kind::streaming) << coordinator->errorMessage().value_or("");
    ASSERT_NO_FATAL_FAILURE(fillUp(filler));
    coordinator->quit();
    ASSERT_TRUE(waitFor([&] { return !coordinator->state().isActive() && !coordinator->hasArmedSession(); }, 120000))
        << coordinator->errorMessage().value_or("");
    // Said as an error, which stays until it is dismissed; the library on the same full disk could
    // not record the session's end either, which is said after it.
    const std::string backupSaid = "Cave Runner closed. Saves could not be backed up to this PC: the disk holding " +
                                   (folder / "Backups").string() +
                                   " is full (0 bytes free), and the copy needs 8.2 KB. They stay on the handheld as "
                                   "they are. Free some space on that disk so that the next quit backs them up.";
    const std::string said = backupSaid +
                             " The library couldn't record how this session of Cave Runner ended: the disk holding " +
                             folder.string() + " is full (0 bytes free). Vantle records it at its next start with room for it.";
    ASSERT_TRUE(waitFor([&] { return coordinator->errorMessage() == said; }, 60000))
        << coordinator->errorMessage().value_or("");
    EXPECT_EQ(notices, std::vector<std::string>{"Cave Runner closed"});
    // Kept for the quit's last word before Vantle closes; the missed backup is said again at the
    // next start, with the disk's trouble while it lasts.
    EXPECT_EQ(coordinator->missedBackupOfQuit().value_or(""), said);
    coordinator->setErrorMessage(std::nullopt);
    coordinator->sayMissedBackups();
    EXPECT_EQ(coordinator->errorMessage().value_or(""), backupSaid);

    // The backups folder on a file system mounted read-only: the copy's folder cannot be made, and
    // Play says so.
    fs::remove(filler);
    const fs::path backups = folder / "Backups";
    ASSERT_NO_FATAL_FAILURE(mountSmallDisk(backups, "1m"));
    const Unmounted backupsUnmounted{backups};
    ASSERT_NO_FATAL_FAILURE(remount(backups, true));
    coordinator->setErrorMessage(std::nullopt);
    coordinator->play(game);
    ASSERT_TRUE(waitFor([&] {
        return coordinator->state().kind == SessionState::Kind::streaming || coordinator->errorMessage().has_value();
    }, 120000));
    EXPECT_EQ(coordinator->errorMessage().value_or(""),
              "Couldn't store a save copy on this PC: the file system holding " +
                  (folder / "Backups").string() + " is mounted read-only. Nothing was launched. Mount it read-write "
                  "again, then play again.");
    // The refused play has let go of the session engine before the next one.
    ASSERT_TRUE(waitFor([&] {
        return coordinator->playInFlight() == 0 && !coordinator->state().isActive() && !coordinator->hasArmedSession() &&
               !coordinator->sessionManager()->state().isActive();
    }));
    EXPECT_EQ(bytes(save), saved) << "the handheld's save was changed";
    application.mainWindow()->close();
}

// The disk full when the game is quit as Vantle closes: the saves stay on the handheld, and the
// library cannot record how the session ended either; both are said, in the words Vantle closes
// with. At the next start, with room again, the session is recorded as the quit it was (not as one
// that run broke off), and the missed backup is said without the disk's trouble, which is past.
TEST(SaveCopiesOnThisPC, AFullDiskAtTheQuitSaysTheEndItCouldNotRecordAndTheNextStartRecordsIt) {
    if (!ownMounts.ready) GTEST_SKIP() << ownMounts.why;
    HandheldOnSmallDisk handheld;
    ASSERT_NO_FATAL_FAILURE(handheld.setUp());
    const fs::path& folder = handheld.folder;
    const fs::path save =
        fs::path(handheld.fsRoot) / "storage/emulated/0/RetroArch/saves/Cave Runner (World) (Homebrew).srm";
    std::ofstream(save, std::ios::binary) << std::string(4096, '\x5a');
    const fs::path filler = folder / "filler";
    int64_t sessionID = 0;
    int64_t gameID = 0;
    {
        VantleApplication application;
        auto* coordinator = application.coordinator();
        const Game game = startedWithGame(application, "Cave Runner");
        ASSERT_TRUE(game.id);
        gameID = *game.id;
        coordinator->play(game);
        ASSERT_TRUE(waitFor([&] {
            return coordinator->state().kind == SessionState::Kind::streaming || coordinator->errorMessage().has_value();
        }, 120000));
        ASSERT_EQ(coordinator->state().kind, SessionState::Kind::streaming) << coordinator->errorMessage().value_or("");
        const auto open = coordinator->ensureStore()->openSessions();
        ASSERT_EQ(open.size(), 1u);
        sessionID = *open.front().id;
        ASSERT_NO_FATAL_FAILURE(fillUp(filler));
        // Ctrl+Q's quit, as the application's quit runs it: the engine's own quit on a worker, its
        // answer once everything the quit published has been applied.
        CoordinatorQuitEngine quitting(coordinator);
        std::optional<bool> quitDone;
        quitting.quitSession([&](bool done) { quitDone = done; });
        ASSERT_TRUE(waitFor([&] { return quitDone.has_value(); }, 180000));
        EXPECT_TRUE(*quitDone) << "the session stayed armed";
        const std::string full = " is full (0 bytes free)";
        const std::string said =
            "Cave Runner closed. Saves could not be backed up to this PC: the disk holding " + (folder / "Backups").string() +
            full + ", and the copy needs 4.1 KB. They stay on the handheld as they are. Free some space on that disk so that the next quit backs "
            "them up. The library couldn't record how this session of Cave Runner ended: the disk holding " +
            folder.string() + full + ". Vantle records it at its next start with room for it.";
        EXPECT_EQ(coordinator->errorMessage().value_or(""), said);
        // The words Vantle closes with.
        EXPECT_EQ(quitting.closingWarning().value_or(""), said);
        const auto row = coordinator->ensureStore()->openSessions();
        ASSERT_EQ(row.size(), 1u) << "the end was written on a full disk";
        application.mainWindow()->close();
    }

    // The next start, with room on the disk again.
    fs::remove(filler);
    VantleApplication application;
    auto* coordinator = application.coordinator();
    ASSERT_TRUE(startedWithGame(application, "Cave Runner").id);
    auto database = coordinator->ensureStore();
    EXPECT_TRUE(database->openSessions().empty());
    std::optional<Session> ended;
    for (const auto& session : database->sessions(gameID))
        if (session.id == sessionID) ended = session;
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitKind, SessionExitKind::graceful);
    EXPECT_TRUE(ended->endedAt);
    std::vector<PlayEventKind> events;
    for (const auto& event : database->playEvents(gameID))
        if (event.sessionID == sessionID) events.push_back(event.kind);
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<PlayEventKind>{PlayEventKind::launched, PlayEventKind::exited}));
    EXPECT_EQ(coordinator->recoveryNotice(), std::nullopt) << "the quit was taken for a run broken off";
    EXPECT_EQ(coordinator->errorMessage().value_or(""),
              "The saves of Cave Runner were not backed up to this PC when it last closed, as this PC's disk could not "
              "take them then. They stay on the handheld as they were; the next quit backs them up.");
    application.mainWindow()->close();
}

// The game's own folder among the backups that this user may not write (the Backups folder above it
// may): the refused copy names that folder, why, and what to do.
TEST(SaveCopiesOnThisPC, AGamesBackupsFolderThatMayNotBeWrittenIsNamedWithWhatToDo) {
    if (!ownMounts.ready) GTEST_SKIP() << ownMounts.why;
    HandheldOnSmallDisk handheld;
    ASSERT_NO_FATAL_FAILURE(handheld.setUp());
    const fs::path save =
        fs::path(handheld.fsRoot) / "storage/emulated/0/RetroArch/saves/Cave Runner (World) (Homebrew).srm";
    const std::string saved(4096, 'c');
    std::ofstream(save, std::ios::binary) << saved;
    WithoutFileOverride asAnyone;

    VantleApplication application;
    auto* coordinator = application.coordinator();
    const Game game = startedWithGame(application, "Cave Runner");
    ASSERT_TRUE(game.id);
    const fs::path gameFolder = handheld.folder / "Backups" / std::to_string(*game.id);
    fs::create_directories(gameFolder);
    fs::permissions(gameFolder, fs::perms::owner_read | fs::perms::owner_exec);

    coordinator->play(game);
    ASSERT_TRUE(waitFor([&] {
        return coordinator->state().kind == SessionState::Kind::streaming || coordinator->errorMessage().has_value();
    }, 120000));
    const std::string refusal = coordinator->errorMessage().value_or("");
    EXPECT_EQ(refusal.rfind("Couldn't store a save copy on this PC: nothing may be written in " + gameFolder.string(), 0),
              0u)
        << refusal;
    EXPECT_NE(refusal.find("Nothing was launched. Allow it with chmod u+w '" + gameFolder.string() +
                           "' (ls -l shows its permissions), then play again."),
              std::string::npos)
        << refusal;
    ASSERT_TRUE(waitFor([&] {
        return coordinator->playInFlight() == 0 && !coordinator->state().isActive() && !coordinator->hasArmedSession();
    }));
    EXPECT_EQ(bytes(save), saved) << "the handheld's save was changed";
    fs::permissions(gameFolder, fs::perms::owner_all);
    application.mainWindow()->close();
}

// A library on a file system mounted read-only, the first Play of a game without a save yet: the
// play could not be recorded nor its first save kept, so it is refused before anything is started on
// the handheld, in the words of a refused save copy, with and without a Backups folder made yet.
TEST(SaveCopiesOnThisPC, AReadOnlyLibraryRefusesAFirstPlayBeforeTheLaunch) {
    if (!ownMounts.ready) GTEST_SKIP() << ownMounts.why;
    HandheldOnSmallDisk handheld;
    ASSERT_NO_FATAL_FAILURE(handheld.setUp());
    const fs::path& folder = handheld.folder;
    const fs::path& fsRoot = handheld.fsRoot;
    ProcessRunner& runner = handheld.runner;
    const std::string& ctl = handheld.ctl;
    ASSERT_FALSE(fs::exists(fs::path(fsRoot) / "storage/emulated/0/RetroArch/saves/Star Hopper (World) (Homebrew).srm"));

    // The library as a first start makes it, with the handheld's games.
    const auto started = [&](VantleApplication& application) {
        application.start();
        auto* coordinator = application.coordinator();
        return waitFor([&] {
            return coordinator->devices().size() == 1 && coordinator->libraryGames().size() == 7 &&
                   coordinator->adbStatus(coordinator->devices().front()) == ADBDeviceStatus::device;
        }, 120000);
    };
    {
        VantleApplication application;
        ASSERT_TRUE(started(application));
        application.mainWindow()->close();
    }
    // No Backups folder yet, as before a first play on a library whose folder was never written.
    const fs::path backups = folder / "Backups";
    fs::remove_all(backups);

    for (const bool withBackups : {false, true}) {
        SCOPED_TRACE(withBackups ? "with a Backups folder" : "without a Backups folder");
        if (withBackups) {
            ASSERT_NO_FATAL_FAILURE(remount(folder, false));
            fs::create_directories(backups);
        }
        ASSERT_NO_FATAL_FAILURE(remount(folder, true));
        const std::string before = bytes(SessionCoordinator::databaseURL());
        VantleApplication application;
        ASSERT_TRUE(started(application));
        auto* coordinator = application.coordinator();
        Game game;
        for (const auto& each : coordinator->libraryGames())
            if (each.displayName == "Star Hopper") game = each;
        ASSERT_TRUE(game.id);
        ASSERT_EQ(runner.run(ctl, {"argv", "--clear"}, 60).exitCode, 0);
        coordinator->play(game);
        ASSERT_TRUE(waitFor([&] {
            return coordinator->state().kind == SessionState::Kind::streaming || coordinator->errorMessage().has_value();
        }, 120000));
        EXPECT_EQ(coordinator->errorMessage().value_or(""),
                  "Couldn't store a save copy on this PC: the file system holding " +
                      (withBackups ? backups : folder).string() +
                      " is mounted read-only. Nothing was launched. Mount it read-write again, then play again.");
        ASSERT_TRUE(waitFor([&] {
            return coordinator->playInFlight() == 0 && !coordinator->state().isActive() &&
                   !coordinator->hasArmedSession() && !coordinator->sessionManager()->state().isActive();
        }));
        // Nothing was started on the handheld.
        std::istringstream lines(runner.run(ctl, {"argv"}, 60).stdoutText);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_EQ(line.find("am start"), std::string::npos) << "a refused play reached the handheld: " << line;
        }
        EXPECT_EQ(bytes(SessionCoordinator::databaseURL()), before);
        application.mainWindow()->close();
    }
}
