/*
 * Feeds hand-made folder listings to the browsing model and checks what it derives from them: the
 * sorted folders and playlists, the count of other files, the empty state, parent paths and
 * outcome texts. No window or handheld takes part; a test sets path and entries directly and reads
 * the results back. Entries are replaced or extended between checks, so the results have to follow
 * the current listing.
 */
#include <gtest/gtest.h>

#include "Devices/ScanBrowserModel.hpp"

namespace vantle::app {
namespace {

// The slash is put in here, so `under` comes without one at its end: folder("gba") has the path
// /sdcard/gba.
RemoteFile folder(const std::string& name, const std::string& under = "/sdcard") {
    return {name, under + "/" + name, true, 0, std::nullopt};
}
RemoteFile file(const std::string& name, const std::string& under = "/sdcard") {
    return {name, under + "/" + name, false, 10, std::nullopt};
}

std::vector<std::string> names(const std::vector<RemoteFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.name);
    return out;
}

TEST(ScanBrowserModel, SortsFoldersAndPlaylistsApartAndCountsTheOtherFiles) {
    ScanBrowserModel model;
    model.path = "/sdcard";
    // The count of 2 is notes.txt and game.gba. Playlists are told by their ending in either case,
    // but a folder named old.lpl stays a folder. A leading dot hides folders and plain files, not
    // playlists.
    model.entries = {folder("gba"), folder("Atari"), folder("GBA"), folder(".hidden"), file("Arcade.lpl"),
                     file("ATARI.LPL"), file(".secret.lpl"), folder("old.lpl"), file("notes.txt"), file(".nomedia"),
                     file("game.gba")};
    // gba and GBA compare equal ignoring case and keep the listing's order.
    EXPECT_EQ(names(model.directories()), (std::vector<std::string>{"Atari", "gba", "GBA", "old.lpl"}));
    EXPECT_EQ(names(model.playlists()), (std::vector<std::string>{".secret.lpl", "Arcade.lpl", "ATARI.LPL"}));
    EXPECT_EQ(model.fileCount(), 2);
    EXPECT_EQ(model.fileCountText(), "2 files");
    EXPECT_FALSE(model.isEmptyFolder());
}

TEST(ScanBrowserModel, EmptyFolderAndTheFileCountLine) {
    ScanBrowserModel model;
    model.path = "/sdcard/x";
    model.entries = {folder(".git"), file(".nomedia")};
    EXPECT_TRUE(model.isEmptyFolder());
    EXPECT_EQ(model.fileCountText(), "");
    // A playlist ends the empty state even when its name starts with a dot.
    model.entries.push_back(file(".hidden.lpl"));
    EXPECT_FALSE(model.isEmptyFolder());
    model.entries = {file("a.nes")};
    EXPECT_EQ(model.fileCountText(), "1 file");
}

TEST(ScanBrowserModel, NamesThatNoCommandCanCarryAreNotListed) {
    ScanBrowserModel model;
    model.path = "/sdcard";
    // The explicit length of 5 keeps the zero byte and the x after it; the bare literal would end
    // at "nul" and be an ordinary name.
    model.entries = {folder("two\nlines"), folder(std::string("nul\0x", 5)), folder("cr\rname"), file("a\nb.lpl"),
                     folder("it's $(reboot)")};
    EXPECT_EQ(names(model.directories()), (std::vector<std::string>{"it's $(reboot)"}));
    EXPECT_TRUE(model.playlists().empty());
}

TEST(ScanBrowserModel, VolumeRootsAndParents) {
    // A single name below /storage is a root, two are not. The slash at the end is tolerated for
    // /storage/ but not for /sdcard/.
    const struct {
        std::optional<std::string> path;
        bool root;
    } roots[] = {
        {std::nullopt, true}, {"/sdcard", true}, {"/", true}, {"/storage", true}, {"/storage/", true},
        {"/storage/1A2B-3C4D", true}, {"/storage/emulated", true}, {"/storage/emulated/0", false},
        {"/sdcard/ROMs", false}, {"/sdcard/", false},
    };
    for (const auto& c : roots) EXPECT_EQ(ScanBrowserModel::isVolumeRoot(c.path), c.root) << c.path.value_or("none");

    // A slash at the end is dropped before the last name is cut, so /sdcard/ROMs/ gives /sdcard.
    // The climb stops at "/".
    const struct {
        std::string path;
        std::string parent;
    } parents[] = {
        {"/sdcard/ROMs/gba", "/sdcard/ROMs"}, {"/sdcard/ROMs/", "/sdcard"}, {"/sdcard/ROMs", "/sdcard"},
        {"/storage/emulated/0", "/storage/emulated"}, {"/x", "/"}, {"x", "/"}, {"/", "/"},
    };
    for (const auto& c : parents) EXPECT_EQ(ScanBrowserModel::parentPath(c.path), c.parent) << c.path;
}

TEST(ScanBrowserModel, OutcomeTextsUsePlainDigits) {
    EXPECT_EQ(ScanBrowserModel::scanOutcome("/sdcard/ROMs", 0), "No supported games under /sdcard/ROMs.");
    EXPECT_EQ(ScanBrowserModel::scanOutcome("/sdcard/ROMs", 1), "Imported 1 game from /sdcard/ROMs.");
    EXPECT_EQ(ScanBrowserModel::scanOutcome("/sdcard/ROMs", 1200), "Imported 1200 games from /sdcard/ROMs.");
    EXPECT_EQ(ScanBrowserModel::importOutcome("Arcade.lpl"), "Imported Arcade.lpl.");
}

}  // namespace
}  // namespace vantle::app
