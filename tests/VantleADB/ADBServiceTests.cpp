/*
 * Checks the ADB service on three kinds of footing: the adb installed at /usr/bin/adb, talking to
 * a server on a private port; a fake executable that gives scripted answers and records its
 * arguments; and in-memory services whose mDNS list changes per poll. The first two run real
 * processes through ProcessRunner, so arguments, output and exit status are all exercised.
 * Failures are mostly compared as whole ADBError values caught by errorOf, which pins the reason
 * text too. Waiting is tested on a ManualClock. Environment variables belong to the whole process,
 * so the tests that set one unset it again.
 */
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Text.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace adb_service_tests {

using namespace vantle;
using vantle::testing::errorOf;
using vantle::testing::FakeADB;

namespace {

// A loopback port that nothing listens on.
int closedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port number makes bind pick any free port, and getsockname then reads which one
    // it was. The socket never listens, so a connection to that port is refused as long as no
    // other program takes it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads this as the size of the buffer before it writes the real length back.
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    // The port is stored in network byte order: the bytes 0x9C 0x40 give 40000 on every host.
    return ntohs(address.sin_port);
}

std::string fixture(const std::string& name) {
    return vantle::testing::readFile(std::filesystem::path(VANTLE_FIXTURES_DIR) / "real" / name);
}

}  // namespace

// Debian's real adb (version 29) with a server of our own on a free port, stopped at the end.
class RealADB : public ::testing::Test {
protected:
    // Set before any test runs, because each adb process reads the variable when it starts.
    static void SetUpTestSuite() { ::setenv("ANDROID_ADB_SERVER_PORT", std::to_string(closedPort()).c_str(), 1); }
    static void TearDownTestSuite() {
        // An adb server outlives the command that started it, so it has to be stopped here. This
        // comes before the variable is unset: afterwards the command would go to the server on
        // adb's default port.
        ADB(std::string("/usr/bin/adb"), std::make_shared<ProcessRunner>()).killServer();
        ::unsetenv("ANDROID_ADB_SERVER_PORT");
    }
    // gtest builds the fixture anew for each test, so this object is fresh every time while the
    // server is shared by the suite.
    ADB adb{std::string("/usr/bin/adb"), std::make_shared<ProcessRunner>()};
};

// Needs a machine with no handheld attached: the private server would list one on USB as well.
TEST_F(RealADB, NoHandheldsGiveAnEmptyList) {
    adb.prewarmServer();
    EXPECT_TRUE(adb.devices().empty());
}

TEST_F(RealADB, AnUnknownSerialIsUnreachable) {
    // Getting a client for an unknown serial succeeds; the failure appears once a command runs.
    const auto client = adb.client("VANTLE-NO-SUCH-DEVICE");
    EXPECT_EQ(errorOf([&] { client->shell("echo hi"); }), ADBError::unreachable("VANTLE-NO-SUCH-DEVICE"));
    // adb 29 prints this one on standard output: "adb: error: failed to get feature set: device '…' not found".
    EXPECT_EQ(errorOf([&] { client->pull("/sdcard/a", "/tmp/a"); }), ADBError::unreachable("VANTLE-NO-SUCH-DEVICE"));
    EXPECT_EQ(errorOf([&] { client->push("/etc/hostname", "/sdcard/a"); }), ADBError::unreachable("VANTLE-NO-SUCH-DEVICE"));
    EXPECT_EQ(errorOf([&] { client->forward(0, "localabstract:x"); }), ADBError::unreachable("VANTLE-NO-SUCH-DEVICE"));
    // These last two calls report no error: isReachable turns the failure into false, and
    // removeForward drops it.
    EXPECT_FALSE(client->isReachable());
    EXPECT_NO_THROW(client->removeForward(1));
}

TEST_F(RealADB, AClosedPortGivesTheConnectFailure) {
    // Kept in a variable because the expected text quotes the number, and a second call could
    // return another port.
    const int port = closedPort();
    EXPECT_EQ(errorOf([&] { adb.connect("127.0.0.1", port); }),
              ADBError::connectFailed("127.0.0.1", port,
                                      "failed to connect to '127.0.0.1:" + std::to_string(port) + "': Connection refused"));
}

// Tied to the installed version: an adb that knows the command would not fail this way.
TEST_F(RealADB, AnAdbWithoutMDNSFailsTheServiceList) {
    // Version 29 predates `adb mdns`; the error carries adb's own words.
    EXPECT_EQ(errorOf([&] { adb.mdnsServices(); }), ADBError::commandFailed("mdns services", 1, "adb: unknown command mdns"));
}

class FakeHostADB : public ::testing::Test {
protected:
    // Must stay above adb: members are initialised in declaration order, and adb is built from
    // this object's path.
    FakeADB fake;
    ADB adb{fake.path(), std::make_shared<ProcessRunner>()};
};

TEST_F(FakeHostADB, PairingSendsTheCodeOnStandardInputOnly) {
    // The exit status is 1 although the captured text reports success, so the words decide and not
    // the status.
    fake.answer(fixture("adb-host/pair-success-shizuku1172.txt"), "", 1);
    EXPECT_NO_THROW(adb.pair("192.168.1.128", 45271, "047485"));
    EXPECT_EQ(fake.lastCall(), (std::vector<std::string>{"pair", "192.168.1.128:45271"}));
    EXPECT_EQ(fake.pairingInput(), "047485");

    // adb's failure text is the reason, without its prompt and without the code.
    fake.answer("", "Failed: Unable to start pairing client. (code 123456)\n", 1);
    const auto failed = errorOf([&] { adb.pair("192.168.1.114", 40773, "123456"); });
    // The code is masked wherever adb repeats it, here as six asterisks.
    EXPECT_EQ(failed, ADBError::pairingFailed("192.168.1.114", 40773, "Failed: Unable to start pairing client. (code ******)"));
    EXPECT_EQ(failed.message().find("123456"), std::string::npos);

    // With a small "s" this is no success: the match is case-sensitive, unlike the one for
    // connect.
    fake.answer("successfully paired to 192.168.1.128:45271\n");
    EXPECT_EQ(errorOf([&] { adb.pair("192.168.1.128", 45271, "1"); }).kind(), ADBError::Case::pairingFailed);

    // As captured: the code was typed at the prompt, then adb started its server.
    fake.answer("", "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
                    "error: protocol fault (couldn't read status message): Success\n", 1);
    // The two daemon lines are dropped, and only the error line becomes the reason.
    EXPECT_EQ(errorOf([&] { adb.pair("192.168.0.7", 38353, "111111"); }),
              ADBError::pairingFailed("192.168.0.7", 38353, "error: protocol fault (couldn't read status message): Success"));

    // Clears the record, so the empty list below proves that adb was not started for the refused
    // code.
    fake.forgetCalls();
    EXPECT_EQ(errorOf([&] { adb.pair("h", 1, "12\n34"); }).kind(), ADBError::Case::unsafeValue);
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(FakeHostADB, PairingAndConnectTimeOutsBecomeTheirFailures) {
    fake.answer("Successfully paired to x\n");
    // Far longer than the 0.3 second limits below, and it applies to both calls. The scripted text
    // would count as a successful pairing, so the failure can only come from the limit.
    fake.delay(30);
    EXPECT_EQ(errorOf([&] { adb.pair("192.0.2.20", 37099, "123456", 0.3); }),
              ADBError::pairingFailed("192.0.2.20", 37099, "timed out after 0.3s"));
    EXPECT_EQ(errorOf([&] { adb.connect("192.0.2.20", 5555, 0.3); }),
              ADBError::connectFailed("192.0.2.20", 5555, "timed out after 0.3s"));
}

TEST_F(FakeHostADB, ConnectReadsAdbsWords) {
    struct Case {
        std::string out;
        bool succeeds;
    };
    // Every row is answered with the same exit status, so only the text separates success from
    // failure. Upper and lower case are treated alike.
    const std::vector<Case> cases{
        {"connected to 192.168.9.42:5555\n", true},
        {"already connected to 192.168.9.42:5555\n", true},
        {"CONNECTED TO 192.168.9.42:5555\n", true},
        {fixture("adb-host/connect-refused-termux18976.txt"), false},
        {"failed to connect to '127.0.0.1:7555': Connection refused\n", false},
        {fixture("adb-host/connect-timeout-windows-10060-adbwifi9.txt"), false},
        {fixture("adb-host/connect-failed-to-authenticate-adbkit100.txt"), false},
    };
    for (const auto& c : cases) {
        fake.answer(c.out);
        if (c.succeeds) {
            // The result is host and port joined by a colon, the form in which `adb devices` lists
            // a network handheld.
            EXPECT_EQ(adb.connect("192.168.9.42", 5555), "192.168.9.42:5555");
            EXPECT_EQ(fake.lastCall(), (std::vector<std::string>{"connect", "192.168.9.42:5555"}));
        } else {
            // The whole output, trimmed at both ends, becomes the reason.
            EXPECT_EQ(errorOf([&] { adb.connect("192.168.9.42", 5555); }),
                      ADBError::connectFailed("192.168.9.42", 5555, text::trimmed(c.out)));
        }
    }
}

TEST_F(FakeHostADB, ListsAndServerCommands) {
    fake.answer(fixture("adb-host/devices-header-before-server-restart-unauthorized-flutter46544.txt"));
    // The capture lists this serial twice, first as unauthorized and then as device; the first
    // entry stays first.
    EXPECT_EQ(adb.devices().front(), (ADBDeviceState{"12986298", ADBDeviceStatus::unauthorized}));
    EXPECT_EQ(fake.lastCall(), (std::vector<std::string>{"devices", "-l"}));
    fake.answer("", "  * cannot start server \n", 1);
    // The reason is the trimmed error output, and the command is named without its "-l".
    EXPECT_EQ(errorOf([&] { adb.devices(); }), ADBError::commandFailed("devices", 1, "* cannot start server"));

    fake.answer(fixture("adb-host/mdns-services-adbutils111.txt"));
    EXPECT_EQ(adb.mdnsServices(), (std::vector<ADBServiceEndpoint>{{"adb-ffffffff-asdfghj", "connect", "192.168.1.2", 6666}}));
    EXPECT_EQ(fake.lastCall(), (std::vector<std::string>{"mdns", "services"}));

    // A failing status with no output: starting and stopping the server must both ignore it, or
    // the exception would end the test.
    fake.answer("", "", 1);
    adb.prewarmServer();
    EXPECT_EQ(fake.lastCall(), (std::vector<std::string>{"start-server"}));
    adb.killServer();
    EXPECT_EQ(fake.lastCall(), (std::vector<std::string>{"kill-server"}));
}

TEST(ADBService, MissingExecutable) {
    ADB missing(std::string("/nonexistent/adb"), std::make_shared<ProcessRunner>());
    // Only the listing reports the missing program; starting and stopping the server stay silent.
    EXPECT_EQ(errorOf([&] { missing.devices(); }), ADBError::adbNotFound());
    EXPECT_NO_THROW(missing.prewarmServer());
    EXPECT_NO_THROW(missing.killServer());

    FakeADB fake;
    ::setenv("VANTLE_ADB_PATH", fake.path().c_str(), 1);
    // Without an explicit path, the one in the environment variable is used.
    EXPECT_EQ(ADB(std::nullopt, std::make_shared<ProcessRunner>()).executablePath(), fake.path());
    ::unsetenv("VANTLE_ADB_PATH");
}

TEST(ADBService, OneClientPerSerialFromTheSharedPool) {
    ADB adb(std::string("/usr/bin/adb"), std::make_shared<ProcessRunner>());
    const auto a = adb.client("A");
    // Compares shared pointers, so this asks for the same object and not just an equal one.
    EXPECT_EQ(adb.client("A"), a);
    EXPECT_EQ(a->serial(), "A");
    ADB copy = adb;
    // A copied ADB shares the pool, so it hands out the client made through the original.
    EXPECT_EQ(copy.client("A"), a);
}

namespace {

// An adb service whose mDNS list is scripted per poll.
class ScriptedServices : public ADBServing {
public:
    std::vector<std::optional<std::vector<ADBServiceEndpoint>>> polls;  // nullopt: the poll fails
    // Counts failed polls too, since it is raised before the throw.
    std::size_t asked = 0;

    void pair(const std::string&, int, const std::string&, std::stop_token) override {}
    std::string connect(const std::string&, int, std::stop_token) override { return {}; }
    std::vector<ADBDeviceState> devices(std::stop_token) override { return {}; }
    std::shared_ptr<ADBClientProtocol> client(const std::string&) override { return nullptr; }
    std::vector<ADBServiceEndpoint> mdnsServices(std::stop_token) override {
        // Once the script runs out, its last entry repeats: two polls are read as 0, 1, 1, 1. At
        // least one entry is needed, or at() throws.
        const auto& poll = polls.at(std::min(asked++, polls.size() - 1));
        if (!poll) throw ADBError::commandFailed("mdns services", 1, "x");
        return *poll;
    }
};

}  // namespace

TEST(ADBService, WaitForEndpoint) {
    // The filter rejects a by its kind. The other two share a name and differ in address, so the
    // result shows which one was chosen.
    const ADBServiceEndpoint a{"adb-A-1", "connect", "10.0.0.1", 1}, b{"studio-x", "pairing", "10.0.0.2", 2},
        c{"studio-x", "pairing", "10.0.0.3", 3};
    const auto pairing = [](const ADBServiceEndpoint& e) { return e.kind == "pairing"; };
    // Shared by all the waits below, so its slept total keeps growing.
    ManualClock clock;

    ScriptedServices first;
    first.polls = {std::vector{a, b, c}};
    // The first match in list order wins, and a match in the first poll costs no sleep.
    EXPECT_EQ(first.waitForEndpoint(120, 1, pairing, {}, clock, clock), b);
    EXPECT_EQ(clock.slept(), Duration::zero());

    // Failed and empty polls count as nothing found; it keeps polling once a second.
    ScriptedServices later;
    // A failure, an empty list and a list with only the wrong kind come first, so the match is
    // found on the fourth poll.
    later.polls = {std::nullopt, std::vector<ADBServiceEndpoint>{}, std::vector{a}, std::vector{a, c}};
    EXPECT_EQ(later.waitForEndpoint(120, 1, pairing, {}, clock, clock), c);
    EXPECT_EQ(later.asked, 4u);

    ScriptedServices never;
    never.polls = {std::nullopt};
    // Taken so that only this wait's sleep is measured.
    const auto before = clock.slept();
    // Every poll fails, yet the caller sees the timeout and not the error of a poll.
    EXPECT_EQ(errorOf([&] { never.waitForEndpoint(10, 1, pairing, {}, clock, clock); }),
              ADBError::timeout("wait for mdns endpoint", 10));
    EXPECT_EQ(clock.slept() - before, std::chrono::seconds(10));

    // Polled once even with no time at all.
    ScriptedServices instant;
    instant.polls = {std::vector<ADBServiceEndpoint>{}};
    EXPECT_THROW(instant.waitForEndpoint(0, 1, pairing, {}, clock, clock), ADBError);
    EXPECT_EQ(instant.asked, 1u);

    std::stop_source stop;
    // Requested before the wait begins, which must then end as cancelled and not as timed out.
    stop.request_stop();
    ScriptedServices cancelled;
    cancelled.polls = {std::vector<ADBServiceEndpoint>{}};
    EXPECT_THROW(cancelled.waitForEndpoint(10, 1, pairing, stop.get_token(), clock, clock), CancellationError);

    // The interface's own default list is empty.
    class Bare : public ADBServing {
        // Overriding these four is enough to create the class; mdnsServices is left to the base.
        void pair(const std::string&, int, const std::string&, std::stop_token) override {}
        std::string connect(const std::string&, int, std::stop_token) override { return {}; }
        std::vector<ADBDeviceState> devices(std::stop_token) override { return {}; }
        std::shared_ptr<ADBClientProtocol> client(const std::string&) override { return nullptr; }
    } bare;
    EXPECT_TRUE(bare.mdnsServices().empty());
}

}  // namespace adb_service_tests
