#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.hpp"
#include "VantleController/ADBBonjour.hpp"
#include "VantleSupport/Log.hpp"
#include "../support/InOwnProcess.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

ResolvedAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return {AF_INET, {a, b, c, d}}; }
ResolvedAddress v6() { return {AF_INET6, std::vector<std::uint8_t>(16, 0x20)}; }

// A browse that reports only what the test tells it to, through the events object it was given.
struct ScriptedBrowse {
    ServiceBrowserEvents* events = nullptr;
    ServiceBrowserFactory factory() {
        return [this](const std::string& type, ServiceBrowserEvents& e) -> std::unique_ptr<ServiceBrowsing> {
            EXPECT_EQ(type, "_adb-tls-connect._tcp");
            events = &e;
            return std::make_unique<ServiceBrowsing>();
        };
    }
};

std::vector<std::string> names(const std::vector<ADBServiceEndpoint>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.serviceName + "@" + e.host + ":" + std::to_string(e.port));
    return out;
}

TEST(ADBBonjourList, KeepsOneEntryPerServiceInResolveOrderAndDropsRemovedOnes) {
    ScriptedBrowse browse;
    ADBBonjour bonjour(browse.factory());
    EXPECT_TRUE(bonjour.endpoints().empty());
    bonjour.start();
    bonjour.start();  // once
    ASSERT_NE(browse.events, nullptr);
    auto& e = *browse.events;

    e.serviceFound("adb-A-1");
    e.serviceFound("adb-B-1");
    e.serviceResolved("adb-A-1", 37001, {v4(127, 0, 0, 2)});
    e.serviceResolved("adb-B-1", 37002, {v6(), v4(127, 0, 0, 3)});  // IPv4 wins whatever the order
    EXPECT_EQ(names(bonjour.endpoints()),
              (std::vector<std::string>{"adb-A-1@127.0.0.2:37001", "adb-B-1@127.0.0.3:37002"}));
    EXPECT_EQ(bonjour.endpoints().front().kind, "connect");

    // A handheld on a new network: one entry, with the new address, at the end.
    e.serviceResolved("adb-A-1", 41000, {v4(127, 0, 0, 9)});
    EXPECT_EQ(names(bonjour.endpoints()),
              (std::vector<std::string>{"adb-B-1@127.0.0.3:37002", "adb-A-1@127.0.0.9:41000"}));

    // No usable address or port: no entry.
    e.serviceFound("adb-C-1");
    e.serviceResolved("adb-C-1", 37003, {v6()});
    e.serviceResolved("adb-C-1", 0, {v4(127, 0, 0, 4)});
    e.serviceResolved("adb-C-1", 37003, {v4(0, 0, 0, 0)});
    EXPECT_EQ(bonjour.endpoints().size(), 2u);

    // Found twice (two interfaces): gone only when both announcements are.
    e.serviceFound("adb-B-1");
    e.serviceRemoved("adb-B-1");
    EXPECT_EQ(bonjour.endpoints().size(), 2u);
    e.serviceRemoved("adb-B-1");
    EXPECT_EQ(names(bonjour.endpoints()), (std::vector<std::string>{"adb-A-1@127.0.0.9:41000"}));

    // The daemon went away: nothing it announced is known any more.
    e.allServicesLost();
    EXPECT_TRUE(bonjour.endpoints().empty());
}

TEST(ADBBonjourList, PicksTheFirstUsableIPv4Address) {
    struct Case {
        std::vector<ResolvedAddress> addresses;
        std::optional<std::string> host;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{v6()}, std::nullopt},
        {{v6(), v4(127, 0, 0, 5)}, "127.0.0.5"},
        {{v4(0, 0, 0, 0), v4(127, 0, 0, 6)}, "127.0.0.6"},
        {{ResolvedAddress{AF_INET, {127, 0, 0}}, v4(127, 0, 0, 7)}, "127.0.0.7"},  // short block skipped
        {{v4(192, 168, 1, 20)}, "192.168.1.20"},
    };
    for (const auto& c : cases) EXPECT_EQ(ADBBonjour::ipv4Host(c.addresses), c.host);
}

TEST(ADBBonjourList, ReadersSeeWholeListsWhileResolutionsArrive) {
    ScriptedBrowse browse;
    ADBBonjour bonjour(browse.factory());
    bonjour.start();
    std::atomic<bool> done = false;
    std::jthread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            browse.events->serviceResolved("adb-X-1", 1000 + i, {v4(127, 0, 0, 2)});
            browse.events->serviceResolved("adb-Y-1", 1000 + i, {v4(127, 0, 0, 3)});
        }
        done = true;
    });
    while (!done) {
        const auto list = bonjour.endpoints();
        ASSERT_LE(list.size(), 2u);
        for (const auto& e : list) ASSERT_FALSE(e.host.empty());
    }
    writer.join();
}

// MARK: The real Avahi daemon

// Runs dbus-daemon on a private bus and avahi-daemon in a network namespace of its own with only
// the loopback interface, so nothing is announced beyond this machine. Needs root (unshare).
class AvahiDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/sbin/avahi-daemon") || !fs::exists("/usr/bin/avahi-publish"))
            GTEST_SKIP() << "avahi-daemon and avahi-utils are not installed";
        if (::geteuid() != 0) GTEST_SKIP() << "the private network namespace for avahi-daemon needs root";
        if (std::system("unshare -nm true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "this machine does not allow a private network namespace (unshare -nm)";
        bus_ = dir_.path() / "bus";
        writeFile(dir_.path() / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" + bus_.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
)");
        writeFile(dir_.path() / "avahi.conf",
                  "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
                  "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
        dbus_ = std::make_unique<ChildProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + (dir_.path() / "bus.conf").string()});
        ASSERT_TRUE(waitUntil([&] { return fs::exists(bus_); })) << "dbus-daemon did not start";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus_.string()).c_str(), 1);
    }

    void startAvahi() {
        // Its run folder is a private one, so a system avahi-daemon is never disturbed.
        const std::string script = "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && "
                                   "ip link set lo up && ip link set lo multicast on && "
                                   "exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " +
                                   (dir_.path() / "avahi.conf").string();
        avahiLog_ = dir_.path() / "avahi.log";
        avahi_ = std::make_unique<ChildProcess>("/usr/bin/unshare",
                                                std::vector<std::string>{"unshare", "-nm", "sh", "-c", script},
                                                std::vector<std::string>{}, avahiLog_.string());
        ASSERT_TRUE(waitUntil([&] { return readFile(avahiLog_).find("Server startup complete") != std::string::npos; }))
            << readFile(avahiLog_);
    }

    void TearDown() override {
        avahi_.reset();
        dbus_.reset();
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    // Waits for an event; the limit only ends a hung test.
    static bool waitUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    TempDir dir_;
    fs::path bus_;
    fs::path avahiLog_;
    std::unique_ptr<ChildProcess> dbus_;
    std::unique_ptr<ChildProcess> avahi_;
};

TEST_F(AvahiDaemon, AnAnnouncedConnectServiceComesAndGoesWithItsPublisher) {
    startAvahi();
    if (HasFatalFailure()) return;
    ADBBonjour bonjour;
    bonjour.start();
    {
        ChildProcess publisher("/usr/bin/avahi-publish",
                               {"avahi-publish", "-s", "adb-ABC-x", "_adb-tls-connect._tcp", "37123"});
        ASSERT_TRUE(waitUntil([&] { return !bonjour.endpoints().empty(); })) << readFile(avahiLog_);
        const auto list = bonjour.endpoints();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].serviceName, "adb-ABC-x");
        EXPECT_EQ(list[0].kind, "connect");
        EXPECT_EQ(list[0].host, "127.0.0.1");
        EXPECT_EQ(list[0].port, 37123);
        EXPECT_EQ(list[0].advertisedHardwareSerial(), "ABC");
    }
    EXPECT_TRUE(waitUntil([&] { return bonjour.endpoints().empty(); })) << "the service outlived its publisher";
}

TEST_F(AvahiDaemon, BrowsingStartedBeforeTheDaemonFindsServicesOnceItRuns) {
    ADBBonjour bonjour;
    bonjour.start();  // the daemon is not there yet: the browse waits for it
    EXPECT_TRUE(bonjour.endpoints().empty());
    startAvahi();
    if (HasFatalFailure()) return;
    ChildProcess publisher("/usr/bin/avahi-publish", {"avahi-publish", "-s", "adb-LATE-y", "_adb-tls-connect._tcp", "41999"});
    ASSERT_TRUE(waitUntil([&] { return !bonjour.endpoints().empty(); })) << readFile(avahiLog_);
    EXPECT_EQ(bonjour.endpoints()[0].port, 41999);
    // The daemon goes away: what it announced goes with it.
    avahi_.reset();
    EXPECT_TRUE(waitUntil([&] { return bonjour.endpoints().empty(); }));
}

TEST(AvahiWithoutBus, NoSystemBusGivesAnEmptyListAndNoHang) {
    TempDir dir;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
    {
        ADBBonjour bonjour;
        bonjour.start();
        EXPECT_TRUE(bonjour.endpoints().empty());
    }  // destroying it returns
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// The Avahi client library is opened when the first browse starts: without it the browse stays
// empty, the log says why, and the rest goes on. The library being opened once per process, the
// test runs again in a process of its own with the library named as one that is not there.
TEST(AvahiWithoutItsLibrary, TheBrowseStaysEmptyAndTheLogNamesTheLibrary) {
    if (!std::getenv("VANTLE_TEST_SONAME_LIBAVAHI_CLIENT")) {
        EXPECT_TRUE(testsupport::passesInOwnProcess(
            {{"VANTLE_TEST_SONAME_LIBAVAHI_CLIENT", "libavahi-client-vantle-absent.so.3"}}))
            << "the test failed without the library";
        return;
    }
    std::vector<std::string> lines;
    setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    {
        ADBBonjour bonjour;
        bonjour.start();
        EXPECT_TRUE(bonjour.endpoints().empty());
    }
    setLogSink(nullptr);
    bool said = false;
    for (const auto& line : lines) {
        said = said || (line.find("Network discovery is off") != std::string::npos &&
                        line.find("libavahi-client-vantle-absent.so.3") != std::string::npos);
    }
    EXPECT_TRUE(said) << "no log line names the missing library";
}

}  // namespace
}  // namespace vantle
