/*
 * Checks how a base configuration, its includes and its overrides merge into one picture that
 * records the file and line of each value. Snapshot tests pass the file texts in as a map from
 * path to text, so merging is tested apart from fetching. Reader tests go through a client that
 * serves a temporary folder, and count its pulls and stat requests. The two differ on trouble: a
 * snapshot lists issues and keeps the values it could read, while the reader throws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "TestSupport.hpp"
#include "VantleLaunch/HandheldLaunchError.hpp"
#include "VantleLaunch/RetroArchConfigurationReader.hpp"
#include "VantleLaunch/RetroArchConfigurationSnapshot.hpp"

using namespace vantle;
using Value = RetroArchConfigurationSnapshot::Value;

namespace {

const std::string dir = "/storage/emulated/0/RetroArch/config";
const std::string base = dir + "/retroarch.cfg";

}  // namespace

TEST(RetroArchConfigurationSnapshot, IncludeResolution) {
    // Relative names resolve against the folder of the including file, and "..", "." and doubled
    // slashes are folded away, so "../up.cfg" leaves the config folder and "/abs/./x//y.cfg"
    // becomes /abs/x/y.cfg. Text after the closing quote is ignored. The last three lines yield no
    // path: a home folder name, a directive without a blank before its quote, and an empty name.
    EXPECT_EQ(RetroArchConfigurationSnapshot::includes("#include \"common.cfg\"\n#include\t\"../up.cfg\" trailing\n"
                                                       "#include \"/abs/./x//y.cfg\"\n#include \"~/home.cfg\"\n"
                                                       "#include\"glued.cfg\"\n#include \"\"\n",
                                                       base),
              (std::vector<std::string>{dir + "/common.cfg", "/storage/emulated/0/RetroArch/up.cfg", "/abs/x/y.cfg"}));

    const RetroArchConfigurationSnapshot snapshot(base, {}, {{base, "a = 1\n#include \"~/home.cfg\"\n#include\"x.cfg\"\n"}});
    EXPECT_EQ(snapshot.issues(), std::vector<std::string>{"Couldn't resolve include at " + base + ":2"});
    EXPECT_FALSE(snapshot.isComplete());
    EXPECT_EQ(snapshot.values().at("a"), (Value{"1", base, 1}));
}

TEST(RetroArchConfigurationSnapshot, IncludesAreReadWhereTheyStand) {
    const std::string common = dir + "/common.cfg";
    const std::string early = "#include \"common.cfg\"\nx = 1\nsavestate_auto_load = \"false\"\n";
    const std::string late = "x = 1\nz = 2\nsavestate_auto_load = \"false\"\ny = 3\n#include \"common.cfg\"\n";
    const std::map<std::string, std::string> includeFirst = {{base, early}, {common, "savestate_auto_load = \"true\"\n"}};
    EXPECT_EQ(RetroArchConfigurationSnapshot(base, {}, includeFirst).values().at("savestate_auto_load"),
              (Value{"true", common, 1}));
    const std::map<std::string, std::string> includeLast = {{base, late}, {common, "savestate_auto_load = \"true\"\n"}};
    EXPECT_EQ(RetroArchConfigurationSnapshot(base, {}, includeLast).values().at("savestate_auto_load"),
              (Value{"false", base, 3}));
}

TEST(RetroArchConfigurationSnapshot, LoopsDepthAndMissingFiles) {
    const std::string a = dir + "/a.cfg", b = dir + "/b.cfg";
    const RetroArchConfigurationSnapshot loop(a, {}, {{a, "#include \"b.cfg\"\n"}, {b, "#include \"a.cfg\"\nk = v\n"}});
    EXPECT_EQ(loop.issues(), std::vector<std::string>{"Configuration include loop or depth limit at " + a});
    EXPECT_EQ(loop.values().at("k"), (Value{"v", b, 2}));

    // Builds files 0 to levels, each including the next, so there is one file more than levels.
    // Only the last holds a value, which shows whether the merge got to the end.
    auto chain = [&](int levels) {
        std::map<std::string, std::string> files;
        for (int i = 0; i < levels; ++i) files[dir + "/" + std::to_string(i) + ".cfg"] = "#include \"" + std::to_string(i + 1) + ".cfg\"\n";
        files[dir + "/" + std::to_string(levels) + ".cfg"] = "deep = \"yes\"\n";
        return RetroArchConfigurationSnapshot(dir + "/0.cfg", {}, files);
    };
    // Sixteen nested files, 0.cfg to 15.cfg, are within the depth limit. One more level makes
    // 16.cfg the seventeenth, and the issue names that file, not the one including it.
    const auto fifteen = chain(15);
    EXPECT_TRUE(fifteen.isComplete());
    EXPECT_EQ(fifteen.values().at("deep").text, "yes");
    const auto sixteen = chain(16);
    EXPECT_EQ(sixteen.issues(), std::vector<std::string>{"Configuration include loop or depth limit at " + dir + "/16.cfg"});

    // An override passed in the list is expected to have a text in the map. Its absence is an
    // issue, not an empty layer.
    const RetroArchConfigurationSnapshot missing(base, {dir + "/Nestopia/Nestopia.cfg"}, {{base, "a = 1\n"}});
    EXPECT_EQ(missing.issues(), std::vector<std::string>{"Couldn't read " + dir + "/Nestopia/Nestopia.cfg"});
}

TEST(RetroArchConfigurationSnapshot, OverridesLayerInOrder) {
    const std::string core = dir + "/Nestopia/Nestopia.cfg", game = dir + "/Nestopia/Zelda.cfg";
    const RetroArchConfigurationSnapshot snapshot(
        base, {core, game},
        {{base, "b = \"base\"\na = \"base\"\n"}, {core, "a = \"core\"\nc = \"core\"\n"}, {game, "\nc = \"game\"\n"}});
    EXPECT_TRUE(snapshot.isComplete());
    EXPECT_EQ(snapshot.values().at("a"), (Value{"core", core, 1}));
    EXPECT_EQ(snapshot.values().at("b"), (Value{"base", base, 1}));
    EXPECT_EQ(snapshot.values().at("c"), (Value{"game", game, 2}));
    // The merged text is sorted by key, not by where entries stood: the base lists b before a, yet
    // a comes out first.
    EXPECT_EQ(snapshot.config().text(), "a = \"core\"\nb = \"base\"\nc = \"game\"\n");
}

// The reader fetches each file once and at most 32 in all; override candidates are asked for, all
// in one request, before they are fetched.
TEST(RetroArchConfigurationReader, FetchLimitsAndOverrideProbes) {
    testsupport::TempDir storage;
    testsupport::FolderClient client(storage.path());
    const std::string rom = "/storage/emulated/0/ROMs/nes/Zelda.nes";
    std::string text = "video_driver = \"gl\"\n";
    // The base and 31 parts make exactly 32 files, the most that may be fetched. The include back
    // to the base in each part needs no new fetch, so this read ends in the loop error and not in
    // the file limit error.
    for (int i = 0; i < 31; ++i) {
        text += "#include \"part" + std::to_string(i) + ".cfg\"\n";
        client.put(dir + "/part" + std::to_string(i) + ".cfg", "#include \"retroarch.cfg\"\nk" + std::to_string(i) + " = 1\n");
    }
    client.put(base, text);
    // 32 files: read; every part includes the base again, which is not fetched twice (but is a loop).
    try {
        RetroArchConfigurationReader().read(base, "nestopia_libretro_android.so", rom, client);
        ADD_FAILURE() << "a loop was accepted";
    } catch (const HandheldLaunchError& error) {
        EXPECT_STREQ(error.what(), "The emulator's inherited configuration couldn't be verified.");
    }
    EXPECT_EQ(client.pulls, 32);

    // Replaces the last part, so that it leads to a file not seen before: base, 31 parts and
    // extra.cfg make 33. The other parts still loop, but the error about too many files is the one
    // that comes out.
    client.put(dir + "/part30.cfg", "#include \"extra.cfg\"\n");
    client.put(dir + "/extra.cfg", "x = 1\n");
    // The counter runs on between reads, so it is cleared to count the next read alone.
    client.pulls = 0;
    try {
        RetroArchConfigurationReader().read(base, "nestopia_libretro_android.so", rom, client);
        ADD_FAILURE() << "33 files were accepted";
    } catch (const HandheldLaunchError& error) {
        EXPECT_STREQ(error.what(), "Too many inherited emulator configurations to verify safely.");
    }
    EXPECT_EQ(client.pulls, 32) << "the 33rd file is not fetched";

    // Override candidates: core folder, content folder, game; a core outside the table probes none.
    client.put(base, "video_driver = \"gl\"\n");
    client.statRequests = 0;
    auto snapshot = RetroArchConfigurationReader().read(base, "unknown_libretro_android.so", rom, client);
    EXPECT_EQ(client.statRequests, 0);
    client.put(dir + "/Nestopia/Zelda.cfg", "video_driver = \"vulkan\"\n");
    // The ROM is a member of an archive, written after the #, and the content folder is the one
    // holding the archive. That folder and the core folder are both Nestopia, so two of the three
    // candidates are the same path. Nestopia.cfg does not exist, which is no error for a
    // candidate, and Zelda.cfg alone overrides the base.
    snapshot = RetroArchConfigurationReader().read(base, "nestopia_libretro_android.so", "/roms/Nestopia/Zelda.zip#Zelda.nes", client);
    EXPECT_EQ(snapshot.values().at("video_driver"), (Value{"vulkan", dir + "/Nestopia/Zelda.cfg", 1}));
    // One request for the candidates; the content folder named like the core folder is asked once.
    EXPECT_EQ(client.statRequests, 1);
    EXPECT_EQ(client.lastStatPaths, (std::vector<std::string>{dir + "/Nestopia/Nestopia.cfg", dir + "/Nestopia/Zelda.cfg"}));
}

// A file that is not UTF-8 text is refused as such; the local copies are gone either way.
TEST(RetroArchConfigurationReader, TextThatIsNotUTF8AndLocalCopies) {
    testsupport::TempDir storage, temporary;
    testsupport::FolderClient client(storage.path());
    const char* previous = std::getenv("TMPDIR");
    // The value is copied because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
    const std::string rom = "/storage/emulated/0/ROMs/nes/Zelda.nes";

    client.put(base, "video_driver = \"gl\"\n#include \"latin1.cfg\"\n");
    // \xe9 is é in Latin-1. In UTF-8 it opens a sequence of three bytes, and the t after it can't
    // continue one, so decoding has to fail.
    client.put(dir + "/latin1.cfg", "menu_driver = \"r\xe9tro\"\n");
    EXPECT_THROW(RetroArchConfigurationReader().read(base, "nestopia_libretro_android.so", rom, client),
                 RetroArchConfigurationReader::DecodingError);
    client.put(dir + "/latin1.cfg", "menu_driver = \"r\xc3\xa9tro\"\n");
    EXPECT_EQ(RetroArchConfigurationReader().read(base, "nestopia_libretro_android.so", rom, client).values().at("menu_driver").text,
              "r\xc3\xa9tro");

    if (saved) {
        ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    // Checked after one read that threw and one that succeeded, so leftovers of either would show
    // here.
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

// Files that include the next one several times would be expanded once per include path (3^15
// times for sixteen files); the merge stops at its limit and says so, and the reader refuses.
TEST(RetroArchConfigurationSnapshot, IncludeFanOutStopsAtTheExpansionLimit) {
    std::map<std::string, std::string> files;
    // File 0 is the base, and the last file includes nothing. Sixteen levels still fit the depth
    // limit, as fifteen includes in a row do above, so the expansion limit is what stops this
    // merge.
    for (int i = 0; i < 16; ++i) {
        std::string text = "k" + std::to_string(i) + " = \"" + std::to_string(i) + "\"\n";
        for (int copy = 0; copy < 3 && i < 15; ++copy) text += "#include \"f" + std::to_string(i + 1) + ".cfg\"\n";
        files[i == 0 ? base : dir + "/f" + std::to_string(i) + ".cfg"] = text;
    }
    const RetroArchConfigurationSnapshot snapshot(base, {}, files);
    // An assertion that ends the test, because back() on an empty list of issues is undefined.
    ASSERT_FALSE(snapshot.isComplete());
    // Calling rfind with position 0 tests for a prefix. The number of the file where the limit
    // struck is left open.
    EXPECT_EQ(snapshot.issues().back().rfind("Configuration include expansion limit at " + dir + "/f", 0), 0u)
        << snapshot.issues().back();
    // Exactly one such issue shows that the whole merge stops there. Were only the current include
    // given up, each of the many left over would add its own.
    EXPECT_EQ(std::count_if(snapshot.issues().begin(), snapshot.issues().end(),
                            [](const std::string& issue) { return issue.find("expansion limit") != std::string::npos; }),
              1);

    testsupport::TempDir storage;
    testsupport::FolderClient client(storage.path());
    for (const auto& [path, text] : files) client.put(path, text);
    try {
        RetroArchConfigurationReader().read(base, "nestopia_libretro_android.so", "/storage/emulated/0/ROMs/nes/Zelda.nes",
                                            client);
        ADD_FAILURE() << "the fan-out was accepted";
    } catch (const HandheldLaunchError& error) {
        EXPECT_STREQ(error.what(), "The emulator's inherited configuration couldn't be verified.");
    }
    // Sixteen pulls are well under the fetch limit of 32, so the refusal comes from merging the
    // texts, not from fetching them.
    EXPECT_EQ(client.pulls, 16) << "each file is fetched once";

    // Expanded text counts too: a large file included twice passes the byte limit.
    const std::string large = "#" + std::string(RetroArchConfigurationSnapshot::maxExpandedBytes / 2, 'x') + "\n";
    const RetroArchConfigurationSnapshot heavy(
        base, {}, {{base, "#include \"large.cfg\"\n#include \"large.cfg\"\n"}, {dir + "/large.cfg", large}});
    EXPECT_EQ(heavy.issues(), std::vector<std::string>{"Configuration include expansion limit at " + dir + "/large.cfg"});
    // A file included a few times is fine.
    const RetroArchConfigurationSnapshot twice(
        base, {}, {{base, "#include \"common.cfg\"\n#include \"common.cfg\"\n"}, {dir + "/common.cfg", "a = \"1\"\n"}});
    EXPECT_TRUE(twice.isComplete());
}

// RetroArch writes folders from its home folder as "~/…". Where that lies on a handheld is
// unknown: such a save or state folder is an issue of the picture, never RetroArch's default.
TEST(RetroArchConfigurationSnapshot, SaveFoldersInRetroArchsHomeFolderAreUnknown) {
    // Three keys name the home folder, but one issue is left. The core override replaces
    // savestate_directory with an absolute path, and rgui_config_directory is not a save or state
    // folder. Unknown folders are thus judged on the merged values, not file by file.
    const RetroArchConfigurationSnapshot snapshot(
        base, {dir + "/Nestopia/Nestopia.cfg"},
        {{base, "savefile_directory = \"~/.config/retroarch/saves\"\nsavestate_directory = \"~/states\"\n"
                "rgui_config_directory = \"~/.config/retroarch/config\"\n"},
         {dir + "/Nestopia/Nestopia.cfg", "# core\nsavestate_directory = \"/storage/emulated/0/RetroArch/states\"\n"}});
    EXPECT_EQ(snapshot.unknownFolderKeys(), std::vector<std::string>{"savefile_directory"});
    EXPECT_EQ(snapshot.issues(), std::vector<std::string>{"Couldn't resolve savefile_directory at " + base +
                                                          ":1: a folder in RetroArch's home folder"});

    // The merged config keeps the difference between unknown and unset. Both give no directory, so
    // a caller has to ask savefileDirectoryIsUnknown before taking nullopt for the default.
    const RetroArchConfig config = snapshot.config();
    EXPECT_TRUE(config.savefileDirectoryIsUnknown());
    EXPECT_EQ(config.savefileDirectory(), std::nullopt);
    EXPECT_FALSE(config.savestateDirectoryIsUnknown());
    EXPECT_FALSE(RetroArchConfig("savefile_directory = \"default\"\n").savefileDirectoryIsUnknown());
    EXPECT_FALSE(RetroArchConfig("").savefileDirectoryIsUnknown());
}

// Each read fetches into a folder of its own that only this user can enter, gone afterwards.
TEST(RetroArchConfigurationReader, CopiesGoIntoAPrivateFolderOfTheRead) {
    testsupport::TempDir storage;
    // Passes stat and pull on to a FolderClient and notes where each copy goes. The folder's
    // permissions have to be taken during the pull, because the folder is gone once the read
    // returns.
    struct Watching final : testsupport::UnusedClient {
        explicit Watching(const std::filesystem::path& root) : UnusedClient("watching"), folder(root) {}
        testsupport::FolderClient folder;
        std::vector<std::filesystem::path> copies;
        std::vector<std::filesystem::perms> folderModes;
        RemoteFileStat stat(const std::string& path, std::stop_token stop = {}) override { return folder.stat(path, stop); }
        void pull(const std::string& remotePath, const std::string& localPath, std::stop_token stop = {}) override {
            copies.emplace_back(localPath);
            folderModes.push_back(std::filesystem::status(copies.back().parent_path()).permissions());
            // This has to run before the pull is passed on, since the pull itself creates the
            // file.
            EXPECT_FALSE(std::filesystem::exists(localPath)) << "a copy's name is taken once";
            folder.pull(remotePath, localPath, stop);
        }
    } client(storage.path());
    client.folder.put(base, "#include \"common.cfg\"\n");
    client.folder.put(dir + "/common.cfg", "a = \"1\"\n");
    RetroArchConfigurationReader().read(base, "unknown_libretro_android.so", "/roms/x.nes", client);
    // Ends the test on a wrong count, because the lines below index both copies.
    ASSERT_EQ(client.copies.size(), 2u);
    EXPECT_EQ(client.copies[0].parent_path(), client.copies[1].parent_path());
    EXPECT_EQ(client.copies[0].parent_path().filename().string().rfind("vantle-config-", 0), 0u);
    // The mode must equal owner_all, that is 0700, so one extra bit for group or others fails the
    // check.
    for (const auto mode : client.folderModes) EXPECT_EQ(mode, std::filesystem::perms::owner_all);
    EXPECT_FALSE(std::filesystem::exists(client.copies[0].parent_path()));
}
