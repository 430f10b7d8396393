/*
 * Checks which handheld clients are kept and which addresses are tried to reach a handheld again.
 * The Pool tests request, pin and unpin serials and then read serials(), which runs from least to
 * most recently used, so each expected list also shows who is next to go. The reconnect test is a
 * table of saved and advertised addresses, each row with the ordered targets that plan() must
 * return.
 */
#include <gtest/gtest.h>

#include "TestSupport.hpp"

#include "VantleADB/DeviceContextPool.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleADB/ReconnectCandidates.hpp"

using namespace vantle;
using Strings = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so no serial or pin carries over.
class Pool : public ::testing::Test {
protected:
    DeviceContextPool pool;
    std::shared_ptr<CommandRunning> runner = std::make_shared<ProcessRunner>();
    // Path and runner are the same for every request, so the serial alone decides which client
    // comes back.
    std::shared_ptr<ADBClient> get(const std::string& serial) { return pool.client(serial, "/usr/bin/adb", runner); }
};

TEST_F(Pool, KeepsTwoEvictingTheLeastRecentlyUsedUnpinned) {
    get("A");
    get("B");
    get("C");
    EXPECT_EQ(pool.serials(), (Strings{"B", "C"}));
    EXPECT_FALSE(pool.hasClient("A"));
}

TEST_F(Pool, PinnedSerialsStayWhileAnotherCandidateExists) {
    get("A");
    get("B");
    pool.pin("A");
    get("B");  // B most recent, A pinned and oldest
    // Pinning counts as use: A was the oldest and moves behind B.
    pool.pin("A");
    EXPECT_EQ(pool.serials(), (Strings{"B", "A"}));
    get("C");
    // B is unpinned and goes, while A keeps its client and its pin.
    EXPECT_EQ(pool.serials(), (Strings{"A", "C"}));
    EXPECT_TRUE(pool.isPinned("A"));
    EXPECT_TRUE(pool.hasClient("A"));
}

TEST_F(Pool, WhenAllArePinnedTheOldestPinnedGoesAndLosesItsPin) {
    get("A");
    get("B");
    pool.pin("A");
    pool.pin("B");
    get("C");
    // Pins do not lift the limit: A was pinned before B, so it is the older one and makes room for
    // C.
    EXPECT_EQ(pool.serials(), (Strings{"B", "C"}));
    EXPECT_FALSE(pool.isPinned("A"));
    EXPECT_TRUE(pool.isPinned("B"));
}

TEST_F(Pool, ACachedSerialGivesTheSameClientAndBecomesMostRecent) {
    const auto a = get("A");
    get("B");
    // For a cached serial the new path and runner are ignored, as the unchanged executablePath()
    // below shows.
    const auto again = pool.client("A", "/other/adb", std::make_shared<ProcessRunner>());
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->executablePath(), "/usr/bin/adb");
    EXPECT_EQ(pool.serials(), (Strings{"B", "A"}));

    // An evicted client keeps working for its holder; the next request makes a fresh one.
    get("C");
    get("D");
    // C pushed out B and D pushed out A. The test still holds the old client, so its address
    // cannot be reused and different pointers really mean a new object.
    EXPECT_NE(get("A"), a);
    EXPECT_EQ(a->serial(), "A");
}

TEST_F(Pool, PinningBeforeAnyClientAndUnpinning) {
    pool.pin("S");
    EXPECT_EQ(pool.serials(), (Strings{"S"}));
    // A pin enters the serial in the list without creating a client for it.
    EXPECT_FALSE(pool.hasClient("S"));
    get("A");
    EXPECT_EQ(pool.serials(), (Strings{"S", "A"}));
    get("S");  // evicts A, keeps its place
    // S already held one of the two places, yet its first client still pushes out the unpinned A.
    EXPECT_EQ(pool.serials(), (Strings{"S"}));
    EXPECT_TRUE(pool.hasClient("S"));

    // A third pinned serial over two clients: three serials until the next new client.
    get("B");
    pool.pin("P");
    // pin() evicts nothing, so S, B and P stand side by side until a new client is requested.
    EXPECT_EQ(pool.count(), 3u);
    get("N");
    // More than one serial leaves at once: from three, the list returns to two with N among them.
    EXPECT_EQ(pool.count(), 2u);
    EXPECT_EQ(pool.serials().back(), "N");

    // Unpinning a serial that was never pinned does nothing.
    pool.unpin("not pinned");
    pool.unpin("S");
    EXPECT_FALSE(pool.isPinned("S"));

    // Touching an unknown serial enters it as the most recent one, without a client and without
    // exceeding two.
    pool.touch("T");
    EXPECT_EQ(pool.serials().back(), "T");
    EXPECT_FALSE(pool.hasClient("T"));
    EXPECT_LE(pool.count(), 2u);
}

TEST(ReconnectCandidates, Plans) {
    using T = ReconnectCandidates::Target;
    using E = ADBServiceEndpoint;
    const auto connect = [](std::string name, std::string host, int port) { return E{std::move(name), "connect", std::move(host), port}; };
    struct Case {
        std::string name;
        std::optional<std::string> hardwareSerial;
        std::string serial;
        std::optional<std::string> lastHost;
        std::optional<int> lastPort;
        std::vector<E> endpoints;
        // True when the user asked for the reconnect; only then may an unmatched endpoint be
        // guessed.
        bool userInitiated;
        std::vector<T> expected;
    };
    // An advertised name holds the hardware serial: adb-R5CW-abc12 belongs to R5CW. Endpoints that
    // match the identity come first, or those on the saved host if there is no identity, then the
    // saved address. The saved address is dropped when another handheld advertises exactly that
    // host and port; on another port, 41000 against 5555, it stays. A guess needs a request by the
    // user, no known identity and exactly one endpoint.
    const std::vector<Case> cases{
        {"saved address only", std::nullopt, "R5CW", "192.168.1.20", 5555, {}, false, {{"192.168.1.20", 5555}}},
        {"no saved port", std::nullopt, "R5CW", "192.168.1.20", std::nullopt, {}, false, {}},
        {"advertised by identity, then saved", "R5CW", "192.168.1.20:5555", "192.168.1.20", 5555,
         {connect("adb-R5CW-abc12._adb-tls-connect._tcp", "192.168.1.31", 41000)}, false,
         {{"192.168.1.31", 41000}, {"192.168.1.20", 5555}}},
        {"saved address now another handheld", "R5CW", "x:1", "192.168.1.20", 5555,
         {connect("adb-XYZ9-def34", "192.168.1.20", 5555)}, false, {}},
        {"another handheld on another port", "R5CW", "x:1", "192.168.1.20", 5555,
         {connect("adb-XYZ9-def34", "192.168.1.20", 41000)}, false, {{"192.168.1.20", 5555}}},
        {"network serial has no identity: by host", std::nullopt, "192.168.1.20:5555", "192.168.1.20", 5555,
         {connect("adb-XYZ9-def34", "192.168.1.20", 41000), connect("adb-R5CW-1", "192.168.1.99", 1)}, false,
         {{"192.168.1.20", 41000}, {"192.168.1.20", 5555}}},
        {"pairing endpoints ignored", "R5CW", "R5CW", std::nullopt, std::nullopt,
         {E{"adb-R5CW-1", "pairing", "10.0.0.1", 1}}, true, {}},
        {"user guess with one endpoint", std::nullopt, "192.168.1.20:5555", std::nullopt, std::nullopt,
         {connect("adb-ZZ-1", "10.0.0.5", 40000)}, true, {{"10.0.0.5", 40000}}},
        {"no guess when automatic", std::nullopt, "192.168.1.20:5555", std::nullopt, std::nullopt,
         {connect("adb-ZZ-1", "10.0.0.5", 40000)}, false, {}},
        {"no guess with two endpoints", std::nullopt, "192.168.1.20:5555", std::nullopt, std::nullopt,
         {connect("adb-ZZ-1", "10.0.0.5", 40000), connect("adb-YY-1", "10.0.0.6", 40000)}, true, {}},
        {"no guess of another handheld", "R5CW", "x:1", std::nullopt, std::nullopt, {connect("adb-ZZ-1", "10.0.0.5", 40000)}, true, {}},
        {"blank hardware serial falls back to the adb serial", "   ", "R5CW", std::nullopt, std::nullopt,
         {connect("adb-R5CW-1", "10.0.0.7", 1)}, false, {{"10.0.0.7", 1}}},
        {"duplicates once", "R5CW", "x:1", "10.0.0.7", 1, {connect("adb-R5CW-1", "10.0.0.7", 1), connect("adb-R5CW-2", "10.0.0.7", 1)},
         false, {{"10.0.0.7", 1}}},
    };
    // The vectors compare in order, so the right targets in the wrong sequence fail too, and the
    // row's name tells which case it was.
    for (const auto& c : cases)
        EXPECT_EQ(ReconnectCandidates::plan(c.hardwareSerial, c.serial, c.lastHost, c.lastPort, c.endpoints, c.userInitiated),
                  c.expected)
            << c.name;
}
