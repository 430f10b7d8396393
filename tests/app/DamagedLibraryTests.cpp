// A library file that cannot be used, met by the real main window at start-up: the notice names the
// file, the file is left byte for byte as it was (Retry included), and "Start New Library" moves it
// aside under a dated name, kept whole, and opens a new library that works.
#include <gtest/gtest.h>
#include "../support/QtWait.hpp"
#include "../support/ScopedEnv.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "App/MainWindow.hpp"
#include "Library/NoticePill.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Preferences.hpp"

namespace {

using namespace vantle;
using namespace vantle::app;
namespace fs = std::filesystem;

using vantle::qttest::waitFor;

std::string bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void overwrite(const fs::path& file, std::streamoff at, const std::string& with) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(at);
    out.write(with.data(), static_cast<std::streamsize>(with.size()));
}

// A real library with a handheld and a game, then damaged the way a disk or a crash damages it.
void writeLibrary(const fs::path& file) {
    VantleDatabase database(file);
    Device device;
    device.serial = "RP5SIM0001";
    device.displayName = "Retroid Pocket 5";
    device = database.upsertDevice(device);
    Game game;
    game.deviceID = *device.id;
    game.displayName = "Star Hopper";
    game.system = GameSystem::nes;
    game.romPathOrURI = "/storage/emulated/0/roms/nes/Star Hopper.nes";
    database.upsertGames({game});
}

QString pillText(QWidget* pill) {
    auto* label = pill->findChild<QLabel*>(QStringLiteral("message"));
    return label ? label->text() : QString();
}

}  // namespace

TEST(DamagedLibrary, TheFileIsNamedKeptAndMovedAsideForANewLibrary) {
    const struct {
        const char* how;
        std::streamoff at;
        std::string with;
    } damages[] = {
        {"the first page's table tree overwritten", 100, std::string(400, '\xFF')},
        {"the file's header overwritten", 0, std::string(100, 'x')},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.how);
        QTemporaryDir dir;
        testsupport::ScopedEnv data("VANTLE_DATA_DIR", dir.filePath(QStringLiteral("data")).toStdString());
        const fs::path file = SessionCoordinator::databaseURL();
        writeLibrary(file);
        overwrite(file, damage.at, damage.with);
        const std::string damaged = bytes(file);

        CoordinatorServices services;
        services.locateADB = []() -> std::optional<std::string> { return std::nullopt; };
        SessionCoordinator coordinator(std::make_shared<InMemoryPreferences>(), services);
        MainWindow window(&coordinator);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* pill = window.findChild<NoticePill*>(QStringLiteral("noticePill"));
        ASSERT_TRUE(pill);
        // The start-up work meets the file: the notice says where it is and offers a new library.
        const auto databaseIssue = [&] {
            for (const auto& issue : coordinator.issues())
                if (issue.kind == SetupIssue::Kind::databaseUnavailable) return true;
            return false;
        };
        ASSERT_TRUE(waitFor(databaseIssue));
        coordinator.clearIssue(SetupIssue::Family::adb);  // this PC has no adb: the pill shows one issue at a time
        ASSERT_TRUE(waitFor([&] { return pill->findChild<QPushButton*>(QStringLiteral("Start New Library")); }))
            << pillText(pill).toStdString();
        EXPECT_TRUE(pillText(pill).contains(QString::fromStdString(file.string()))) << pillText(pill).toStdString();
        EXPECT_TRUE(pillText(pill).contains(QStringLiteral("left unchanged"))) << pillText(pill).toStdString();

        // Retry meets the same file and leaves it as it is.
        QTest::mouseClick(pill->findChild<QPushButton*>(QStringLiteral("Retry")), Qt::LeftButton);
        waitFor([] { return false; }, 300);
        EXPECT_EQ(coordinator.store(), nullptr);
        EXPECT_EQ(bytes(file), damaged);

        QTest::mouseClick(pill->findChild<QPushButton*>(QStringLiteral("Start New Library")), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return coordinator.store() != nullptr; })) << "no new library was opened";
        EXPECT_FALSE(databaseIssue());
        // The old file is beside the new one, byte for byte, under a dated name the notice gives.
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            const auto name = entry.path().filename().string();
            if (name.rfind("vantle-set-aside-", 0) == 0 && entry.path().extension() == ".sqlite") aside.push_back(entry.path());
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(bytes(aside.front()), damaged);
        ASSERT_TRUE(waitFor([&] { return coordinator.recoveryNotice().has_value(); }));
        EXPECT_EQ(*coordinator.recoveryNotice(),
                  "A new library was started. The old library file is kept in the data folder as " +
                      aside.front().filename().string() + ".");
        // The new library is a working one, ready for the handheld's next sync.
        Device device;
        device.serial = "RP5SIM0001";
        EXPECT_NO_THROW(coordinator.store()->upsertDevice(device));
        EXPECT_NE(bytes(file), damaged);
        ASSERT_TRUE(waitFor([&] {
            return coordinator.catalogLoadState() == SessionCoordinator::CatalogLoadState::ready;
        }));
        window.close();
    }
}
