// The session bus a Vantle uses: the one the environment names, or the one at the desktop's usual
// place; never one the bus library starts for it (that start forks a thread of a running program,
// whose child can wait forever on a lock another thread held, and the start with it).
#include <gtest/gtest.h>
#include "../support/QtWait.hpp"
#include "../support/SimulatedPC.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <list>

#include "App/SessionBus.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace session_bus_tests {

namespace {

namespace fs = std::filesystem;
using Env = vantle::testsupport::ScopedEnv;

TEST(SessionBusAddress, TheBusSocketOfTheRuntimeFolder) {
    const struct {
        const char* runtimeFolder;
        const char* address;
    } cases[] = {
        {"/run/user/1000", "unix:path=/run/user/1000/bus"},
        {"/run/user/1000/", "unix:path=/run/user/1000/bus"},
        {"/tmp/my runtime,dir=x;y%", "unix:path=/tmp/my%20runtime%2cdir%3dx%3by%25/bus"},
        {"/tmp/caf\xc3\xa9", "unix:path=/tmp/caf%c3%a9/bus"},
        // Unset, empty or relative: not a runtime folder, the usual one is taken.
        {nullptr, "unix:path=/run/user/1000/bus"},
        {"", "unix:path=/run/user/1000/bus"},
        {"run/user/1000", "unix:path=/run/user/1000/bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runtimeFolder ? c.runtimeFolder : "(unset)");
        EXPECT_EQ(vantle::app::standardSessionBusAddress(c.runtimeFolder, 1000), c.address);
    }
}

TEST(SessionBusAddress, AnAddressGivenIsKept) {
    Env runtime("XDG_RUNTIME_DIR", std::string("/run/user/77"));
    {
        Env given("DBUS_SESSION_BUS_ADDRESS", std::string("unix:abstract=/tmp/dbus-given,guid=0123"));
        vantle::app::settleSessionBusAddress();
        EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:abstract=/tmp/dbus-given,guid=0123");
    }
    for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
        Env unset("DBUS_SESSION_BUS_ADDRESS", none);
        vantle::app::settleSessionBusAddress();
        EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/77/bus");
    }
}

// The real vantle started where no session bus runs, with a display named (the bus library starts
// a bus only for a program on a display) and a dbus-launch on PATH that notes each run: the start
// completes and dbus-launch never ran.
TEST(SessionBusStart, ARealStartWithNoBusNeverStartsOne) {
    // The bus library runs its own installed dbus-launch before any on PATH: with one installed this
    // test would start a real bus instead of noting the attempt.
    if (fs::exists("/usr/bin/dbus-launch")) GTEST_SKIP() << "dbus-launch is installed; its runs cannot be noted";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root = dir.path().toStdString();
    std::list<Env> env;
    env.emplace_back("VANTLE_STREAM_DRIVER", std::nullopt);
    env.emplace_back("VANTLE_ARTWORK_NETWORK", std::string("0"));
    ASSERT_TRUE(vantle::testsupport::simulatedPC(root.string(), env));

    const fs::path runtime = root / "runtime";
    const fs::path tools = root / "tools";
    const fs::path noted = root / "dbus-launch-ran";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    fs::create_directories(tools);
    {
        std::ofstream script(tools / "dbus-launch");
        script << "#!/bin/sh\necho \"$*\" >> '" << noted.string() << "'\nexit 1\n";
    }
    fs::permissions(tools / "dbus-launch", fs::perms::owner_all);

    auto environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
    environment.insert(QStringLiteral("VANTLE_DATA_DIR"), QString::fromStdString((root / "data").string()));
    environment.insert(QStringLiteral("PATH"),
                       QString::fromStdString(tools.string()) + ':' + environment.value(QStringLiteral("PATH")));
    QProcess vantle;
    vantle.setProcessEnvironment(environment);
    vantle.setProcessChannelMode(QProcess::MergedChannels);
    vantle.start(QStringLiteral(VANTLE_APP_BINARY), {});
    ASSERT_TRUE(vantle.waitForStarted(30000));
    QByteArray output;
    // Bounds only a hung start.
    const bool complete = vantle::qttest::waitFor([&] {
        output += vantle.readAll();
        return output.contains("[start] the library window is complete") || vantle.state() == QProcess::NotRunning;
    }, 90000);
    EXPECT_TRUE(complete && vantle.state() == QProcess::Running) << output.toStdString();
    EXPECT_FALSE(fs::exists(noted)) << "dbus-launch ran while Vantle started";
    vantle.kill();
    vantle.waitForFinished(30000);
}

}  // namespace

}  // namespace session_bus_tests
