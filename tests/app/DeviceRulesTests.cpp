// The device views' rules without a display: fact chips, the mix bar, the card, the dock, the
// devices page, the continuity panel, the page's shared values and texts, and the checklist's
// stored progress.
#include <gtest/gtest.h>

#include <chrono>

#include "App/QSettingsPreferences.hpp"
#include "Devices/AttachedHandheld.hpp"
#include "Devices/ContinuityPanelModel.hpp"
#include "Devices/DeviceCardModel.hpp"
#include "Devices/DeviceDockModel.hpp"
#include "Devices/DevicePageModel.hpp"
#include "Devices/DeviceSetupProgress.hpp"
#include "Devices/DevicesPageModel.hpp"

#include <QSettings>
#include <QTemporaryDir>

using namespace vantle;
using namespace vantle::app;
namespace V = vantle::app::DeviceVisuals;

namespace {

// Each test fills a facts struct, a device or a picture by hand, passes it to a view's make() or
// to one of its static rules, and compares the resulting texts, tones, orders and counts with
// literals. Several tests keep one facts object and change it step by step, so a later expectation
// also rests on fields set earlier; moving or inserting a step changes what the following ones
// check. Where make() builds on a smaller rule, that rule is usually checked alone as well. Only
// the last test writes to disk, through a settings file in a temporary folder.
Device device(std::optional<int64_t> id, std::string serial, std::string name = "Handheld") {
    Device d;
    d.id = id;
    d.serial = std::move(serial);
    d.displayName = std::move(name);
    return d;
}

// The class has no default because markKind() is tested through it; the entry id stays the same
// whatever name or maker is passed.
DeviceManifestMatch match(std::string deviceClass, std::string name = "Pocket 5", std::string maker = "Retroid") {
    DeviceManifestMatch m;
    m.entry.id = "retroid-pocket-5";
    m.entry.name = std::move(name);
    m.entry.manufacturer = std::move(maker);
    m.entry.deviceClass = std::move(deviceClass);
    return m;
}

// Keeps the chips' order, so comparing the result checks the sequence of the chips as well as
// their words.
std::vector<std::string> texts(const std::vector<Chip>& chips) {
    std::vector<std::string> out;
    for (const auto& chip : chips) out.push_back(chip.text);
    return out;
}

}  // namespace

TEST(DeviceVisualsTest, MarkFollowsTheDeviceClassExactly) {
    EXPECT_EQ(V::markKind(std::nullopt), V::MarkKind::unknownDevice);
    EXPECT_EQ(V::markSymbol(V::markKind(std::nullopt)), "questionmark.square");
    EXPECT_EQ(V::markKind(match("handheld")), V::MarkKind::silhouette);
    // The class is compared with its case: "Handheld" is not "handheld", so it gets the mark of a
    // known device instead of the silhouette, just as "tv" does.
    EXPECT_EQ(V::markKind(match("Handheld")), V::MarkKind::knownDevice);
    EXPECT_EQ(V::markKind(match("tv")), V::MarkKind::knownDevice);
    EXPECT_EQ(V::markSymbol(V::MarkKind::knownDevice), "gamecontroller");
}

TEST(DeviceVisualsTest, FactChipsByStatusVitalsAndSerial) {
    // A host:port serial is what makes this one "Wi-Fi" when no vitals were read; the serial of
    // the next device has no port.
    auto wifi = device(1, "192.168.1.42:5555");
    wifi.androidVersion = "13";
    auto usb = device(2, "RP5SIM0001");
    // A version that is set but empty must give no "Android" chip, which is why the rows for this
    // device expect only transport and battery.
    usb.androidVersion = "";
    // Battery values outside 0 to 100 are clamped in the chip: 105 here shows as "100%", and -3
    // below as "0%". The true in second place is what gives the battery chip its bolt icon.
    const DeviceVitals full{105, true, DeviceVitals::Transport::usb};
    // Pairs a Wi-Fi transport with a serial that has no port: the vitals win over the serial's
    // form, so the chip reads "Wi-Fi". Without a battery level no percentage chip follows.
    const DeviceVitals noBattery{std::nullopt, false, DeviceVitals::Transport::wifi};
    const DeviceVitals low{-3, false, DeviceVitals::Transport::usb};
    // One row per rule; the vitals are optional apart from the status, so a row can hold readings
    // for a handheld that is not ready.
    struct Case {
        Device d;
        std::optional<ADBDeviceStatus> status;
        std::optional<DeviceVitals> vitals;
        std::vector<std::string> expected;
    };
    // Vitals count only while the status is device. The unauthorized and offline rows pass full
    // vitals and still expect a single chip, and a missing status reads the same as offline.
    const std::vector<Case> cases{
        {wifi, ADBDeviceStatus::device, std::nullopt, {"Wi-Fi", "Android 13"}},
        {usb, ADBDeviceStatus::device, full, {"USB", "100%"}},
        {usb, ADBDeviceStatus::device, noBattery, {"Wi-Fi"}},
        {usb, ADBDeviceStatus::device, low, {"USB", "0%"}},
        {wifi, ADBDeviceStatus::unauthorized, full, {"Approve on handheld"}},
        {wifi, ADBDeviceStatus::offline, full, {"Offline"}},
        {wifi, std::nullopt, std::nullopt, {"Offline"}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(V::factChips(c.d, c.status, c.vitals)), c.expected) << c.d.serial;
    // The battery chip comes last, so back() reaches it; front() below reaches the only chip of an
    // unauthorized handheld.
    EXPECT_EQ(V::factChips(usb, ADBDeviceStatus::device, full).back().icon, "bolt.fill");
    EXPECT_EQ(V::factChips(usb, ADBDeviceStatus::device, low).back().icon, "");
    EXPECT_EQ(V::factChips(wifi, ADBDeviceStatus::unauthorized, {}).front().dot, Tone::orange);
}

TEST(DeviceVisualsTest, MixBarSumsOrdersAndLabels) {
    // The sentence about the total ends in a space and the breakdown is appended to it, so with no
    // systems the trailing space remains.
    EXPECT_EQ(V::mixBarLabel({}, ","), "0 titles on this device. ");
    EXPECT_TRUE(V::segmentWidths({}, 100).empty());
    const SystemCounts two{{GameSystem::snes, 3}, {GameSystem::gba, 12}};
    EXPECT_EQ(V::breakdown(two), "GBA 12, SNES 3");
    const SystemCounts big{{GameSystem::gba, 1000}, {GameSystem::snes, 234}};
    // Only the total takes the separator: 1000 + 234 gives "1,234", while the counts in the
    // breakdown stay ungrouped.
    EXPECT_EQ(V::mixBarLabel(big, ","), "1,234 titles on this device. GBA 1000, SNES 234");
    const SystemCounts zero{{GameSystem::snes, 0}};
    EXPECT_EQ(V::total(zero), 0);
    // A system with a count of 0 still has a segment. The total is 0 here, so its share cannot
    // come from a division, and the minimum width of 2 points applies.
    EXPECT_EQ(V::segmentWidths(zero, 80), std::vector<double>{2.0});
    EXPECT_TRUE(V::mixBarLabel(zero, ",").ends_with("SNES 0"));
    // One title for each known system makes every share equal and the bar as crowded as it can be
    // by number of segments.
    SystemCounts all;
    for (auto system : allGameSystems) all[system] = 1;
    const auto widths = V::segmentWidths(all, 60);
    // This number is tied to allGameSystems and must follow when a system is added or removed.
    // Width 60 less 29 gaps of 2 points leaves 2 points for 30 segments, about 0.07 each, so each
    // one is raised to the minimum of 2 and the bar grows wider than asked.
    ASSERT_EQ(widths.size(), 30u);
    for (double w : widths) EXPECT_DOUBLE_EQ(w, 2.0);
    const auto shares = V::segmentWidths(two, 102);  // 100 points after the one gap
    // 12 of the 15 titles take 12/15 of the 100 points, which is 80; the other 3 take the
    // remaining 20.
    EXPECT_DOUBLE_EQ(shares[0], 80.0);
    EXPECT_DOUBLE_EQ(shares[1], 20.0);
}

TEST(DeviceVisualsTest, SegmentColoursFromBaseOrHash) {
    // The value follows from starting at 5381 and, for each character, multiplying by 33 and
    // adding its code: 177683 after "n", 5863593 after "6", 193498621 after "4". Changing the hash
    // would recolour the systems that take their hue from it.
    EXPECT_EQ(V::textHash("n64"), 193498621u);
    // The hue is the hash modulo 360, as a fraction of the circle: 193498621 leaves 61. "ps1"
    // hashes to 193502809, which leaves 289.
    EXPECT_DOUBLE_EQ(*V::segmentHue(GameSystem::n64), 61.0 / 360);
    EXPECT_DOUBLE_EQ(*V::segmentHue(GameSystem::ps1), 289.0 / 360);
    // Twelve characters overflow the hash, so this hue also depends on the integer's width and on
    // unsigned wrapping; the short names above never reach that point.
    EXPECT_DOUBLE_EQ(*V::segmentHue(GameSystem::mastersystem), 22.0 / 360);
    // The expected channels are written to three or four decimals. A tolerance of 0.0006 lets a
    // value rounded to three decimals pass, but not one that is off by a whole thousandth.
    const auto near = [](double a, double b) { return std::abs(a - b) < 0.0006; };
    struct Case {
        GameSystem system;
        double r, g, b;
    };
    // These systems take their colour from a fixed base, so segmentHue() has to be empty for them;
    // a hue would mean that the hash was used instead.
    for (const auto& c : std::vector<Case>{{GameSystem::gb, 0.604, 0.648, 0.538},
                                           {GameSystem::nes, 0.7525, 0.527, 0.538},
                                           {GameSystem::gamecube, 0.505, 0.571, 0.714},
                                           {GameSystem::unknown, 0.604, 0.604, 0.615}}) {
        EXPECT_FALSE(V::segmentHue(c.system));
        const auto colour = V::segmentColour(c.system);
        EXPECT_TRUE(near(colour.red, c.r) && near(colour.green, c.g) && near(colour.blue, c.b)) << displayName(c.system);
    }
    const auto hashed = V::segmentColour(GameSystem::n64);  // hue 61°, saturation 0.38, brightness 0.72
    // In the hue, saturation and brightness model the largest channel equals the brightness,
    // whatever the hue is.
    EXPECT_NEAR(std::max({hashed.red, hashed.green, hashed.blue}), 0.72, 1e-9);
    // The smallest channel is brightness times (1 - saturation), so 0.72 * 0.62 = 0.4464. Together
    // the two checks pin saturation and brightness without depending on which channel the hue
    // favours.
    EXPECT_NEAR(std::min({hashed.red, hashed.green, hashed.blue}), 0.72 * 0.62, 1e-9);
}

TEST(DeviceVisualsTest, BadgeToneAndCounts) {
    EXPECT_EQ(V::badgeTone("Session"), Tone::nowPlaying);
    EXPECT_EQ(V::badgeTone("Conflict"), Tone::orange);
    // The badge text is matched with its case, so lower-case "session" falls through to the
    // neutral tone.
    EXPECT_EQ(V::badgeTone("session"), Tone::secondary);
    EXPECT_EQ(V::titleCount(1, ","), "1 title");
    // Only a count of exactly 1 is singular; 0 takes the plural.
    EXPECT_EQ(V::titleCount(0, ","), "0 titles");
    EXPECT_EQ(V::titleCount(1234, ","), "1,234 titles");
    // The separator is passed in, not read from the system's locale, so the expected texts hold on
    // a machine with other regional settings.
    EXPECT_EQ(V::formatCount(1234567, "."), "1.234.567");
    EXPECT_EQ(V::formatCount(999, ","), "999");
}

TEST(DeviceCardTest, OnlineOfflineAndApprovalForms) {
    DeviceCardView::Facts facts;
    // No id on purpose: the library counts set below are there to show that the card drops them,
    // since without an id they cannot be this handheld's.
    facts.device = device(std::nullopt, "RP5SIM0001", "Retroid Pocket 5");
    facts.status = ADBDeviceStatus::device;
    facts.libraryCounts = {{GameSystem::gba, 2}};
    auto view = DeviceCardView::make(facts);
    EXPECT_TRUE(view.online);
    EXPECT_FALSE(view.showsReconnect);
    EXPECT_TRUE(view.counts.empty()) << "a handheld without an id has an empty bar";
    EXPECT_EQ(view.tooltip, "Open Retroid Pocket 5");

    // The same facts with only the status changed: the connection line takes the place of the
    // chips, and reconnecting is not offered because the handheld is already attached and waits
    // for its owner.
    facts.status = ADBDeviceStatus::unauthorized;
    view = DeviceCardView::make(facts);
    EXPECT_EQ(view.connectionText, "Approve the connection on your handheld");
    EXPECT_EQ(view.connectionDot, Tone::orange);
    EXPECT_FALSE(view.showsReconnect);
    EXPECT_TRUE(view.chips.empty());

    // Offline and not listed by adb at all must give the same card, so both statuses run through
    // the same checks.
    for (auto status : {std::optional{ADBDeviceStatus::offline}, std::optional<ADBDeviceStatus>{}}) {
        facts.status = status;
        // Being seen on the network changes only the wording of the line for a handheld that is
        // not connected; it is switched off again below to reach the plain form.
        facts.seenOnNetwork = true;
        EXPECT_EQ(DeviceCardView::make(facts).connectionText, "Nearby · ready to reconnect");
        facts.seenOnNetwork = false;
        view = DeviceCardView::make(facts);
        EXPECT_EQ(view.connectionText, "Not connected");
        EXPECT_TRUE(view.showsReconnect);
        EXPECT_EQ(view.reconnectLabel, "Reconnect Retroid Pocket 5");
    }
    // The view is the one left by the last pass of the loop, made before the two lines below are
    // set; each line that is set then adds one extra line.
    EXPECT_TRUE(view.extraLines.empty());
    facts.ownershipLine = "Playing on this PC";
    facts.continuitySummary = "Star Hopper is on the handheld";
    EXPECT_EQ(DeviceCardView::make(facts).extraLines.size(), 2u);
}

TEST(DeviceDockTest, PendingFocusedAndCompactRows) {
    const auto first = device(1, "AAA");
    const auto second = device(2, "BBB");
    // The order and the mix matter to the checks below: the first stored handheld is offline, the
    // second ready, and of the two unknown serials one waits for approval and one is ready.
    const std::vector<ADBDeviceState> states{{"BBB", ADBDeviceStatus::device},
                                             {"CCC", ADBDeviceStatus::unauthorized},
                                             {"AAA", ADBDeviceStatus::offline},
                                             {"DDD", ADBDeviceStatus::device}};
    const auto pending = DeviceDockView::pendingAttached({first, second}, states);
    ASSERT_EQ(pending.size(), 1u) << "a stored serial or an online unknown serial is not pending";
    EXPECT_EQ(pending[0].serial, "CCC");

    // With nothing selected, the connected handheld is preferred over the first in the list: AAA
    // is offline and BBB is ready, so the second one is chosen.
    EXPECT_EQ(DeviceDockView::focused(std::nullopt, {first, second}, states)->id, 2);
    // A selection wins even when that handheld is offline and another one is ready.
    EXPECT_EQ(DeviceDockView::focused(1, {first, second}, states)->id, 1);
    // With no selection and nothing connected the first stored handheld is used; with none stored,
    // as below, there is no focus at all.
    EXPECT_EQ(DeviceDockView::focused(std::nullopt, {first, second}, {})->id, 1);
    EXPECT_FALSE(DeviceDockView::focused(std::nullopt, {}, states));

    DeviceOwnership::Picture picture;
    OwnedDeviceRow rowA;
    rowA.id = 1;
    OwnedDeviceRow rowB;
    rowB.id = 2;
    OwnedDeviceRow rowGone;
    rowGone.id = 9;
    // The row with id 9 has no stored device behind it, and the row with id 2 belongs to the
    // handheld passed as focused. Both must drop out, which leaves id 1.
    picture.rows = {rowB, rowGone, rowA};
    const auto compact = DeviceDockView::compactDevices(picture, {first, second}, second);
    ASSERT_EQ(compact.size(), 1u);
    EXPECT_EQ(compact[0].id, 1);

    DeviceDockView::Facts facts;
    facts.devices = {first, second};
    facts.adbStates = states;
    facts.picture = picture;
    // Now the same rules through make(): the selected handheld becomes the card and the other
    // stored one a compact row, so no handheld is shown twice.
    facts.focusedID = 1;
    auto view = DeviceDockView::make(facts);
    // The card is optional and is dereferenced below, so the test has to stop here when it is
    // missing.
    ASSERT_TRUE(view.card);
    EXPECT_TRUE(view.card->focused);
    EXPECT_EQ(view.card->device.id, 1);
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0].device.id, 2);
    facts.focusedID.reset();
    view = DeviceDockView::make(facts);
    EXPECT_FALSE(view.card->focused) << "the fallback handheld is not the selected one";

    // The picture still holds its rows here; without stored devices they do not keep the dock from
    // being empty. The adb states are cleared too, because a handheld that waits for approval
    // would fill the dock by itself, as the next step shows.
    facts.devices.clear();
    facts.adbStates.clear();
    EXPECT_TRUE(DeviceDockView::make(facts).empty);
    facts.adbStates = {{"CCC", ADBDeviceStatus::unauthorized}};
    view = DeviceDockView::make(facts);
    EXPECT_FALSE(view.empty);
    ASSERT_EQ(view.pending.size(), 1u);
    EXPECT_EQ(view.pending[0].name, "Handheld awaiting connection");
    EXPECT_EQ(view.pending[0].hint, "Approve the USB debugging prompt on the handheld");
    EXPECT_EQ(view.pending[0].dot, Tone::orange);
    // Advice accompanies a missing USB permission; for a handheld that only needs approval the
    // hint is enough.
    EXPECT_FALSE(view.pending[0].advice);
    // Plugged in, but this PC does not let adb open it: named by adb's serial, with the way out.
    facts.adbStates = {{"CCC", ADBDeviceStatus::noPermissions}};
    view = DeviceDockView::make(facts);
    ASSERT_EQ(view.pending.size(), 1u);
    EXPECT_EQ(view.pending[0].name, "Handheld on USB \u00B7 CCC");
    EXPECT_EQ(view.pending[0].hint, "This PC doesn\u2019t let Vantle open it");
    EXPECT_EQ(view.pending[0].advice,
              std::optional<std::string>("Install android-sdk-platform-tools-common, join the plugdev group (sudo usermod "
                                         "-aG plugdev $USER, then log out and in), and replug the cable."));
    EXPECT_EQ(view.pending[0].dot, Tone::orange);
    // A stored handheld listed so says it in its row.
    EXPECT_EQ(DeviceDockView::compactStatus(first, ADBDeviceStatus::noPermissions, std::nullopt, std::nullopt, {}),
              "No USB access on this PC");
    // Orange as for an unauthorized handheld: both are attached and need someone to act, unlike
    // the offline tone.
    EXPECT_EQ(DeviceDockView::dotColour(ADBDeviceStatus::noPermissions, first, false, std::nullopt), Tone::orange);
    // Offline: a cable is named only for a handheld on one; an address on the network has none.
    facts.adbStates = {{"CCC", ADBDeviceStatus::offline}, {"127.0.0.1:37123", ADBDeviceStatus::offline}};
    view = DeviceDockView::make(facts);
    ASSERT_EQ(view.pending.size(), 2u);
    EXPECT_EQ(view.pending[0].hint, "Offline — replug the cable");
    EXPECT_EQ(view.pending[1].hint, "Offline over Wi-Fi \u2014 connect it again from Add Device");
    EXPECT_EQ(view.pending[1].dot, Tone::offline);

    // No library to record them in: the ready ones are listed too, as adb lists them, in its order.
    facts.libraryUnavailable = true;
    facts.adbStates = {{"192.168.1.42:5555", ADBDeviceStatus::device}, {"CCC", ADBDeviceStatus::unauthorized},
                       {"DDD", ADBDeviceStatus::device}};
    view = DeviceDockView::make(facts);
    // The device list is still empty from the earlier step, so the pending rows alone keep the
    // dock from showing its empty state.
    EXPECT_FALSE(view.empty);
    ASSERT_EQ(view.pending.size(), 3u);
    EXPECT_EQ(view.pending[0].name, "192.168.1.42:5555");
    EXPECT_EQ(view.pending[0].hint, "Connected over Wi-Fi");
    EXPECT_EQ(view.pending[0].dot, Tone::connected);
    // The waiting handheld stays between the two ready ones. Grouping the rows by status would
    // break this order and the indexes used here.
    EXPECT_EQ(view.pending[1].serial, "CCC");
    EXPECT_EQ(view.pending[2].name, "DDD");
    EXPECT_EQ(view.pending[2].hint, "Connected over USB");
}

// The handhelds adb lists that no record stands for: one entry per handheld (its USB and Wi-Fi
// connections grouped by the hardware serial the link read), and a ready one only where it cannot
// become a stored handheld now.
TEST(AttachedHandheldTest, OneEntryPerHandheldAndOnlyWhereNoRecordCanStandForIt) {
    // Serial and hardware serial are equal, as for a handheld stored over USB. Its Wi-Fi address
    // further down can be matched only through the hardware serial.
    auto stored = device(1, "STORED01");
    stored.hardwareSerial = "STORED01";
    AttachedHandheld::Facts facts;
    facts.adbStates = {{"192.168.1.42:5555", ADBDeviceStatus::device}, {"CCC", ADBDeviceStatus::unauthorized},
                       {"RP5SIM0001", ADBDeviceStatus::device}, {"192.168.1.7:41234", ADBDeviceStatus::device}};
    // Maps a connection as adb lists it to the hardware serial read over it. Two connections share
    // RP5SIM0001 and so form one entry; CCC is absent because nothing can be read before it is
    // approved.
    facts.hardwareSerials = {{"192.168.1.42:5555", "RP5SIM0001"}, {"RP5SIM0001", "RP5SIM0001"},
                             {"192.168.1.7:41234", "STORED01"}};
    // Reduces each entry to its connections, so one comparison covers the grouping, the order of
    // the entries and the order inside them.
    const auto serialsOf = [](const std::vector<AttachedHandheld>& list) {
        std::vector<std::vector<std::string>> out;
        for (const auto& entry : list) out.push_back(entry.serials);
        return out;
    };
    using Serials = std::vector<std::vector<std::string>>;

    // A first start (nothing stored): every handheld adb lists, its two connections as one.
    auto list = AttachedHandheld::list(facts);
    // An entry stands where its first connection stands in adb's list, and its serials keep adb's
    // order. The last one is listed although it reports STORED01, because nothing is stored yet.
    EXPECT_EQ(serialsOf(list), (Serials{{"192.168.1.42:5555", "RP5SIM0001"}, {"CCC"}, {"192.168.1.7:41234"}}));
    // The Wi-Fi connection comes first in the list, yet the USB serial names the entry: it
    // identifies the handheld, while an address can change.
    EXPECT_EQ(list[0].serial, "RP5SIM0001") << "named by its USB serial";
    EXPECT_EQ(list[0].connectedText(), "Connected over USB and Wi-Fi");
    EXPECT_EQ(list[2].connectedText(), "Connected over Wi-Fi");

    // With a stored handheld, a ready serial that is none of its connections and answered nothing
    // yet is left to the adoption; the stored handheld's own Wi-Fi connection is never listed.
    facts.devices = {stored};
    EXPECT_EQ(serialsOf(AttachedHandheld::list(facts)), (Serials{{"CCC"}}));
    facts.unanswered = {"RP5SIM0001"};
    list = AttachedHandheld::list(facts);
    // Only the silent USB connection comes back, without the Wi-Fi one that shares its hardware
    // serial, since that one did not go unanswered and is still left to the adoption. The entry
    // now follows CCC, as RP5SIM0001 is third in adb's list.
    EXPECT_EQ(serialsOf(list), (Serials{{"CCC"}, {"RP5SIM0001"}}));
    EXPECT_TRUE(list[1].unanswered);
    // No library to record them in: every ready handheld that no record stands for, once.
    facts.unanswered.clear();
    facts.libraryUnavailable = true;
    // The full group is back in first place, and the stored handheld's own Wi-Fi connection stays
    // out because its record is still in the facts.
    EXPECT_EQ(serialsOf(AttachedHandheld::list(facts)), (Serials{{"192.168.1.42:5555", "RP5SIM0001"}, {"CCC"}}));
}

// A handheld that answers nothing has no hardware serial the link read: its serials still say who
// it is where they can (a USB serial is the handheld's own, an mDNS connection's name carries it),
// and a recorded handheld stands for the address its record names.
TEST(AttachedHandheldTest, AHandheldThatAnswersNothingIsOneEntryWhereItsSerialsNameIt) {
    // "said" is what the link read for each connection, and it outranks what the serial spells:
    // RP5SIM0001 with the answer R5CT90XYZ is identified as R5CT90XYZ. Without an answer, an mDNS
    // name yields the part between "adb-" and its last suffix, and an address yields nothing, as
    // it does not say whose it is.
    const struct {
        const char* serial;
        std::map<std::string, std::string> said;
        std::optional<std::string> identity;
    } identities[] = {
        {"RP5SIM0001", {}, "RP5SIM0001"},
        {"adb-RP5SIM0001-Qw3rTy._adb-tls-connect._tcp", {}, "RP5SIM0001"},
        {"192.168.1.42:5555", {}, std::nullopt},
        {"192.168.1.42:5555", {{"192.168.1.42:5555", "R5CT90XYZ"}}, "R5CT90XYZ"},
        {"RP5SIM0001", {{"RP5SIM0001", "R5CT90XYZ"}}, "R5CT90XYZ"},
        {"CCC", {}, std::nullopt},                 // too short to be anyone's
        {"0000000000", {}, std::nullopt},          // one character repeated
    };
    for (const auto& c : identities)
        EXPECT_EQ(AttachedHandheld::identityOf(c.serial, c.said), c.identity) << c.serial;

    const auto serialsOf = [](const std::vector<AttachedHandheld>& list) {
        std::vector<std::vector<std::string>> out;
        for (const auto& entry : list) out.push_back(entry.serials);
        return out;
    };
    using Serials = std::vector<std::vector<std::string>>;
    AttachedHandheld::Facts facts;
    // No hardware serials are set in these facts, so the two connections can be joined only by the
    // serial that both names carry.
    facts.adbStates = {{"RP5SIM0001", ADBDeviceStatus::device},
                       {"adb-RP5SIM0001-Qw3rTy._adb-tls-connect._tcp", ADBDeviceStatus::device}};
    facts.unanswered = {"RP5SIM0001", "adb-RP5SIM0001-Qw3rTy._adb-tls-connect._tcp"};
    auto list = AttachedHandheld::list(facts);
    // Both serials lead to the identity RP5SIM0001 and become one entry in adb's order, instead of
    // two rows for one silent handheld.
    EXPECT_EQ(serialsOf(list), (Serials{{"RP5SIM0001", "adb-RP5SIM0001-Qw3rTy._adb-tls-connect._tcp"}}));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].unanswered);
    EXPECT_EQ(list[0].connectedText(), "Connected over USB and Wi-Fi");

    // Recorded over USB, reached at its record's Wi-Fi address too: the record stands for both.
    auto stored = device(1, "RP5SIM0001");
    stored.lastHost = "192.168.1.42";
    stored.lastConnectPort = 5555;
    facts.devices = {stored};
    facts.adbStates = {{"RP5SIM0001", ADBDeviceStatus::device}, {"192.168.1.42:5555", ADBDeviceStatus::device}};
    facts.unanswered = {"RP5SIM0001", "192.168.1.42:5555"};
    // Not answering would normally bring a connection into the list, but a record that stands for
    // it takes precedence.
    EXPECT_EQ(serialsOf(AttachedHandheld::list(facts)), Serials{});
    // Another address is another connection, maybe another handheld: listed as adb lists it.
    facts.adbStates.push_back({"192.168.1.77:5555", ADBDeviceStatus::device});
    facts.unanswered.insert("192.168.1.77:5555");
    // The port is the same and only the host differs, so the record's address does not match, and
    // an address alone gives no identity to match by.
    EXPECT_EQ(serialsOf(AttachedHandheld::list(facts)), (Serials{{"192.168.1.77:5555"}}));
}

// A stored handheld that answers nothing once its Wi-Fi connection, announced over mDNS, comes up is
// the stored handheld's one row: the connection's name carries the serial it was stored under, with
// or without a hardware serial in its record, ready or not. A name carrying another serial is
// another handheld.
TEST(DeviceDockTest, AStoredHandheldReachedByItsAnnouncedNameIsOneRow) {
    // The stored serial sits between "adb-" and the last dash; the rest belongs to the
    // announcement and must not take part in the comparison.
    const std::string announced = "adb-RP5SIM0001-Qw3rTy._adb-tls-connect._tcp";
    auto withHardware = device(1, "RP5SIM0001", "Retroid Pocket 5");
    withHardware.hardwareSerial = "RP5SIM0001";
    // "pending" is the number of rows expected besides the stored handheld, so 0 means that the
    // connection was recognised as belonging to it.
    const struct {
        const char* name;
        Device stored;
        std::string listed;
        ADBDeviceStatus status;
        std::size_t pending;
    } cases[] = {
        {"stored over USB, no hardware serial, not answering", device(1, "RP5SIM0001", "Retroid Pocket 5"), announced,
         ADBDeviceStatus::device, 0},
        {"stored over USB with its hardware serial, not answering", withHardware, announced, ADBDeviceStatus::device, 0},
        {"stored over USB, the connection offline", device(1, "RP5SIM0001", "Retroid Pocket 5"), announced,
         ADBDeviceStatus::offline, 0},
        {"another handheld's name", device(1, "RP5SIM0001", "Retroid Pocket 5"),
         "adb-OTHER00002-Zx9Yw8._adb-tls-connect._tcp", ADBDeviceStatus::device, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceDockView::Facts facts;
        facts.devices = {c.stored};
        facts.adbStates = {{c.listed, c.status}};
        // Only a ready connection can be asked and stay silent, so the offline case leaves the set
        // empty and still has to be matched by its name.
        if (c.status == ADBDeviceStatus::device) facts.unanswered = {c.listed};
        const auto view = DeviceDockView::make(facts);
        EXPECT_EQ(view.pending.size(), c.pending);
        // The stored handheld is shown either as the card or as a compact row, depending on the
        // focus rules. Adding the two checks that it appears once without fixing which form it
        // takes.
        EXPECT_EQ((view.card ? 1u : 0u) + view.rows.size(), 1u) << "the stored handheld is one row";
    }
}

// A stored handheld that hangs while its Wi-Fi connection comes up at the address its mDNS
// announcement names (192.168.1.42:5555, listed by adb under that address, not under the
// announcement's name) is still the stored handheld's one row: the announcement says whose the
// address is, as a connection under its name would. An address nobody announces, or one another
// handheld announces, is a row of its own.
TEST(DeviceDockTest, AHungHandheldSeenAtItsAnnouncedAddressIsOneRow) {
    const std::string address = "192.168.1.42:5555";
    // The map leads from an announced address to the serial the announcement carries. The three
    // cases differ only in it, so any difference in the rows comes from the announcement.
    const struct {
        const char* name;
        std::map<std::string, std::string> announced;
        std::vector<std::string> pending;  // what the dock says of each row besides the stored one
    } cases[] = {
        {"the address announced by the stored handheld", {{address, "RP5SIM0001"}}, {}},
        {"the address announced by another handheld", {{address, "OTHER00002"}},
         {"192.168.1.42:5555 \u2014 Not answering \u2014 asked again in 30 s"}},
        {"nobody announces the address", {}, {"192.168.1.42:5555 \u2014 Not answering \u2014 asked again in 30 s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceDockView::Facts facts;
        facts.devices = {device(1, "RP5SIM0001", "Retroid Pocket 5")};
        // Both connections are ready and silent and no hardware serial is known, so without the
        // announcement the address looks like a second handheld.
        facts.adbStates = {{"RP5SIM0001", ADBDeviceStatus::device}, {address, ADBDeviceStatus::device}};
        facts.unanswered = {"RP5SIM0001", address};
        facts.announced = c.announced;
        const auto view = DeviceDockView::make(facts);
        std::vector<std::string> said;
        // Joins name and hint with the same dash that the expected texts use, so one comparison
        // covers the number of rows and both of their texts.
        for (const auto& pending : view.pending) said.push_back(pending.name + " \u2014 " + pending.hint);
        EXPECT_EQ(said, c.pending);
        ASSERT_EQ((view.card ? 1u : 0u) + view.rows.size(), 1u);
        // The card keeps the name in its device and a compact row in its own field, so the check
        // reads whichever of the two exists.
        EXPECT_EQ(view.card ? view.card->device.displayName : view.rows.front().name, "Retroid Pocket 5");
    }
}

// A handheld forgotten while it stays connected is a pending row that says so and how it comes back,
// whatever else is stored; its connections are one row.
TEST(DeviceDockTest, AForgottenHandheldStillConnectedSaysHowItComesBack) {
    DeviceDockView::Facts facts;
    // Another handheld is stored, so a ready unknown one would normally be left to the adoption
    // and not be listed; being forgotten has to override that.
    facts.devices = {device(2, "OTHER0002")};
    facts.adbStates = {{"RP5SIM0001", ADBDeviceStatus::device}, {"192.168.1.42:5555", ADBDeviceStatus::device}};
    facts.hardwareSerials = {{"RP5SIM0001", "RP5SIM0001"}, {"192.168.1.42:5555", "RP5SIM0001"}};
    // Both connections are marked, and their shared hardware serial still folds them into a single
    // row named by the USB serial.
    facts.forgotten = {"RP5SIM0001", "192.168.1.42:5555"};
    const auto view = DeviceDockView::make(facts);
    ASSERT_EQ(view.pending.size(), 1u);
    EXPECT_EQ(view.pending[0].serial, "RP5SIM0001");
    EXPECT_EQ(view.pending[0].hint, DeviceDockView::forgottenHint);
    EXPECT_EQ(view.pending[0].dot, Tone::offline);
    // Shows that the row came from the forgotten mark alone: with the mark gone and nothing else
    // changed, the ready handheld is no longer pending.
    facts.forgotten.clear();
    EXPECT_TRUE(DeviceDockView::make(facts).pending.empty()) << "a ready handheld left to the adoption is a row";
}

TEST(DeviceDockTest, APluggedInHandheldThatDoesNotAnswerIsAPendingRow) {
    DeviceDockView::Facts facts;
    // Nothing is stored here, so a ready handheld is listed at once, unlike in the test above
    // where a stored one is present.
    facts.adbStates = {{"RP5SIM0001", ADBDeviceStatus::device}};
    auto view = DeviceDockView::make(facts);
    EXPECT_FALSE(view.empty) << "told to plug in a handheld that is plugged in";
    ASSERT_EQ(view.pending.size(), 1u);
    EXPECT_EQ(view.pending[0].name, "RP5SIM0001");
    EXPECT_EQ(view.pending[0].hint, "Connected over USB");
    // The same handheld, now silent: the hint changes from how it is connected to when it is asked
    // again, and the dot turns orange.
    facts.unanswered = {"RP5SIM0001"};
    view = DeviceDockView::make(facts);
    ASSERT_EQ(view.pending.size(), 1u);
    EXPECT_EQ(view.pending[0].hint, "Not answering \u2014 asked again in 30 s");
    EXPECT_EQ(view.pending[0].dot, Tone::orange);

    // The library cannot be used, the handheld is on USB and on Wi-Fi: one row.
    facts.unanswered.clear();
    // The unanswered set is cleared just before, otherwise the row would still say that the
    // handheld is not answering instead of naming its connections.
    facts.libraryUnavailable = true;
    facts.adbStates = {{"RP5SIM0001", ADBDeviceStatus::device}, {"192.168.1.42:5555", ADBDeviceStatus::device}};
    facts.hardwareSerials = {{"RP5SIM0001", "RP5SIM0001"}, {"192.168.1.42:5555", "RP5SIM0001"}};
    view = DeviceDockView::make(facts);
    ASSERT_EQ(view.pending.size(), 1u);
    EXPECT_EQ(view.pending[0].serial, "RP5SIM0001");
    EXPECT_EQ(view.pending[0].hint, "Connected over USB and Wi-Fi");
}

TEST(DeviceDockTest, LinesOfARow) {
    // hasStatus tells what the third line must hold when there is no summary: the compact status
    // if true, nothing if false.
    struct Case {
        std::optional<std::string> ownership;
        std::optional<std::string> summary;
        std::optional<std::string> line2;
        bool hasStatus;
    };
    // "Connected" and "Selected · Wi-Fi" only repeat what the status already says, so the second
    // line is dropped and the status takes the third. A line that says where the game is being
    // played stays, and then no status follows it.
    const std::vector<Case> cases{
        {"Connected", std::nullopt, std::nullopt, true},
        {"Selected · Wi-Fi", std::nullopt, std::nullopt, true},
        {"Playing on this PC", "Star Hopper on the handheld", "Playing on this PC", false},
        {"Playing on this PC", std::nullopt, "Playing on this PC", false},
    };
    for (const auto& c : cases) {
        DeviceDockView::Facts facts;
        facts.devices = {device(1, "AAA"), device(2, "BBB")};
        facts.adbStates = {{"BBB", ADBDeviceStatus::device}};
        // Vitals are looked up by the adb serial, not by the device id; these give "Wi-Fi · 87%"
        // although the serial BBB has the form of a USB one.
        facts.vitals["BBB"] = DeviceVitals{87, false, DeviceVitals::Transport::wifi};
        OwnedDeviceRow row;
        row.id = 2;
        row.ownershipLine = *c.ownership;
        row.dock.continuitySummary = c.summary;
        row.dock.presence = DevicePresence::connected;
        row.badge = "Selected";
        facts.picture.rows = {row};
        // Focusing the other handheld keeps device 2 out of the card, so its lines can be read
        // from the compact row.
        facts.focusedID = 1;
        const auto view = DeviceDockView::make(facts);
        ASSERT_EQ(view.rows.size(), 1u);
        EXPECT_EQ(view.rows[0].line2, c.line2) << *c.ownership;
        EXPECT_FALSE(view.rows[0].badge) << "the Selected badge is never shown";
        // A summary takes the third line whatever the ownership line says; the branches after it
        // apply only when there is none.
        if (c.summary) EXPECT_EQ(view.rows[0].line3, c.summary);
        else if (c.hasStatus) EXPECT_EQ(view.rows[0].line3, std::optional<std::string>("Wi-Fi · 87%"));
        else EXPECT_FALSE(view.rows[0].line3);
    }
}

TEST(DeviceDockTest, CompactStatusAndDot) {
    // A fixed time is passed in, so the "seen" text does not depend on when the test runs.
    const WallTime now{std::chrono::seconds(1'800'000'000)};
    auto d = device(4, "10.0.0.2:5555");
    // The battery is above its range and the transport contradicts the network address, so a
    // single expectation, "USB · 100%", shows both that the level is clamped and that the vitals
    // win over the serial.
    const DeviceVitals high{130, false, DeviceVitals::Transport::usb};
    using P = DevicePresence;
    // A presence of nearby or saved outranks a status of device, so a handheld that adb lists as
    // ready can still read as not connected.
    EXPECT_EQ(DeviceDockView::compactStatus(d, ADBDeviceStatus::device, std::nullopt, P::nearby, now), "Nearby · not connected");
    EXPECT_EQ(DeviceDockView::compactStatus(d, ADBDeviceStatus::device, std::nullopt, P::saved, now), "Saved · not connected");
    EXPECT_EQ(DeviceDockView::compactStatus(d, ADBDeviceStatus::unauthorized, std::nullopt, P::connected, now), "Approve on handheld");
    // With no presence given, the adb status decides and the vitals supply the text.
    EXPECT_EQ(DeviceDockView::compactStatus(d, ADBDeviceStatus::device, high, std::nullopt, now), "USB · 100%");
    EXPECT_EQ(DeviceDockView::compactStatus(d, ADBDeviceStatus::device, std::nullopt, P::connected, now), "Wi-Fi");
    // The reverse also holds: a connected presence does not hide that adb reports the handheld
    // offline.
    EXPECT_EQ(DeviceDockView::compactStatus(d, ADBDeviceStatus::offline, std::nullopt, P::connected, now), "Saved · not connected");
    // Set only now, because a last-seen time replaces the "not connected" wording that the lines
    // above expect.
    d.lastSeenAt = now - std::chrono::hours(3);
    // Only the beginning is compared, as the rest is a relative time whose wording belongs to
    // another formatter.
    EXPECT_TRUE(DeviceDockView::compactStatus(d, std::nullopt, std::nullopt, std::nullopt, now).starts_with("Saved · seen "));

    // The last argument is the id of the handheld being synced and equals this device's 4, yet the
    // true before it wins and the dot is orange.
    EXPECT_EQ(DeviceDockView::dotColour(ADBDeviceStatus::device, d, true, 4), Tone::orange);
    EXPECT_EQ(DeviceDockView::dotColour(ADBDeviceStatus::device, d, false, 4), Tone::syncing);
    // A sync of handheld 5 must not colour the dot of handheld 4, so the plain connected tone
    // remains.
    EXPECT_EQ(DeviceDockView::dotColour(ADBDeviceStatus::device, d, false, 5), Tone::connected);
    EXPECT_EQ(DeviceDockView::dotColour(ADBDeviceStatus::unauthorized, d, false, std::nullopt), Tone::orange);
    EXPECT_EQ(DeviceDockView::dotColour(std::nullopt, d, false, std::nullopt), Tone::offline);
}

TEST(DeviceDockTest, PanelOnlyWithAConflictAndTheReceiptHandedOnUnchanged) {
    DeviceDockView::Facts facts;
    facts.devices = {device(1, "AAA"), device(2, "BBB")};
    facts.picture.subjectDeviceID = 1;
    // The receipt is about handheld 2 while the picture's subject is 1, a pair the panel itself
    // would hide. That shows whether the dock filters receipts on its own.
    facts.receipt = ContinuityCommandReceipt{ContinuityCommand::quitSession, 2, false, "Not this one"};
    // Neither a receipt nor a subject opens the panel; only the conflict line set next does.
    EXPECT_FALSE(DeviceDockView::make(facts).showsPanel);
    facts.picture.conflictLine = "A and B claim this PC's session.";
    // The dock hands the panel the coordinator's receipt as it is, whichever handheld it is about,
    // focused or not; the panel decides what it shows.
    for (const std::optional<int64_t> focused : {std::optional<int64_t>(), std::optional<int64_t>(1), std::optional<int64_t>(2)}) {
        facts.focusedID = focused;
        // Three focus values times two subjects give six combinations, and the view must be the
        // same in each: panel shown, receipt unchanged.
        for (const std::optional<int64_t> subject : {std::optional<int64_t>(), std::optional<int64_t>(1)}) {
            facts.picture.subjectDeviceID = subject;
            const auto view = DeviceDockView::make(facts);
            EXPECT_TRUE(view.showsPanel);
            EXPECT_EQ(view.receipt, facts.receipt);
        }
    }
}

TEST(DevicesPageTest, OrderSearchAndTexts) {
    auto g10 = device(1, "S10", "Game 10");
    auto g2 = device(2, "S2", "Game 2");
    auto poke = device(3, "S3", "Pokémon Player");
    poke.androidVersion = "13";
    // "Zeta" would sort last by name, so finding it first shows that connected handhelds come
    // before the others.
    auto online = device(4, "192.168.1.9:5555", "Zeta");
    DevicesPageView::Facts facts;
    facts.devices = {g10, poke, g2, online};
    facts.adbStates = {{"192.168.1.9:5555", ADBDeviceStatus::device}, {"S3", ADBDeviceStatus::unauthorized}};
    auto view = DevicesPageView::make(facts);
    ASSERT_EQ(view.content, DevicesPageView::Content::cards);
    std::vector<std::string> names;
    for (const auto& card : view.cards) names.push_back(card.name);
    // After the connected one the names sort with numbers read as numbers, so "Game 2" precedes
    // "Game 10". Waiting for approval does not move a handheld up: the unauthorized one keeps its
    // place by name.
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "Game 2", "Game 10", "Pokémon Player"}));
    EXPECT_EQ(view.cards[0].subtitle, "Connected via Wi-Fi");
    EXPECT_EQ(view.cards[0].chip.text, "Connected");
    EXPECT_EQ(view.cards[3].subtitle, "Approve on the handheld");
    EXPECT_EQ(view.cards[3].chip.text, "Approve");
    EXPECT_EQ(view.cards[1].chip.text, "Offline");
    EXPECT_EQ(view.cards[1].subtitle, "Saved · not connected");
    EXPECT_EQ(view.cards[0].key, "id:4");
    // Counts the stored handhelds, not the connected ones; only one of these four is online.
    EXPECT_EQ(*view.pairedLabel, "4 paired");

    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    // The cases ignore accents ("pokemon" finds "Pokémon") and letter case, treat a query of
    // blanks as no query, and search the Android version too, which is how "13" finds a single
    // card.
    for (const auto& c : std::vector<Case>{{"pokemon", {"Pokémon Player"}},
                                           {"   ", {"Zeta", "Game 2", "Game 10", "Pokémon Player"}},
                                           {"GAME 1", {"Game 10"}},
                                           {"player poke", {"Pokémon Player"}},  // across two joined values
                                           {"13", {"Pokémon Player"}}}) {
        facts.query = c.query;
        view = DevicesPageView::make(facts);
        names.clear();
        for (const auto& card : view.cards) names.push_back(card.name);
        EXPECT_EQ(names, c.expected) << c.query;
    }
    facts.query = " nothing ";
    view = DevicesPageView::make(facts);
    EXPECT_EQ(view.content, DevicesPageView::Content::noMatch);
    // The query is quoted as it was typed, with its outer spaces, so the text shows what was
    // searched for.
    EXPECT_EQ(view.noMatchDescription, "No devices match \u201C nothing \u201D.");

    EXPECT_EQ(DevicesPageView::pairedText(1, ","), std::optional<std::string>("1 paired"));
    EXPECT_EQ(DevicesPageView::pairedText(1200, ","), std::optional<std::string>("1,200 paired"));
    EXPECT_FALSE(DevicesPageView::pairedText(0, ","));
    // The unmatched query is still set, so this also checks that having no devices takes
    // precedence over having no match.
    facts.devices.clear();
    EXPECT_EQ(DevicesPageView::make(facts).content, DevicesPageView::Content::noDevices);
    EXPECT_TRUE(DevicesPageView::compact(499.5));
    // The limit itself belongs to the wide form: 499.5 is compact and 500 is not.
    EXPECT_FALSE(DevicesPageView::compact(500));
    // Without an id the key falls back to the serial. The prefixes keep a serial that consists of
    // digits from colliding with an id.
    EXPECT_EQ(DevicesPageView::cardKey(device(std::nullopt, "XYZ")), "serial:XYZ");
}

// The library file cannot be used: the page lists the handheld adb sees, once for its USB and
// Wi-Fi connections, and says that it is not recorded.
TEST(DevicesPageTest, WithoutALibraryTheConnectedHandheldIsOneCard) {
    DevicesPageView::Facts facts;
    facts.adbStates = {{"RP5SIM0001", ADBDeviceStatus::device}, {"192.168.1.42:5555", ADBDeviceStatus::device},
                       {"CCC", ADBDeviceStatus::unauthorized}};
    facts.hardwareSerials = {{"RP5SIM0001", "RP5SIM0001"}, {"192.168.1.42:5555", "RP5SIM0001"}};
    // A ready handheld that adb lists is not enough to make a card; while the library works the
    // page shows only what is stored.
    EXPECT_EQ(DevicesPageView::make(facts).content, DevicesPageView::Content::noDevices);
    facts.libraryUnavailable = true;
    const auto view = DevicesPageView::make(facts);
    ASSERT_EQ(view.content, DevicesPageView::Content::cards);
    // The two RP5SIM0001 connections fold into one card through their hardware serial, and CCC
    // gets none because it is not approved.
    ASSERT_EQ(view.cards.size(), 1u);
    EXPECT_EQ(view.cards[0].name, "RP5SIM0001");
    EXPECT_EQ(view.cards[0].key, "serial:RP5SIM0001");
    EXPECT_EQ(view.cards[0].subtitle, "Connected via USB and Wi-Fi \u00B7 not recorded: library unavailable");
    EXPECT_EQ(view.cards[0].chip.text, "Connected");
    // Nothing is stored, so there is no number to show, just as pairedText() gives nothing for 0.
    EXPECT_FALSE(view.pairedLabel);
}

TEST(DevicesPageTest, StatusLineUsesVitalsElseSerialForm) {
    auto d = device(1, "RP5SIM0001");
    d.androidVersion = "13";
    const WallTime now{};
    // The serial has the form of a USB one, but the vitals report Wi-Fi and win; without vitals,
    // as below, the serial decides.
    EXPECT_EQ(DevicesPageView::subtitle(d, ADBDeviceStatus::device, DeviceVitals{50, false, DeviceVitals::Transport::wifi}, now),
              "Connected via Wi-Fi · Android 13");
    // An empty version must leave out the separator as well, not end the line with a dangling dot.
    d.androidVersion = "";
    EXPECT_EQ(DevicesPageView::subtitle(d, ADBDeviceStatus::device, std::nullopt, now), "Connected via USB");
}

TEST(ContinuityPanelTest, ButtonsReasonsAndReceipt) {
    DeviceOwnership::Picture picture;
    picture.conflictLine = "A and B claim this PC's session.";
    // The three controls cover disabled without a reason, disabled with a reason, and enabled; the
    // last value of each is the optional reason.
    picture.controls = {
        {ContinuityCommand::pickup, "Pick Up", "Move it.", false, std::nullopt},
        {ContinuityCommand::leaveOnHandheld, "Leave on Handheld", "Leave it.", false, "Session ownership is unclear."},
        {ContinuityCommand::quitSession, "Quit Session", "Quit it.", true, std::nullopt},
    };
    auto view = ContinuityPanelView::make(picture, ContinuityCommandReceipt{ContinuityCommand::quitSession, 3, true, "Done"});
    ASSERT_EQ(view.buttons.size(), 3u);
    EXPECT_FALSE(view.buttons[0].enabled);
    // With no reason given the tooltip keeps the control's description; a reason, as on the next
    // button, replaces it.
    EXPECT_EQ(view.buttons[0].tooltip, "Move it.");
    EXPECT_EQ(view.buttons[1].tooltip, "Session ownership is unclear.");
    EXPECT_FALSE(view.buttons[2].enabled) << "no subject: nothing can be sent";
    EXPECT_EQ(view.buttons[2].tooltip, "Quit it.");
    // Only a control with a reason adds a line, prefixed with its title so that it can be
    // understood apart from the button.
    EXPECT_EQ(view.reasonLines, std::vector<std::string>{"Leave on Handheld: Session ownership is unclear."});
    EXPECT_TRUE(view.receipt) << "with no subject any receipt shows";

    // With a subject set, the control's own enabled value comes through, and a receipt has to be
    // about that subject: one for handheld 3 is hidden, one for handheld 1 is shown.
    picture.subjectDeviceID = 1;
    view = ContinuityPanelView::make(picture, ContinuityCommandReceipt{ContinuityCommand::quitSession, 3, true, "Done"});
    EXPECT_TRUE(view.buttons[2].enabled);
    EXPECT_FALSE(view.receipt);
    view = ContinuityPanelView::make(picture, ContinuityCommandReceipt{ContinuityCommand::quitSession, 1, false, "No"});
    ASSERT_TRUE(view.receipt);
    // A rejected command is still reported; whether a receipt shows depends on the handheld it is
    // about and not on its outcome.
    EXPECT_FALSE(view.receipt->accepted);
}

TEST(DevicePageModelTest, LayoutAndSharedValues) {
    using namespace DevicePageModel;
    // 500 is the first wide width and 499 the last compact one, the same limit that the devices
    // page uses.
    const auto wide = layout(500);
    EXPECT_FALSE(wide.compact);
    EXPECT_EQ(wide.inset, 24);
    EXPECT_EQ(wide.markSize, 56);
    const auto narrow = layout(499);
    EXPECT_TRUE(narrow.compact);
    EXPECT_EQ(narrow.inset, 16);
    EXPECT_EQ(narrow.headerSpacing, 12);
    EXPECT_EQ(narrow.titleLines, 2);
    // 20 points are fewer than the two compact insets of 16 together, so the body width stops at 0
    // instead of turning negative.
    EXPECT_EQ(layout(20).bodyWidth, 0);

    const auto d = device(12, "S");
    EXPECT_EQ(taskKey(d, true), "12-true");
    // A handheld without an id gets -1 in its place, so the key stays well formed and differs from
    // that of a stored one.
    EXPECT_EQ(taskKey(device(std::nullopt, "S"), false), "-1-false");
    const std::map<std::int64_t, SystemCounts> byDevice{{12, {{GameSystem::gba, 2}, {GameSystem::nes, 1}}}};
    EXPECT_EQ(catalogTitleCount(catalogCounts(d, byDevice)), 3);
    // A handheld missing from the map gives empty counts, not an error.
    EXPECT_TRUE(catalogCounts(device(13, "T"), byDevice).empty());
    Game a;
    a.deviceID = 12;
    Game b;
    b.deviceID = 13;
    // The list holds two games of handheld 12 and one of 13, all without artwork, so two are
    // counted.
    EXPECT_EQ(missingArt(d, {a, b, a}), 2);
    EXPECT_EQ(missingArt(device(std::nullopt, "S"), {a}), 0);
    EXPECT_TRUE(syncing(d, 12));
    EXPECT_FALSE(syncing(d, 13));
    // A handheld without an id never counts as the one being synced, whatever id is running.
    EXPECT_FALSE(syncing(device(std::nullopt, "S"), 12));
}

TEST(DevicePageModelTest, LibraryTabTexts) {
    using namespace DevicePageModel;
    EXPECT_EQ(artworkLine(0, 0, ",", false), "No library indexed yet");
    // With no titles the sync flag makes no difference: an empty library is never called up to
    // date.
    EXPECT_EQ(artworkLine(0, 0, ",", true), "No library indexed yet");
    EXPECT_EQ(syncDetail(0, 0, ","), "Sync or scan a folder to index this handheld.");
    EXPECT_EQ(libraryBarCount(0), "0 titles");
    // The verb follows the number as well as the noun does: one title "needs", several "need".
    EXPECT_EQ(artworkLine(1, 1, ",", true), "1 title still needs artwork");
    EXPECT_EQ(syncDetail(1, 1, ","), "1 title indexed. Artwork sync updates this PC\u2019s library.");
    EXPECT_EQ(libraryBarCount(1), "1 title");
    EXPECT_EQ(artworkLine(1234, 0, ",", true), "Library is up to date");
    // Titles from a folder scan on a handheld this PC never synced: not "up to date".
    EXPECT_EQ(artworkLine(1234, 0, ",", false), "Every indexed title has artwork");
    EXPECT_EQ(syncDetail(1234, 0, ","), "1,234 titles indexed. Artwork is on this PC.");
    // This count takes no separator argument and stays ungrouped, unlike the texts around it.
    EXPECT_EQ(libraryBarCount(1234), "1234 titles");
    EXPECT_EQ(artworkLine(3000, 1500, ",", false), "1,500 titles still need artwork");
}

TEST(DevicePageModelTest, SystemsTabEntriesColumnsAndCounts) {
    using namespace DevicePageModel;
    // Each limit is tested on both sides: 710 is the first width with two columns and 1070 the
    // first with three. A width of 0, as before the first layout, still gives one column and not
    // zero.
    for (const auto& [width, columns] : std::vector<std::pair<double, int>>{{709, 1}, {710, 2}, {1069, 2}, {1070, 3}, {580, 1}, {0, 1}}) {
        EXPECT_EQ(systemColumns(width), columns) << width;
    }
    const auto d = device(5, "S");
    const SystemCounts counts{{GameSystem::gamecube, 1}, {GameSystem::gamegear, 2}, {GameSystem::gba, 3}, {GameSystem::threeds, 4}};
    std::vector<std::string> order;
    for (const auto& entry : systemEntries(d, counts)) order.emplace_back(displayName(entry.first));
    EXPECT_EQ(order, (std::vector<std::string>{"3DS", "GBA", "Game Gear", "GameCube"}));
    // Counts are supplied, but without an id they are not attributed to this handheld, so the tab
    // stays empty.
    EXPECT_TRUE(systemEntries(device(std::nullopt, "S"), counts).empty());
    const DeviceEngineFilter::Exclusions excluded{{5, {GameSystem::gba}}};
    EXPECT_FALSE(included(d, excluded, GameSystem::gba));
    EXPECT_TRUE(included(d, excluded, GameSystem::nes));
    // Exclusions are stored under a device id, so a handheld without one cannot have any and every
    // system counts as included.
    EXPECT_TRUE(included(device(std::nullopt, "S"), excluded, GameSystem::gba));
    // The second argument says whether the system is included and the third picks the longer
    // wording. For an included system, as in the last case, the third has no effect and no suffix
    // is added.
    EXPECT_EQ(systemCountText(3, false, false, ","), "3 titles · hidden");
    EXPECT_EQ(systemCountText(1, false, true, ","), "1 title · hidden from this device");
    EXPECT_EQ(systemCountText(0, true, true, ","), "0 titles");
}

TEST(DeviceSetupProgressTest, KeysByIdentity) {
    // The fields are removed one by one to walk down the order of identity: hardware serial, then
    // id, then the adb serial. A stable identity comes first so that progress survives a change of
    // address.
    auto d = device(7, "10.0.0.5:5555");
    d.hardwareSerial = "ABC123";
    EXPECT_EQ(DeviceSetupProgress::setupKey(d), "vantle.deviceSetup.v1.ABC123");
    d.hardwareSerial.reset();
    EXPECT_EQ(DeviceSetupProgress::setupKey(d), "vantle.deviceSetup.v1.7");
    d.id.reset();
    EXPECT_EQ(DeviceSetupProgress::setupKey(d), "vantle.deviceSetup.v1.10.0.0.5%3A5555");
    d.hardwareSerial = "a/b%c";
    // The percent sign is escaped too; otherwise a serial that already contains "%2F" would get
    // the same key as one with a slash.
    EXPECT_EQ(DeviceSetupProgress::setupKey(d), "vantle.deviceSetup.v1.a%2Fb%25c");
}

// The checklist's progress in a real settings file, as the application keeps it.
TEST(DeviceSetupProgressTest, OpensOnceWhenFirstOnlineAndClampsTheStep) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("Vantle.conf"));
    auto d = device(7, "RP5");
    // The slash is deliberate: QSettings reads "/" in a key as a group separator, which the
    // escaping in setupKey() has to prevent.
    d.hardwareSerial = "HW/01";
    {
        // The inner scope closes this settings object before the file is read again, so the later
        // checks rest on what was stored and not on this object's memory.
        QSettingsPreferences preferences(ini);
        DeviceSetupProgress progress;
        progress.restore(preferences, d, false);
        EXPECT_FALSE(progress.showing) << "offline: not introduced";
        // The first restore while online opens the checklist and records that it was introduced;
        // the third one finds that record and leaves it closed.
        progress.restore(preferences, d, true);
        EXPECT_TRUE(progress.showing);
        // The stored step counts from 0 and the line from 1, so step 0 reads "Step 1 of 4".
        EXPECT_EQ(progress.stepLine(), "Step 1 of 4");
        progress.showing = false;
        progress.restore(preferences, d, true);
        EXPECT_FALSE(progress.showing) << "only once per handheld";
        progress.step = 2;
        progress.persist(preferences, d);
        // Writes pending changes to the file, because the next check opens that file with a
        // separate QSettings.
        preferences.sync();
    }
    QSettings raw(ini, QSettings::IniFormat);
    EXPECT_TRUE(raw.childGroups().isEmpty()) << "a \"/\" in the serial must not open a group";
    {
        // A new settings object and a new progress stand in for a restart, so the step of 2 can
        // only come from the file.
        QSettingsPreferences preferences(ini);
        DeviceSetupProgress progress;
        progress.restore(preferences, d, true);
        EXPECT_EQ(progress.step, 2);
        // Valid steps run from 0 to 3. A stored 7 is clamped to 3, shown as "Step 4 of 4", and the
        // -2 below to 0, so a damaged or outdated value cannot lead past either end.
        preferences.setInteger(DeviceSetupProgress::setupKey(d) + ".step", 7);
        progress.restore(preferences, d, true);
        EXPECT_EQ(progress.step, 3);
        EXPECT_EQ(progress.stepLine(), "Step 4 of 4");
        preferences.setInteger(DeviceSetupProgress::setupKey(d) + ".step", -2);
        progress.restore(preferences, d, true);
        EXPECT_EQ(progress.step, 0);
        progress.completed = true;
        progress.persist(preferences, d);
        // Persisting the completion must also leave the introduced mark in place, or the checklist
        // would open again for a handheld that is already set up.
        EXPECT_EQ(preferences.boolValue(DeviceSetupProgress::setupKey(d) + ".introduced"), true);
        EXPECT_EQ(preferences.boolValue(DeviceSetupProgress::setupKey(d) + ".completed"), true);
    }
}
