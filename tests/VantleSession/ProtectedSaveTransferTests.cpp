// The rules of every save copy: local names, handheld paths, staging, no replacement; and copies
// from the simulated handheld with hostile names, short pulls and a handheld that vanishes mid-pull.

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>

#include "SessionTestSupport.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleSession/ProtectedSaveTransfer.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace protected_save_transfer_tests {

using namespace vantle;
using namespace vantle::sessiontest;
namespace fs = std::filesystem;
using Transfer = ProtectedSaveTransfer;
using Result = ProtectedSaveTransfer::Copy::Result;

namespace {

// Lists the names directly inside the folder, subfolders and links included, so a leftover staging
// folder would show up too. The set makes comparisons independent of the order in which the
// directory is read.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated. Keeping the low
// eight bits of each draw lets any byte value occur, zero bytes and line ends included, which a
// copy that treats data as text would damage.
std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

}  // namespace

TEST(SaveTransferRules, LocalNames) {
    // The local name is the parent folder, an underscore and the file name, so
    // /sdcard/RetroArch/states/nes/Game.state1 becomes nes_Game.state1. An unusable file name
    // turns into "save", while an unusable parent is simply dropped. A trailing slash is ignored,
    // which makes "saves" the file name in /sdcard/saves/. The two rows with a zero byte pass
    // their length of 23, because a plain literal would end at that byte. Quotes, shell characters
    // and UTF-8 stay as they are.
    const struct {
        std::string remote;
        const char* local;
    } table[] = {
        {"/storage/emulated/0/RetroArch/saves/Game.srm", "saves_Game.srm"},
        {"/sdcard/RetroArch/states/nes/Game.state1", "nes_Game.state1"},
        {"/Game.srm", "Game.srm"},
        {"/sdcard/saves/..", "saves_save"},
        {"/sdcard/saves/.", "saves_save"},
        {"/sdcard/saves/", "sdcard_saves"},
        {"", "save"},
        {"Game.srm", "Game.srm"},
        {std::string("/sdcard/saves/Ga\0me.srm", 23), "saves_save"},
        {std::string("/sdcard/sa\0ves/Game.srm", 23), "Game.srm"},
        {"/sdcard/Mario's \"World\" $(reboot)/`id` \xC3\x9Cn\xC3\xAF.srm",
         "Mario's \"World\" $(reboot)_`id` \xC3\x9Cn\xC3\xAF.srm"},
    };
    for (const auto& row : table) EXPECT_EQ(Transfer::localFileName(row.remote), row.local) << row.remote;
}

TEST(SaveTransferRules, LiveHandheldPaths) {
    // Each root counts by itself and with anything below it. File URLs count as well, with an
    // empty host or with localhost.
    for (const char* live : {"/sdcard", "/storage", "/data", "/mnt", "/dev", "/sdcard/RetroArch/saves/a.srm",
                             "/data/data/com.retroarch.aarch64/x", "/mnt/media_rw/1234-ABCD",
                             "file:///storage/emulated/0/a.srm", "file://localhost/sdcard/a%20b.srm"}) {
        EXPECT_TRUE(Transfer::isLiveHandheldPath(live)) << live;
    }
    // The match ends at a whole path component: /sdcard2 and /dataset only share their first
    // letters with a root. Relative and empty paths are not handheld paths, and a file URL is
    // judged by the path inside it.
    for (const char* other : {"/sdcard2", "/sdcard2/a.srm", "/dataset/a", "/home/user/.local/share/Vantle/Backups",
                              "sdcard/a", "", "file:///home/user/a.srm"}) {
        EXPECT_FALSE(Transfer::isLiveHandheldPath(other)) << other;
    }
}

TEST(SaveTransferRules, LocalFileFacts) {
    TempDir dir;
    writeFile(dir / "Game.srm", "12345");
    writeFile(dir / "Game.srm.partial", "12");
    fs::create_symlink(dir / "Game.srm", dir / "link.srm");
    // The target never exists, so fs::exists reports false for this link although its name is
    // taken. The checks below rely on that difference.
    fs::create_symlink(dir / "nowhere", dir / "dangling.srm");

    EXPECT_EQ(Transfer::byteCount(dir / "Game.srm"), 5);
    EXPECT_FALSE(Transfer::byteCount(dir / "missing.srm"));
    EXPECT_FALSE(Transfer::byteCount(dir / "link.srm")) << "a link is not measured as its target";
    EXPECT_TRUE(Transfer::isSymbolicLink(dir / "link.srm"));
    EXPECT_TRUE(Transfer::isSymbolicLink(dir / "dangling.srm"));
    EXPECT_FALSE(Transfer::isSymbolicLink(dir / "Game.srm"));
    EXPECT_FALSE(Transfer::isSymbolicLink(dir / "missing.srm"));

    // Only a name ending in .partial may be deleted. The first call is handed a finished save and
    // must leave it alone; the second removes the real partial file.
    Transfer::removePartial(dir / "Game.srm");
    Transfer::removePartial(dir / "Game.srm.partial");
    EXPECT_TRUE(fs::exists(dir / "Game.srm"));
    EXPECT_FALSE(fs::exists(dir / "Game.srm.partial"));

    // A move never replaces: not a file, not a dangling link.
    writeFile(dir / "new", "new");
    EXPECT_FALSE(Transfer::moveWithoutReplacing(dir / "new", dir / "Game.srm"));
    EXPECT_FALSE(Transfer::moveWithoutReplacing(dir / "new", dir / "dangling.srm"));
    // Had the move gone through the dangling link, its target would now exist.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(readFile(dir / "Game.srm"), "12345");
    EXPECT_TRUE(Transfer::moveWithoutReplacing(dir / "new", dir / "moved"));
    EXPECT_EQ(readFile(dir / "moved"), "new");
    EXPECT_FALSE(fs::exists(dir / "new"));

    // The number starts at 2 and goes before the extension, so the file keeps its type.
    EXPECT_EQ(Transfer::unusedName(dir.path(), "Game.srm"), "Game (2).srm");
    writeFile(dir / "Game (2).srm", "");
    EXPECT_EQ(Transfer::unusedName(dir.path(), "Game.srm"), "Game (3).srm");
    // A dangling link occupies its name, so a test with fs::exists alone would wrongly offer
    // dangling.srm.
    EXPECT_EQ(Transfer::unusedName(dir.path(), "dangling.srm"), "dangling (2).srm");
    EXPECT_EQ(Transfer::unusedName(dir.path(), "fresh.srm"), "fresh.srm");
}

// Two backups that start within the same second never share a folder.
TEST(SaveTransferRules, CopyFoldersAreNeverShared) {
    TempDir backups;
    // One captured time feeds both stamps, so the collision is certain and does not depend on how
    // fast the test runs.
    const auto time = std::chrono::system_clock::now();
    const std::string stamp = Transfer::backupStamp(time);
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{8}-\d{6})"))) << stamp;
    // The folder "12" does not exist yet, so this call has to create the parent as well.
    const auto first = Transfer::createCopyFolder(backups / "12", stamp);
    const auto second = Transfer::createCopyFolder(backups / "12", Transfer::backupStamp(time));
    // Stops the test here if either folder is missing, since both results are dereferenced below.
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->filename(), stamp);
    EXPECT_EQ(second->filename(), stamp + "-2");
    EXPECT_FALSE(Transfer::createCopyFolder(backups / "12", "..")) << "a name must stay inside its folder";
    writeFile(backups / "file", "");
    EXPECT_FALSE(Transfer::createCopyFolder(backups / "file", "x")) << "a parent that is a file";
}

namespace {

// Gives each test an empty copy folder of its own next to the simulated handheld. Tests put files
// on the handheld, copy them through client_ and then inspect folder_ directly.
class SimulatedTransfers : public SimulatedHandheld {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the set-up would carry on with a handheld that did not start.
        if (HasFatalFailure()) return;
        const auto made = Transfer::createCopyFolder(backups_ / "12", "before-launch-" + crypto::randomUUID());
        ASSERT_TRUE(made);
        folder_ = *made;
    }

    // Puts the files on the handheld, asks it their sizes as the engine does, and copies each in
    // that order into the copy folder.
    std::vector<Transfer::Copy> copyAll(const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<std::string> paths;
        for (const auto& [path, bytes] : files) {
            put(path, bytes);
            paths.push_back(path);
        }
        // All sizes are asked for before the first copy, so each copy is checked against a size
        // reported earlier, not one taken from the pull itself.
        const auto stats = client_->stats(paths);
        std::vector<Transfer::Copy> copies;
        for (const auto& path : paths) {
            EXPECT_TRUE(stats.at(path).exists) << path;
            // Copies run one after another into the same folder, so a later file with the same
            // local name has to take the next free number.
            copies.push_back(Transfer::copyFile(*client_, path, stats.at(path).sizeBytes, folder_));
        }
        return copies;
    }

    TempDir backups_;
    fs::path folder_;
};

}  // namespace

TEST_F(SimulatedTransfers, HostileNamesArriveByteIdenticalUnderNamesOfTheirOwn) {
    // The two Game.srm files differ in content and by one byte in size, so mixing them up cannot
    // go unnoticed. The empty file checks that zero bytes count as a complete copy.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"/sdcard/RetroArch/saves/Mario's \"World\" $(reboot) `id` \xC3\x9Cn\xC3\xAF #1.srm", randomBytes(8192, 1)},
        {"/sdcard/RetroArch/saves/Game.srm", randomBytes(2048, 2)},
        {"/sdcard/Other Emulator/saves/Game.srm", randomBytes(2049, 3)},  // the same local name
        {"/storage/emulated/0/RetroArch/states/with space; rm -rf ~/Game.state1", randomBytes(70000, 4)},
        {"/sdcard/RetroArch/saves/empty.srm", ""},
    };
    const auto copies = copyAll(files);
    // Both Game.srm files have a parent called "saves", so the second one copied gets " (2)". In
    // the fourth path the slash after the tilde ends the folder name, which leaves "with space; rm
    // -rf ~" as the prefix.
    const std::vector<std::string> expectedNames = {
        "saves_Mario's \"World\" $(reboot) `id` \xC3\x9Cn\xC3\xAF #1.srm", "saves_Game.srm", "saves_Game (2).srm",
        "with space; rm -rf ~_Game.state1", "saves_empty.srm"};
    ASSERT_EQ(copies.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(copies[i].result, Result::stored) << files[i].first << ": " << copies[i].detail;
        EXPECT_EQ(copies[i].localName, expectedNames[i]);
        EXPECT_EQ(copies[i].localPath, folder_ / expectedNames[i]);
        EXPECT_EQ(copies[i].localBytes, static_cast<int64_t>(files[i].second.size()));
        EXPECT_EQ(readFile(copies[i].localPath), files[i].second) << expectedNames[i];
        EXPECT_EQ(readFile(local(files[i].first)), files[i].second) << "the handheld file is unchanged";
    }
    EXPECT_EQ(entries(folder_), std::set<std::string>(expectedNames.begin(), expectedNames.end()))
        << "nothing but the copies: no staging folder or partial file stays";
}

TEST_F(SimulatedTransfers, NothingHereIsEverReplacedOrFollowed) {
    writeFile(folder_ / "saves_Game.srm", "an earlier copy");
    TempDir elsewhere;
    // The link takes the second name and points to a file that does not exist. With saves_Game.srm
    // taken as well, the copy must end up at number 3.
    fs::create_symlink(elsewhere / "victim", folder_ / "saves_Game (2).srm");

    const auto copies = copyAll({{"/sdcard/RetroArch/saves/Game.srm", "the handheld's save"}});
    ASSERT_EQ(copies[0].result, Result::stored);
    EXPECT_EQ(copies[0].localName, "saves_Game (3).srm");
    EXPECT_EQ(readFile(folder_ / "saves_Game (3).srm"), "the handheld's save");
    EXPECT_EQ(readFile(folder_ / "saves_Game.srm"), "an earlier copy");
    EXPECT_FALSE(fs::exists(elsewhere / "victim")) << "a link in the folder is never written through";
    EXPECT_TRUE(fs::is_symlink(folder_ / "saves_Game (2).srm"));
}

TEST_F(SimulatedTransfers, ACopyOfAnotherSizeIsNotAccepted) {
    put("/sdcard/RetroArch/saves/Game.srm", "0123456789");
    // The handheld reported one byte more than the pull brought.
    const auto shorter = Transfer::copyFile(*client_, "/sdcard/RetroArch/saves/Game.srm", 11, folder_);
    // The expected size is 11 but 10 bytes arrive. The result reports the size that arrived, while
    // the file itself is not kept.
    EXPECT_EQ(shorter.result, Result::sizeMismatch);
    EXPECT_EQ(shorter.localBytes, 10);
    // A negative size can match no file, so it ends as a mismatch even though the file is there to
    // pull.
    const auto negative = Transfer::copyFile(*client_, "/sdcard/RetroArch/saves/Game.srm", -1, folder_);
    EXPECT_EQ(negative.result, Result::sizeMismatch);
    const auto missing = Transfer::copyFile(*client_, "/sdcard/RetroArch/saves/Gone.srm", 10, folder_);
    EXPECT_EQ(missing.result, Result::pullFailed);
    EXPECT_FALSE(missing.detail.empty());
    // The path does not start with a slash, and its leading dash could be taken for an option on a
    // command line.
    const auto relative = Transfer::copyFile(*client_, "-a/Game.srm", 10, folder_);
    EXPECT_EQ(relative.result, Result::pullFailed);
    EXPECT_TRUE(entries(folder_).empty()) << "no partial file stays";
}

TEST_F(SimulatedTransfers, AHandheldThatVanishesHalfWayLeavesNoPartialFile) {
    const std::string first = randomBytes(4096, 5);
    const std::string second = randomBytes(100000, 6);
    // This copy is finished before the fault is set, so the test can show that a later failure
    // leaves earlier copies untouched.
    auto copies = copyAll({{"/sdcard/RetroArch/saves/First.srm", first}});
    ASSERT_EQ(copies[0].result, Result::stored);

    put("/sdcard/RetroArch/saves/Second.srm", second);
    set("/faults/vanish", R"({"afterBytes": 50000, "match": "Second.srm"})");
    // The size passed is the true 100000, so the failure can only come from the connection ending
    // after about 50000 bytes, not from a wrong expectation.
    const auto cut = Transfer::copyFile(*client_, "/sdcard/RetroArch/saves/Second.srm",
                                        static_cast<int64_t>(second.size()), folder_);
    EXPECT_EQ(cut.result, Result::pullFailed);
    EXPECT_EQ(entries(folder_), (std::set<std::string>{"saves_First.srm"}));
    EXPECT_EQ(readFile(folder_ / "saves_First.srm"), first);
    EXPECT_FALSE(client_->isReachable());
    // Reads the simulated handheld's storage directly on this computer, because the handheld
    // itself no longer answers.
    EXPECT_EQ(readFile(local("/sdcard/RetroArch/saves/Second.srm")), second);
}

}  // namespace protected_save_transfer_tests
