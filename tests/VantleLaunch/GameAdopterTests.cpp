/*
 * Checks how a game already running in RetroArch is matched to a row of the scanned library.
 * ROMIdentity brings paths and names into a comparable form, and GameAdopter weighs the activity
 * dump, log, status reply and history path to reach one verdict. The helpers assemble a dump from
 * single records and wrap it in an AdoptionInput, to which a test adds further evidence. The
 * expectations fix the order of evidence: the ROM extra comes first, then the log, then the
 * history. Conflicting evidence gives an ambiguous verdict, not a guess.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.hpp"
#include "VantleLaunch/GameAdopter.hpp"
#include "VantleLaunch/ROMIdentity.hpp"

using namespace vantle;
using vantle::testsupport::libraryGame;

namespace {

constexpr const char* ra = "com.retroarch.aarch64";

// One activity record on display 0 as the handheld prints it; `extras` go into an extras bundle
// (as a test build of the dump shows them; real handhelds print "(has extras)").
std::string record(const std::string& package, const std::string& identity, const std::string& state,
                   std::optional<int64_t> pid = std::nullopt, const std::string& extras = "") {
    // The task number comes from the length of the identity, so "a1" and "b2" both give 12.
    // Records in one dump are told apart by their identity, not by their task.
    std::string text = "  * Task{t" + identity + " #" + std::to_string(10 + identity.size()) + " type=standard}\n"
                       "    * Hist #0: ActivityRecord{" + identity + " u0 " + package + "/.Main t" +
                       std::to_string(10 + identity.size()) + "}\n"
                       "      Intent { cmp=" + package + "/.Main (has extras) }\n";
    // Without extras the record has no bundle line at all, which is how a launch without a ROM
    // extra is played.
    if (!extras.empty()) text += "      extras=Bundle[{" + extras + "}]\n";
    if (pid) text += "      app=ProcessRecord{f00 " + std::to_string(*pid) + ":" + package + "/u0a77}\n";
    text += "      state=" + state + "\n";
    return text;
}

// Puts the records under the headings of display 0; their order in the text is the order from top
// to bottom.
std::string dump(const std::string& records) {
    return "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\nDisplay #0 (activities from top to bottom):\n" + records;
}

// Sets just the dump and the library. Status, log and history stay at their defaults until a test
// fills them in.
AdoptionInput input(const std::string& dumpText, std::vector<Game> library = {}) {
    AdoptionInput in;
    in.dumpsysActivity = dumpText;
    in.library = std::move(library);
    return in;
}

// The dot in "Bros. 3" is deliberate test material: cutting a name at its first dot, or treating "
// 3 (USA)" as an extension, would break the matches below.
const std::string smb3 = "/storage/emulated/0/ROMs/nes/Super Mario Bros. 3 (USA).nes";

}  // namespace

TEST(ROMIdentity, CanonicalForms) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"  /sdcard/ROMs/NES/Game.nes\n", "/storage/emulated/0/roms/nes/game.nes"},
        {"file:///sdcard/ROMs/My%20Game.nes", "/storage/emulated/0/roms/my game.nes"},
        {"file:///sdcard/ROMs/My Game.nes", "/storage/emulated/0/roms/my game.nes"},
        {"FILE://localhost/storage//emulated/0/a.gb/", "/storage/emulated/0/a.gb"},
        {"file:///roms/pack.zip#Game.gb", "/roms/pack.zip"},
        {"file://[bad/roms/a.gb", "[bad/roms/a.gb"},
        {"/roms/100% Game.nes", "/roms/100% game.nes"},
        {"/roms/%C3%A9t%C3%A9.gba", "/roms/été.gba"},
        {"/", "/"},
        {"/SDCARD", "/storage/emulated/0"},
        {"content://com.android.externalstorage.documents/tree/primary%3AROMs", "content:/com.android.externalstorage.documents/tree/primary:roms"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(ROMIdentity::canonical(in), out) << in;
    EXPECT_EQ(ROMIdentity::lastComponent("/roms/nes/"), "nes");
    // An archive member can be reported under three names: archive with member, the archive alone,
    // or the member alone. All are kept in lower case.
    EXPECT_EQ(ROMIdentity::exactNames("/roms/Pack.zip#Zelda.gb"), (std::set<std::string>{"pack.zip#zelda.gb", "pack.zip", "zelda.gb"}));
}

// Decides whether the title in a status reply can belong to a ROM path. The title may be the full
// name or the name without its last extension, in any letter case. "Metroid.gb" does not fit
// Metroid.gba although it is a prefix of it, and "Game.sfc" fits Game.sfc.zip because one
// extension is cut, not two. A blank title agrees with nothing.
TEST(ROMIdentity, StatusNameAgreement) {
    struct Row {
        std::string rom, status;
        bool agrees;
    };
    const std::vector<Row> rows = {
        {smb3, "Super Mario Bros. 3 (USA)", true},  // RetroArch drops only the extension
        {smb3, "Super Mario Bros. 3 (USA).nes", true},
        {smb3, "super mario bros. 3 (usa)", true},
        {smb3, "Super Mario Bros. 3 (Europe)", false},
        {"/roms/Metroid.gba", "Metroid", true},
        {"/roms/Metroid.gba", "Metroid.gb", false},
        {"/roms/Dr.Mario.nes", "Dr.Mario", true},
        {"/roms/Game.sfc.zip", "Game.sfc", true},
        {"/roms/pack.zip#Zelda.gb", "Zelda.gb", true},
        {"/roms/pack.zip#Zelda.gb", "pack.zip", true},
        {"/roms/pack.zip#Zelda.gb", "Zelda", true},
        {"/roms/Metroid.gba", "  ", false},
    };
    for (const auto& r : rows) EXPECT_EQ(ROMIdentity::agrees(r.rom, r.status), r.agrees) << r.rom << " vs " << r.status;
}

TEST(GameAdopter, LaunchPathsFromRealLogWordings) {
    // Process ids are reused, so a log line counts only after the marker that shows this pid being
    // started.
    const std::string start = "01-17 19:59:41.500  1500  1520 I ActivityManager: Start proc 8978:com.retroarch/u0a85 for activity\n";
    // The older wording in the thread-time format, as the real capture shows RetroArch's lines.
    std::string old = start + testsupport::realFixture("logcat/retroarch-env-oldformat-androidtv8-issue8031.txt") +
                      "01-17 19:59:41.712  8978  8998 I RetroArch: [ENV]: auto-start game [/storage/emulated/0/ROMs/nes/Tetris.nes]\n";
    EXPECT_EQ(GameAdopter::launchPaths(old, 8978), std::vector<std::string>{"/storage/emulated/0/ROMs/nes/Tetris.nes"});
    EXPECT_TRUE(GameAdopter::launchPaths(old, 8979).empty());
    // Without a log, or without a pid to filter it by, there is no evidence; neither case is an
    // error.
    EXPECT_TRUE(GameAdopter::launchPaths(std::nullopt, 8978).empty());
    EXPECT_TRUE(GameAdopter::launchPaths(old, std::nullopt).empty());

    // The newer wording in the time format ("I/RetroArch(15439): …").
    std::string newer = "05-01 08:25:35.100 I/ActivityManager( 1873): Start proc 15439:com.retroarch.aarch64/u0a234 for "
                        "pre-top-activity\n" +
                        testsupport::realFixture("logcat/retroarch-env-newformat-android15-argosy187.txt") +
                        "05-01 08:25:35.300 I/RetroArch(15439): [ENV] Auto-start game \"/storage/6C1F-6D76/Roms/nes/Tetris\".\n";
    // In this wording the path is quoted and a full stop follows. Both must go, while a path
    // without an extension is accepted as it stands.
    EXPECT_EQ(GameAdopter::launchPaths(newer, 15439), std::vector<std::string>{"/storage/6C1F-6D76/Roms/nes/Tetris"});

    // Lines before the last start marker, of other pids and with relative paths do not count; a
    // path logged twice counts once; two paths are returned sorted.
    const std::string mixed =
        "01-01 00:00:00.000  1  1 I RetroArch: x\n" + start +
        "01-17 19:59:41.700  8978  8998 I RetroArch: [ENV]: auto-start game [/b.nes]\n" + start +
        "01-17 19:59:41.800  8978  8998 I RetroArch: [ENV]: auto-start game [/z.nes]\n"
        "01-17 19:59:41.800  8978  8998 I RetroArch: [ENV]: auto-start game [/z.nes]\n"
        "01-17 19:59:41.800  9000  9001 I RetroArch: [ENV]: auto-start game [/other.nes]\n"
        "01-17 19:59:41.800  8978  8998 I RetroArch: [ENV]: auto-start game [roms/rel.nes]\n"
        "01-17 19:59:41.900  8978  8998 I RetroArch: [ENV]: auto-start game [/a.nes]\n";
    // /b.nes falls before the second marker, /other.nes belongs to pid 9000 and roms/rel.nes is
    // relative. That leaves /z.nes, logged twice, and /a.nes, logged last but sorted first.
    EXPECT_EQ(GameAdopter::launchPaths(mixed, 8978), (std::vector<std::string>{"/a.nes", "/z.nes"}));
    EXPECT_TRUE(GameAdopter::launchPaths(start, 8978).empty()) << "a marker on the last line";
}

// Verdicts reached from the activity dump alone, with an empty library, so the ambiguous ones
// carry no candidate ids.
TEST(GameAdopter, DumpLevelVerdicts) {
    const GameAdopter adopter;
    EXPECT_EQ(adopter.adopt(input("")), GameAdoptionVerdict::notRunning());
    EXPECT_EQ(adopter.adopt(input(testsupport::realFixture("dumpsys-activity/android17-emulator-pixel10-home.txt"))),
              GameAdoptionVerdict::notRunning());
    // One record being resumed and the other stopped does not settle it: two RetroArch packages
    // are ambiguous whatever their states.
    EXPECT_EQ(adopter.adopt(input(dump(record("com.retroarch", "a1", "RESUMED") + record("com.retroarch.ra32", "b2", "STOPPED")))),
              GameAdoptionVerdict::ambiguous({}, "More than one RetroArch package has an activity record"));
    EXPECT_EQ(adopter.adopt(input(dump(record(ra, "a1", "RESUMED") + record(ra, "b2", "STOPPED")))),
              GameAdoptionVerdict::ambiguous({}, "RetroArch has 2 activity records"));
    // Neither package is RetroArch or a known emulator here; two resumed activities are enough to
    // make the dump ambiguous.
    EXPECT_EQ(adopter.adopt(input(dump(record("x.y", "a1", "RESUMED") + record("z.w", "b2", "RESUMED")))),
              GameAdoptionVerdict::ambiguous({}, "More than one activity is resumed"));
    const auto standalone = GameAdoptionVerdict::unsupported("org.ppsspp.ppsspp", "org.ppsspp.ppsspp is a standalone emulator, not RetroArch");
    // The standalone emulator in front decides, even though a stopped RetroArch is also in the
    // dump.
    EXPECT_EQ(adopter.adopt(input(dump(record("org.ppsspp.ppsspp", "a1", "RESUMED") + record(ra, "b2", "STOPPED")))), standalone);
    EXPECT_EQ(adopter.adopt(input(dump(record("org.ppsspp.ppsspp", "a1", "RESUMED")))), standalone);
}

TEST(GameAdopter, RomEvidenceAndStatus) {
    const GameAdopter adopter;
    // Rows 2 and 3 share a file name in different folders. Rows 4 and 5 differ just in letter
    // case, so their canonical paths are equal.
    const std::vector<Game> library = {
        libraryGame(1, smb3), libraryGame(2, "/storage/emulated/0/ROMs/nes/Metroid.nes"),
        libraryGame(3, "/storage/emulated/0/Other/Metroid.nes"), libraryGame(4, "/storage/emulated/0/ROMs/nes/Zelda.nes"),
        libraryGame(5, "/storage/emulated/0/roms/nes/zelda.nes")};
    // Runs one adoption with the given ROM extra and, if passed, a status reply. The input is
    // built anew each time, so no evidence carries over between calls.
    auto withROM = [&](const std::string& rom, std::optional<std::string> status = std::nullopt) {
        auto in = input(dump(record(ra, "a1", "RESUMED", 4321, "ROM=" + rom + ", LIBRETRO=/cores/nestopia_libretro_android.so")), library);
        in.retroArchStatus = std::move(status);
        return adopter.adopt(in);
    };
    EXPECT_EQ(withROM(smb3), GameAdoptionVerdict::adopted(1, GameSystem::nes, smb3));
    // Differs from row 1 in scheme, escapes, letter case and the /sdcard alias. The verdict
    // reports the path as the library stores it, not as the extra spelled it.
    EXPECT_EQ(withROM("file:///sdcard/roms/NES/Super%20Mario%20Bros.%203%20(USA).nes"), GameAdoptionVerdict::adopted(1, GameSystem::nes, smb3));
    // The dotted name RetroArch reports for this ROM agrees with it.
    EXPECT_EQ(withROM(smb3, "GET_STATUS PLAYING Nestopia,Super Mario Bros. 3 (USA),crc32=b30b6ae0\n"),
              GameAdoptionVerdict::adopted(1, GameSystem::nes, smb3));
    // "unknown" as a title, in any letter case, says nothing about the content and so does not
    // contradict the ROM extra.
    EXPECT_EQ(withROM(smb3, "GET_STATUS PAUSED nes,UnKnown"), GameAdoptionVerdict::adopted(1, GameSystem::nes, smb3));
    // The candidates join both sides: row 1 by its path, rows 2 and 3 by the name in the status
    // reply.
    EXPECT_EQ(withROM(smb3, "GET_STATUS PLAYING nes,Metroid"),
              GameAdoptionVerdict::ambiguous({1, 2, 3}, "GET_STATUS names different content than the ROM extra"));
    EXPECT_EQ(withROM(smb3, "GET_STATUS CONTENTLESS"),
              GameAdoptionVerdict::ambiguous({1}, "GET_STATUS is CONTENTLESS but the launch intent names a ROM"));
    EXPECT_EQ(withROM("/storage/emulated/0/ROMs/nes/Zelda.nes"),
              GameAdoptionVerdict::ambiguous({4, 5}, "2 scanned library rows match this ROM path"));
    // A matching file name in another folder is offered as a candidate but not adopted, since it
    // may be a different file.
    EXPECT_EQ(withROM("/storage/emulated/0/Elsewhere/Metroid.nes"),
              GameAdoptionVerdict::ambiguous({2, 3}, "ROM path is not in the scanned library; only the filename matches"));
    EXPECT_EQ(withROM("/storage/emulated/0/Elsewhere/Kirby.nes"), GameAdoptionVerdict::unknown("ROM path is not in the scanned library"));

    auto noID = library;
    // The path still matches this row, but without an id there is nothing to adopt.
    noID[0].id.reset();
    auto in = input(dump(record(ra, "a1", "RESUMED", 4321, "ROM=" + smb3)), noID);
    EXPECT_EQ(adopter.adopt(in), GameAdoptionVerdict::unknown("scanned library row has no id"));
}

TEST(GameAdopter, WithoutRomExtraTheLogThenTheHistoryNameTheGame) {
    const GameAdopter adopter;
    const std::vector<Game> library = {libraryGame(1, smb3), libraryGame(2, "/storage/emulated/0/ROMs/nes/Metroid.nes")};
    // Needed before any auto-start line, since the log is read from the start marker of pid 4321
    // onwards.
    const std::string start = "12-13 13:00:00.000  600  620 I ActivityManager: Start proc 4321:com.retroarch.aarch64/u0a85 for activity\n";
    auto line = [](const std::string& path) {
        return "12-13 13:00:01.000  4321  4340 I RetroArch: [ENV]: auto-start game [" + path + "]\n";
    };
    // An extra of blanks counts as no ROM extra.
    auto in = input(dump(record(ra, "a1", "RESUMED", 4321, "ROM=  ")), library);
    EXPECT_EQ(adopter.adopt(in), GameAdoptionVerdict::unknown("RetroArch is running but its launch intent has no ROM extra"));
    in.retroArchStatus = "GET_STATUS CONTENTLESS";
    EXPECT_EQ(adopter.adopt(in), GameAdoptionVerdict::unknown("RetroArch is open but no content is loaded"));
    // Cleared so that the steps below test log and history without a status reply that speaks
    // against them.
    in.retroArchStatus.reset();

    in.historyROMPath = "/storage/emulated/0/ROMs/nes/Metroid.nes";
    EXPECT_EQ(adopter.adopt(in), GameAdoptionVerdict::adopted(2, GameSystem::nes, "/storage/emulated/0/ROMs/nes/Metroid.nes"));
    // The history path stays set and names Metroid, so adopting row 1 shows which source wins.
    in.launchLog = start + line(smb3);
    EXPECT_EQ(adopter.adopt(in), GameAdoptionVerdict::adopted(1, GameSystem::nes, smb3)) << "the log outranks the history";
    // Two different paths in the log end in an ambiguous verdict; the history, still set, is not
    // used to break the tie.
    in.launchLog = start + line(smb3) + line("/storage/emulated/0/ROMs/nes/Metroid.nes");
    EXPECT_EQ(adopter.adopt(in), GameAdoptionVerdict::ambiguous({}, "RetroArch logged more than one content path for this process"));
}
