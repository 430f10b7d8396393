#include <gtest/gtest.h>

#include <ctime>

#include "TestSupport.hpp"
#include "VantleADB/ADBOutputParser.hpp"

using namespace vantle;
using P = ADBOutputParser;
using std::chrono::system_clock;

namespace {

std::string fixture(const std::string& name) {
    return vantle::testing::readFile(std::filesystem::path(VANTLE_FIXTURES_DIR) / "real" / name);
}

// Removes a quote prefix ("> ") that a poster typed in front of each pasted line.
std::string unquoted(const std::string& text) {
    std::string out;
    for (const auto line : P::lines(text)) {
        std::string_view l = line;
        if (l.substr(0, 2) == "> ") l.remove_prefix(2);
        else if (l.substr(0, 1) == ">") l.remove_prefix(1);
        out.append(l).push_back('\n');
    }
    return out;
}

system_clock::time_point utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return system_clock::from_time_t(timegm(&t));
}

}  // namespace

// The suite runs with TZ=UTC, so local listing times are UTC times.

TEST(ADBNormalizedOutput, LineEndings) {
    EXPECT_EQ(adbNormalizedOutput("abc\r\n\r\n"), "abc");
    EXPECT_EQ(adbNormalizedOutput("abc\n \n"), "abc\n ");
    EXPECT_EQ(adbNormalizedOutput("abc\r"), "abc\r");
    EXPECT_EQ(adbNormalizedOutput("  a\r\nb  \n\n\n"), "  a\nb  ");
    EXPECT_EQ(adbNormalizedOutput(""), "");
}

TEST(ADBOutputParser, LinesSplitAtEveryLineBreak) {
    EXPECT_EQ(P::lines("a\r\nb\u2028c\u0085d\ve"), (std::vector<std::string_view>{"a", "", "b", "c", "d", "e"}));
    EXPECT_EQ(P::lines(""), (std::vector<std::string_view>{""}));
}

TEST(ADBOutputParser, Devices) {
    EXPECT_EQ(P::parseDevices("List of devices attached\nemulator-5554\tdevice\n192.0.2.20:41235 offline\nXYZ recovery\n"),
              (std::vector<ADBDeviceState>{{"emulator-5554", ADBDeviceStatus::device},
                                           {"192.0.2.20:41235", ADBDeviceStatus::offline}}));
    EXPECT_EQ(P::parseDevices("R5CT\tUNAUTHORIZED"), (std::vector<ADBDeviceState>{{"R5CT", ADBDeviceStatus::unauthorized}}));
    EXPECT_EQ(P::parseDevices("A\tdevice\r\nA\tdevice\r\n").size(), 2u);  // duplicates stay
    EXPECT_TRUE(P::parseDevices("List of devices attached\n\n").empty());
}

TEST(ADBOutputParser, DevicesFromRealCaptures) {
    using S = ADBDeviceStatus;
    struct Case {
        std::string file;
        std::vector<ADBDeviceState> expected;
    };
    const std::vector<Case> cases{
        // An mDNS serial with a space: adb separates it from its state by a tab.
        {"adb-host/devices-and-connect-mdns-serial-with-space-scrcpy6289.txt",
         {{"adb-4c753791-lL2him (2)._adb-tls-connect._tcp", S::device}}},
        {"adb-host/tcpip-connect-devices-tabs-scrcpy3212.txt",
         {{"94606463", S::device}, {"192.168.9.42:5555", S::device}, {"192.168.9.42:5555", S::device}}},
        // The header comes before the server-restart messages.
        {"adb-host/devices-header-before-server-restart-unauthorized-flutter46544.txt",
         {{"12986298", S::unauthorized}, {"12986298", S::device}}},
        {"adb-host/devices-unauthorized-mixed-flutter10293.txt",
         {{"emulator-5558", S::device}, {"fc74d864", S::device}, {"emulator-5556", S::unauthorized}, {"emulator-5554", S::device}}},
        {"adb-host/devices-empty-then-ipport-offline-dockerandroid264.txt", {{"120.27.71.160:5555", S::offline}}},
        {"adb-host/devices-l-ipport-and-already-connected-scrcpy5339.txt", {{"198.18.3.42:5555", S::device}}},
        {"adb-host/devices-l-unauthorized-usb-flutter105147.txt", {{"ZY223C9PWR", S::unauthorized}}},
        {"adb-host/devices-l-coldstart-offline-flutter65744-a.txt", {{"emulator-5554", S::offline}}},
        {"adb-host/devices-l-coldstart-authorizing-flutter65744-b.txt", {}},
        {"adb-host/devices-offline-tab-and-adb-version-openautoglm155.txt", {{"emulator-5554", S::offline}}},
    };
    for (const auto& c : cases) EXPECT_EQ(P::parseDevices(unquoted(fixture(c.file))), c.expected) << c.file;
}

// `adb devices -l` numbers each connection: a handheld plugged in again gets a new number under the
// same serial. Lines without one (plain `adb devices`) have none.
TEST(ADBOutputParser, TheConnectionNumberOfEachListedHandheld) {
    const struct {
        std::string output;
        std::vector<std::optional<std::int64_t>> numbers;
    } cases[] = {
        {fixture("adb-host/devices-l-ipport-and-already-connected-scrcpy5339.txt"), {1}},
        {fixture("adb-host/devices-l-unauthorized-usb-flutter105147.txt"), {1}},
        {fixture("adb-host/devices-l-coldstart-offline-flutter65744-a.txt"), {1}},
        {"List of devices attached\nRP5SIM0001             device usb:1-1 product:rp5 model:Retroid_Pocket_5 device:rp5 "
         "transport_id:12\nadb-x (2)._adb-tls-connect._tcp device product:p model:m device:d transport_id:13\n",
         {12, 13}},
        {"List of devices attached\nRP5SIM0001             no permissions (user in plugdev group; are your udev rules "
         "wrong?); see [http://developer.android.com/tools/device.html] usb:1-1 transport_id:3\n",
         {3}},
        {"List of devices attached\nRP5SIM0001\tdevice\n", {std::nullopt}},
        {"List of devices attached\nRP5SIM0001 device transport_id:x\n", {std::nullopt}},
    };
    for (const auto& c : cases) {
        std::vector<std::optional<std::int64_t>> numbers;
        for (const auto& entry : P::parseDevices(unquoted(c.output))) numbers.push_back(entry.transportID);
        EXPECT_EQ(numbers, c.numbers) << c.output;
    }
    // A new number is a new connection of the same listing.
    ADBDeviceState before{"RP5SIM0001", ADBDeviceStatus::device, 4};
    ADBDeviceState after{"RP5SIM0001", ADBDeviceStatus::device, 5};
    EXPECT_EQ(before, after);
    EXPECT_FALSE(before.sameConnection(after));
    EXPECT_TRUE(before.sameConnection(ADBDeviceState{"RP5SIM0001", ADBDeviceStatus::device}));
}

TEST(ADBOutputParser, SpaceSeparatedSerialWithSpaceAndOtherStates) {
    using S = ADBDeviceStatus;
    // With spaces only, the state is the first state word after the first piece.
    EXPECT_EQ(P::parseDevices("adb-x (2)._adb-tls-connect._tcp    device product:p model:m\n"),
              (std::vector<ADBDeviceState>{{"adb-x (2)._adb-tls-connect._tcp", S::device}}));
    EXPECT_TRUE(P::parseDevices("XYZ recovery device:xyz\nABC\tno device\n").empty());
}

// A USB handheld this PC does not let adb open (no udev rules, or not in the plugdev group): adb
// lists it with a phrase for its state, as Debian 12's adb 29 writes it, with and without -l.
TEST(ADBOutputParser, DevicesWithoutUSBPermission) {
    using S = ADBDeviceStatus;
    const std::string reason =
        "no permissions (user in plugdev group; are your udev rules wrong?); see [http://developer.android.com/tools/device.html]";
    const struct {
        std::string output;
        std::vector<ADBDeviceState> expected;
    } cases[] = {
        {"List of devices attached\nRP5SIM0001\t" + reason + "\n\n", {{"RP5SIM0001", S::noPermissions}}},
        {"List of devices attached\nRP5SIM0001             " + reason + " usb:1-1 transport_id:1\n\n",
         {{"RP5SIM0001", S::noPermissions}}},
        {"0123456789ABCDEF\tno permissions (user alice is not in the plugdev group); see [http://developer.android.com/tools/device.html]\n",
         {{"0123456789ABCDEF", S::noPermissions}}},
        {"0123456789ABCDEF\tno permissions; see [http://developer.android.com/tools/device.html]\n",
         {{"0123456789ABCDEF", S::noPermissions}}},
        // Beside a ready handheld, each keeps its own state.
        {"94606463\tdevice\nZY223C9PWR\t" + reason + "\n",
         {{"94606463", S::device}, {"ZY223C9PWR", S::noPermissions}}},
        // "no" followed by anything else is no state.
        {"ABC\tno device\nABC no\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(P::parseDevices(c.output), c.expected) << c.output;
    EXPECT_EQ(adbDeviceStatusFromStoredText("no permissions"), S::noPermissions);
    EXPECT_EQ(toStoredText(S::noPermissions), "no permissions");
}

// iproute2's listing on the handheld: the first IPv4 address, whatever the indentation or line
// ends; none for an interface without one, an IPv6 line or text that is no address.
TEST(ADBOutputParser, InetAddressOfAnInterface) {
    const std::string wlan0 =
        "30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 3000\n"
        "    inet 192.168.1.42/24 brd 192.168.1.255 scope global wlan0\n"
        "       valid_lft forever preferred_lft forever\n";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {wlan0, "192.168.1.42"},
        {"31: wlan0: <UP>\r\n\tinet 10.0.0.7/8 scope global wlan0\r\n    inet 10.0.0.8/8 scope global secondary wlan0\r\n",
         "10.0.0.7"},
        {"", std::nullopt},
        {"30: wlan0: <BROADCAST,MULTICAST> mtu 1500 state DOWN\n", std::nullopt},
        {"    inet6 fe80::1/64 scope link\n", std::nullopt},
        {"    inet 999.1.1.1/24 scope global wlan0\n", std::nullopt},
        {"    inet --help\n", std::nullopt},
    };
    for (const auto& [output, address] : cases) EXPECT_EQ(ADBOutputParser::parseInetAddress(output), address) << output;
}

TEST(ADBOutputParser, MDNSServices) {
    EXPECT_EQ(P::parseMDNSServices("List of discovered mdns services\nadb-R5CT-Ab12cd\t_adb-tls-connect._tcp\t192.0.2.20:41235\n"),
              (std::vector<ADBServiceEndpoint>{{"adb-R5CT-Ab12cd", "connect", "192.0.2.20", 41235}}));
    EXPECT_TRUE(P::parseMDNSServices("adb-R5CT-Ab12cd\t_adb-tls-connect._tcp\t:41235\n"
                                     "adb-R5CT-Ab12cd\t_adb-tls-connect._tcp\thost:abc\n"
                                     "adb-R5CT-Ab12cd\t_adb-tls-foo._tcp\t192.0.2.20:41235\n")
                    .empty());
    EXPECT_EQ(P::parseMDNSServices(fixture("adb-host/mdns-services-adbutils111.txt")),
              (std::vector<ADBServiceEndpoint>{{"adb-ffffffff-asdfghj", "connect", "192.168.1.2", 6666}}));
    // Tab-separated: an instance name with a space stays whole; an IPv6 address splits at its last ":".
    EXPECT_EQ(P::parseMDNSServices("studio-Ab12 (2)\t_adb-tls-pairing._tcp\tfe80::1%wlan0:37000\r\n"),
              (std::vector<ADBServiceEndpoint>{{"studio-Ab12 (2)", "pairing", "fe80::1%wlan0", 37000}}));
}

TEST(ADBOutputParser, Packages) {
    EXPECT_EQ(P::parsePackages(" package:com.a \n\npackage:com.b\nWARNING x"),
              (std::vector<std::string>{"com.a", "com.b", "WARNING x"}));
    EXPECT_EQ(P::parsePackages("\u00A0package:com.c\t\r\n"), (std::vector<std::string>{"com.c"}));
    const auto real = P::parsePackages(fixture("ls-pm/pm-list-packages-android9-gwm-haval.txt"));
    EXPECT_EQ(real.size(), 137u);
    EXPECT_EQ(real.front(), "com.android.cts.priv.ctsshim");
}

TEST(ADBOutputParser, ListingLines) {
    const auto now = utc(2024, 6, 1, 12, 0);
    const auto line = [&](std::string_view l, std::string_view dir = "/sdcard") { return P::parseLSLine(l, dir, now); };

    const auto folder = line("drwxrwx--x 5 root sdcard_rw 3452 2024-01-15 10:30 My Games");
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, (RemoteFile{"My Games", "/sdcard/My Games", true, 3452, utc(2024, 1, 15, 10, 30)}));

    const auto yearForm = line("-rw-r--r-- 1 user user 524288 Mar 7 2021 rom name.zip");
    ASSERT_TRUE(yearForm);
    EXPECT_EQ(*yearForm, (RemoteFile{"rom name.zip", "/sdcard/rom name.zip", false, 524288, utc(2021, 3, 7)}));

    const auto timeForm = line("-rw-r--r-- 1 user user 524288 Mar 7 09:15 rom.zip");
    ASSERT_TRUE(timeForm);
    EXPECT_EQ(timeForm->modifiedAt, utc(2024, 3, 7, 9, 15));
    // A time-of-day date more than a day ahead of now belongs to last year.
    EXPECT_EQ(line("-rw-r--r-- 1 u u 1 Dec 24 18:00 x")->modifiedAt, utc(2023, 12, 24, 18, 0));
    EXPECT_EQ(line("-rw-r--r-- 1 u u 1 Jun 2 11:00 x")->modifiedAt, utc(2024, 6, 2, 11, 0));

    // Spaces inside and after a name stay; a symbolic link is named before its arrow.
    EXPECT_EQ(line("-rw-r--r-- 1 u u 7 2024-01-15 10:30 a  b ")->name, "a  b ");
    // ls puts one space before the name, so leading spaces of a name are the name's own.
    EXPECT_EQ(line("-rw-r--r-- 1 u u 7 Jan 15  2021   x ")->name, "  x ");
    const auto link = line("lrwxrwxrwx 1 root root 21 2024-01-15 10:30 sdcard -> /storage/self/primary", "/");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->name, "sdcard");
    EXPECT_EQ(link->path, "/sdcard");
    EXPECT_FALSE(link->isDirectory);

    // Paths: a name starting with "/" is its own path; "/sdcard" and "/sdcard/" agree.
    EXPECT_EQ(line("-rw-r--r-- 1 u u 7 2024-01-15 10:30 /abs/x")->path, "/abs/x");
    EXPECT_EQ(line("-rw-r--r-- 1 u u 7 2024-01-15 10:30 f", "/sdcard/")->path, "/sdcard/f");

    // Odd sizes and dates still give an entry.
    EXPECT_EQ(line("-rw-r--r-- 1 u u 4.0K 2024-01-15 10:30 f")->sizeBytes, 0);
    EXPECT_EQ(line("-rw-r--r-- 1 u u 99999999999999999999 2024-01-15 10:30 f")->sizeBytes, 0);
    const auto badDate = line("-rw-r--r-- 1 u u 7 2024-13-45 10:30 f");
    ASSERT_TRUE(badDate);
    EXPECT_FALSE(badDate->modifiedAt);
    EXPECT_FALSE(line("-rw-r--r-- 1 u u 7 Feb 30 2021 f")->modifiedAt);

    // Lines that give nothing.
    for (const char* bad : {"-rw-r--r-- 1 u 7 2024-01-15 10:30 f" /* 7 tokens */, "total 160", "",
                            "xrw-r--r-- 1 u u 7 2024-01-15 10:30 f" /* no file type */,
                            "-rw-r--r--x 1 u u 7 2024-01-15 10:30 f" /* 11 characters, unknown marker */,
                            "-rw-r--r-- 2024-01-15 10:30 f g h i j" /* date right after the mode */,
                            "ls: /x: No such file or directory"})
        EXPECT_FALSE(line(bad).has_value()) << bad;
}

// Dates beyond what the clock's time points hold (years before 1678 or after 2262) read as the
// clock's ends instead of overflowing.
TEST(ADBOutputParser, ListingDatesOutsideTheClockReadAsItsEnds) {
    const auto now = utc(2024, 6, 1);
    const struct {
        const char* line;
        system_clock::time_point expected;
    } rows[] = {
        {"-rw-r--r-- 1 u u 7 0001-01-01 00:00 f", system_clock::time_point::min()},
        {"-rw-r--r-- 1 u u 7 1000-06-15 12:00 f", system_clock::time_point::min()},
        {"-rw-r--r-- 1 u u 7 9999-12-31 23:59 f", system_clock::time_point::max()},
        {"-rw-r--r-- 1 u u 7 Jan 1 0001 f", system_clock::time_point::min()},
        {"-rw-r--r-- 1 u u 7 Dec 31 9999 f", system_clock::time_point::max()},
        {"-rw-r--r-- 1 u u 7 2262-01-01 00:00 f", utc(2262, 1, 1)},
    };
    for (const auto& row : rows) {
        const auto file = P::parseLSLine(row.line, "/sdcard", now);
        ASSERT_TRUE(file) << row.line;
        EXPECT_EQ(file->modifiedAt, row.expected) << row.line;
        const auto listed = P::parseEscapedLS(std::string(row.line) + "\n", "/sdcard", now);
        ASSERT_EQ(listed.files.size(), 1u) << row.line;
        EXPECT_EQ(listed.files.front().modifiedAt, row.expected) << row.line;
    }
}

TEST(ADBOutputParser, EscapedNames) {
    const struct {
        const char* escaped;
        std::optional<std::string> name;
    } rows[] = {
        {"plain.gba", "plain.gba"},
        {"sp\\ ace", "sp ace"},
        {"a\\nb", "a\nb"},
        {"back\\\\slash", "back\\slash"},
        {"tab\\tx", "tab\tx"},
        {"v\\vw\\ff\\ag\\bh\\ei\\rj", "v\vw\ff\ag\bh\x1Bi\rj"},
        {"bad\\377", std::string("bad\xFF")},
        {"ls\\342\\200\\250x", "ls\u2028x"},
        {"Pokémon ポケモン", std::nullopt},  // a raw space: not what ls -b writes
        {"Pokémon\\ ポケモン", "Pokémon ポケモン"},
        {"x\\", std::nullopt},
        {"x\\q", std::nullopt},
        {"x\\9", std::nullopt},
        {"x\\12", std::nullopt},
        {"x\\400", std::nullopt},
        // No file name holds a NUL or a slash, written raw or escaped: such a line is not a listing entry.
        {"nul\\000x", std::nullopt},
        {"a/b", std::nullopt},
        {"a\\057b", std::nullopt},
        {"", std::nullopt},
    };
    EXPECT_EQ(P::unescapedName(std::string_view("raw\0nul", 7)), std::nullopt);
    for (const auto& row : rows) EXPECT_EQ(P::unescapedName(row.escaped), row.name) << row.escaped;
}

// `ls -lab` as toybox 0.8.9 (Debian's, the same program Android ships) prints it: names escaped,
// a link's target unescaped.
TEST(ADBOutputParser, EscapedListingKeepsEveryNameWholeAndInventsNothing) {
    const auto now = utc(2026, 12, 13);
    const std::string output =
        "total 12\n"
        "drwxr-xr-x  3 root root 4096 2026-12-13 17:10 .\n"
        "drwxrwxrwt 16 root root 4096 2026-12-13 17:10 ..\n"
        "-rw-r--r--  1 root root    3 2026-12-13 17:10 a\\nb\n"
        "-rw-r--r--  1 root root    5 2026-12-13 17:10 a\\n-rw-r--r--\\ 1\\ root\\ root\\ 999\\ 2026-12-13\\ 17:10\\ fake\n"
        "-rw-r--r--  1 root root    0 2026-12-13 17:10 bad\\377\n"
        "-rw-r--r--  1 root root    0 2026-12-13 17:10 c1\\205x\n"
        "drwxr-xr-x  2 root root 4096 2026-12-13 17:10 d\\ ir\n"
        "lrwxrwxrwx  1 root root   11 2026-12-13 17:10 li\\ nk -> sp ace -> t\n"
        "lrwxrwxrwx  1 root root   53 2026-12-13 17:10 nl-link -> x\n"
        "-rw-r--r-- 1 root root 999 2026-12-13 17:10 phantom\n"
        "-rw-r--r--  1 root root    9 2026-12-13 17:10 sp\\ ace\n"
        "-rw-r--r--  1 root root    1 2026-12-13 17:10 tab\\tx\n";
    const auto listing = P::parseEscapedLS(output, "/sdcard/Roms", now);
    std::vector<std::pair<std::string, std::int64_t>> entries;
    for (const auto& file : listing.files) entries.emplace_back(file.name, file.sizeBytes);
    const std::vector<std::pair<std::string, std::int64_t>> expected{
        {"a\nb", 3},
        {"a\n-rw-r--r-- 1 root root 999 2026-12-13 17:10 fake", 5},
        {"d ir", 4096},
        {"li nk", 11},
        {"nl-link", 53},
        {"sp ace", 9},
        {"tab\tx", 1},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(listing.files.front().path, "/sdcard/Roms/a\nb");
    EXPECT_TRUE(listing.files[2].isDirectory);
    EXPECT_FALSE(listing.files[3].isDirectory);
    // The two names that are not UTF-8 text (a stray byte; a C1 control written as one octal byte)
    // are left out, each with its reason.
    ASSERT_EQ(listing.skipped.size(), 2u);
    EXPECT_EQ(listing.skipped[0], "Left out an entry of /sdcard/Roms whose name \"bad\\377\" is not UTF-8 text.");
    EXPECT_NE(listing.skipped[1].find("c1\\205x"), std::string::npos);

    // A link whose size does not match what follows keeps its target to its own line.
    const auto unmatched = P::parseEscapedLS("lrwxrwxrwx 1 u u 40 2026-12-13 17:10 l -> x\n"
                                             "-rw-r--r-- 1 u u 2 2026-12-13 17:10 next\n",
                                             "/d", now);
    ASSERT_EQ(unmatched.files.size(), 2u);
    EXPECT_EQ(unmatched.files[1].name, "next");
    // Transport line ends (CR LF) and a listing without a final line feed.
    const auto crlf = P::parseEscapedLS("-rw-r--r-- 1 u u 2 2026-12-13 17:10 a\\ b\r\n-rw-r--r-- 1 u u 2 2026-12-13 17:10 c", "/d", now);
    ASSERT_EQ(crlf.files.size(), 2u);
    EXPECT_EQ(crlf.files[0].name, "a b");
    EXPECT_EQ(crlf.files[1].name, "c");
}

TEST(ADBOutputParser, ListingsFromRealCaptures) {
    const auto now = utc(2026, 6, 1);
    const auto apps = P::parseLS(fixture("ls-pm/ls-al-system-app-toybox-cm14-mynote54.txt"), "/system/app", now);
    ASSERT_EQ(apps.size(), 18u);  // "." and ".." left out, "total" and the prompt skipped
    EXPECT_EQ(apps.front(), (RemoteFile{"Bluetooth", "/system/app/Bluetooth", true, 4096, utc(2016, 10, 4, 15, 9)}));

    const auto sdcard = P::parseLS(fixture("ls-pm/ls-l-sdcard-toybox-2025-remoteadb212.txt"), "/sdcard", now);
    std::vector<std::string> names;
    for (const auto& f : sdcard) names.push_back(f.name);
    // The first entry was broken across two lines in the paste and gives nothing.
    EXPECT_EQ(names.front(), "Alarms");
    EXPECT_NE(std::find(names.begin(), names.end(), "Files by Google"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Movies TV"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "12126"), names.end());

    // GNU ls (Termux) marks SELinux contexts with an eleventh mode character; the entries still count.
    const auto root = P::parseLS(fixture("ls-pm/ls-la-root-termux-gnu-selinux-dot-crdroid986.txt"), "/", now);
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.front(), (RemoteFile{"adb_keys", "/adb_keys", false, 30, utc(2009, 1, 1)}));
    const auto data = std::find_if(root.begin(), root.end(), [](const RemoteFile& f) { return f.name == "data"; });
    ASSERT_NE(data, root.end());
    EXPECT_TRUE(data->isDirectory);
    EXPECT_EQ(data->modifiedAt, utc(2026, 5, 11, 21, 18));
    const auto debug = std::find_if(root.begin(), root.end(), [](const RemoteFile& f) { return f.name == "debug_ramdisk"; });
    EXPECT_NE(debug, root.end());  // ten characters, no marker
}

TEST(ADBOutputParser, Stat) {
    const auto s = P::parseStat("  4096\t1700000000 \n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sizeBytes, 4096);
    EXPECT_EQ(s->mtime, utc(2023, 11, 14, 22, 13, 20));
    for (const char* bad : {"4096", "", "x 1700000000", "4096 y", "4096 inf", "4096 1e300"})
        EXPECT_FALSE(P::parseStat(bad)) << bad;
    EXPECT_TRUE(P::parseStat("+12 1700000000.5 extra"));
}

TEST(ADBOutputParser, StatBatchLine) {
    const auto l = P::parseStatBatchLine("12 1700000000 /sdcard/My Roms/a b.zip");
    ASSERT_TRUE(l);
    EXPECT_EQ(*l, (P::StatLine{"/sdcard/My Roms/a b.zip", 12, utc(2023, 11, 14, 22, 13, 20)}));
    for (const char* bad : {"12  1700000000 /x", "12 1700000000 ", "12 1700000000", "12", "x 1 /p", "12 y /p", ""})
        EXPECT_FALSE(P::parseStatBatchLine(bad)) << bad;
}
