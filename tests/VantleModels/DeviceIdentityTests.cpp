/*
 * Checks how a handheld is named, recognised again and filtered. The name and the line under it
 * come from the stored device and an optional manifest match, and the serial tests decide which
 * identifiers may stand for one device. Device::reconcile then picks the stored row that a newly
 * seen serial belongs to. It returns its choice as a value, so the tests compare decisions and
 * need no database. The last test hides games by handheld and system.
 */
#include <gtest/gtest.h>

#include "VantleModels/DeviceEngineFilter.hpp"
#include "VantleModels/DeviceIdentity.hpp"

using namespace vantle;

namespace {

// Builds a match by hand, so the naming rules are tested apart from the contents of the shipped
// manifest.
DeviceManifestMatch matchOf(std::string name, std::string manufacturer, std::optional<std::string> soc = std::nullopt) {
    return DeviceManifestMatch{
        .entry = {.id = "x", .name = std::move(name), .manufacturer = std::move(manufacturer), .deviceClass = "handheld",
                  .soc = std::move(soc), .confidence = "curated"},
        .ruleID = "r",
        .confidence = "curated"};
}

// A row without an id stands for a device that has not been saved yet.
Device stored(std::optional<int64_t> id, std::string serial) {
    return Device{.id = id, .serial = std::move(serial), .displayName = "Pocket"};
}

}  // namespace

// With a match, the manufacturer goes in front of the name unless the name already holds it in
// some letter case, as with "RETROID". "Unknown" is left out, and an empty soc counts as absent.
// When neither maker nor soc remains, the line falls back to the serial and not to the model.
TEST(DeviceIdentity, ResolvedNameAndSpecLine) {
    const Device device{.serial = "RP5-0042", .displayName = "Living room", .model = "Retroid Pocket 5"};
    struct Case {
        std::optional<DeviceManifestMatch> match;
        const char* name;
        const char* line;
    };
    const Case cases[] = {
        {std::nullopt, "Living room", "Retroid Pocket 5"},
        {matchOf("KT Pocket R1", "Unknown"), "KT Pocket R1", "RP5-0042"},
        {matchOf("KT Pocket R1", "Unknown", ""), "KT Pocket R1", "RP5-0042"},
        {matchOf("KT Pocket R1", "unknown"), "unknown KT Pocket R1", "unknown"},
        {matchOf("Retroid Pocket 5", "RETROID", "Qualcomm Snapdragon 865"), "Retroid Pocket 5",
         "RETROID \u00B7 Qualcomm Snapdragon 865"},
        {matchOf("Odin 2", "AYN", ""), "AYN Odin 2", "AYN"},
        {matchOf("Pocket DS", "Unknown", "Qualcomm Snapdragon G3x Gen 2"), "Pocket DS", "Qualcomm Snapdragon G3x Gen 2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device.resolvedName(c.match), c.name);
        EXPECT_EQ(device.specLine(c.match), c.line);
    }
    // An empty display name is returned as it is, with no fallback to the serial.
    EXPECT_EQ((Device{.serial = "s1", .displayName = ""}).resolvedName(std::nullopt), "");
    // A model equal to the display name would only repeat it, so the serial is shown instead.
    EXPECT_EQ((Device{.serial = "s1", .displayName = "RP5", .model = "RP5"}).specLine(std::nullopt), "s1");
    EXPECT_EQ((Device{.serial = "s1", .displayName = "RP5"}).specLine(std::nullopt), "s1");
}

// The value is trimmed before it is judged. Six characters are enough, as "aaaaab" shows, provided
// they are not all the same. The accented row holds six equal characters but twelve bytes of two
// values in UTF-8, so the repetition has to be found by character and not by byte.
TEST(DeviceIdentity, UsableHardwareIdentity) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false},
        {"  ab12c  ", false},          // five characters once trimmed
        {"000000", false},             // one character repeated
        {"xxxxxxxx", false},
        {"\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9", false},
        {"UNKNOWN", false},            // placeholders compare lower-cased
        {"(NULL)", false},
        {"0123456789ABCDEF", false},   // the MTK tablet capture reports this
        {"9774d56d682e549c", false},
        {"\t1234567890abcdef\n", false},
        {"R5CT20ABCDE", true},
        {"a1b2c3d4", true},
        {"0074732151", true},          // the Motorola capture's serial
        {"aaaaab", true},
    };
    for (const auto& [value, usable] : cases)
        EXPECT_EQ(Device::isUsableHardwareIdentity(value), usable) << value.value_or("<absent>");
    // A network serial may be an address with a port or an adb mDNS name, and the latter may end
    // in a colon or carry a counter such as "(2)" in the middle.
    EXPECT_TRUE(Device::isNetworkSerial("192.168.1.20:5555"));
    EXPECT_TRUE(Device::isNetworkSerial("adb-R5CT20ABCDE-x1y2z3._adb-tls-connect._tcp:"));
    EXPECT_TRUE(Device::isNetworkSerial("adb-4c753791-lL2him (2)._adb-tls-connect._tcp"));  // as adb lists it
    EXPECT_FALSE(Device::isNetworkSerial("R5CT20ABCDE"));
}

// The arguments of adopt are the row to keep, the rows to merge into it, and whether its stored
// serial is replaced by the one just seen.
TEST(DeviceIdentity, ReconcileChoosesTheOldestRowAndPrefersALiveUSBSerial) {
    using D = DeviceReconcileDecision;
    const std::string usb = "RP5USB01";
    const std::string wifi = "192.168.1.20:37123";
    struct Case {
        const char* label;
        std::string seen;
        // The serials adb lists at this moment. They decide whether a stored serial is still in
        // use.
        std::set<std::string> live;
        std::vector<Device> candidates;
        D expected;
    };
    // Rows 7, 3 and 9 give adopt(3, {7, 9}): the smallest id is kept and the others follow in list
    // order. A second row with the kept id is not listed for merging. A stored USB serial that is
    // still live stays, even against another live USB serial, while a stored network serial gives
    // way to the live USB one.
    const Case cases[] = {
        {"no candidates", usb, {usb}, {}, D::insert()},
        {"only unsaved", usb, {usb}, {stored(std::nullopt, usb), stored(std::nullopt, wifi)}, D::insert()},
        {"smallest id wins, others merged in list order", usb, {usb},
         {stored(7, usb), stored(3, usb), stored(9, usb)}, D::adopt(3, {7, 9}, false)},
        {"unsaved candidates are not merged", usb, {usb}, {stored(std::nullopt, "x"), stored(5, usb)},
         D::adopt(5, {}, false)},
        {"equal ids: the earlier wins", usb, {usb}, {stored(4, usb), stored(4, wifi)}, D::adopt(4, {}, false)},
        {"stored network serial moves to the live USB serial", usb, {usb, wifi}, {stored(2, wifi)},
         D::adopt(2, {}, true)},
        {"live stored USB serial is kept when seen over the network", wifi, {usb, wifi}, {stored(2, usb)},
         D::adopt(2, {}, false)},
        {"a serial adb no longer lists is replaced", wifi, {wifi}, {stored(2, usb)}, D::adopt(2, {}, true)},
        {"a new network port replaces a gone one", "192.168.1.20:40111", {"192.168.1.20:40111"}, {stored(2, wifi)},
         D::adopt(2, {}, true)},
        {"two live USB serials: kept", "OTHERUSB", {usb, "OTHERUSB"}, {stored(2, usb)}, D::adopt(2, {}, false)},
        {"unchanged serial is never repointed", usb, {}, {stored(2, usb)}, D::adopt(2, {}, false)},
    };
    for (const auto& c : cases) EXPECT_EQ(Device::reconcile(c.seen, c.live, c.candidates), c.expected) << c.label;
}

// The exclusions are keyed by handheld. Game "a" is dropped because handheld 1 excludes gba, and
// "c" stays as it is a snes game. "b" stays because handheld 2 has no entry, and "d" because the
// set for handheld 3 is empty.
TEST(DeviceIdentity, EngineFilterHidesOnlyTheExcludedSystemsOfEachHandheld) {
    auto game = [](int64_t device, GameSystem system, const char* name) {
        return Game{.deviceID = device, .displayName = name, .system = system, .romPathOrURI = name};
    };
    const std::vector<Game> games{game(1, GameSystem::gba, "a"), game(2, GameSystem::gba, "b"),
                                  game(1, GameSystem::snes, "c"), game(3, GameSystem::gba, "d")};
    EXPECT_EQ(DeviceEngineFilter::includedGames(games, {}), games);
    const auto kept = DeviceEngineFilter::includedGames(games, {{1, {GameSystem::gba}}, {3, {}}});
    std::vector<std::string> names;
    for (const auto& g : kept) names.push_back(g.displayName);
    // The comparison is by sequence, so the filter must also keep the order of the games.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "d"}));
}
