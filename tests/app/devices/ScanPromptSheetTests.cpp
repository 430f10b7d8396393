/*
 * Drives the real browsing sheet against the simulated handheld, from the volume list down into
 * folders, through scans and playlist imports, and back up or closed. A test clicks a row or calls
 * the sheet, runs the event loop until the model has settled, then reads the widgets, the store
 * and the log of adb commands. Reading that log also empties it, so a test drains it just before
 * the step whose commands it wants to see. The main folder has a name that a shell would run if it
 * were passed on unquoted.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "Devices/ScanPromptSheet.hpp"
#include "SheetTestSupport.hpp"

namespace vantle::app {
namespace {

using sheettest::waitFor;

// Holds a single quote, a space and a command substitution: putting plain single quotes around it
// is not enough, because its own quote would end them early.
const std::string oddFolder = "/sdcard/it's $(reboot)";

// The parts of a handheld command line that the shell reads as code rather than data: everything
// outside single quotes (a backslash outside quotes takes the next character as data).
std::string unquotedParts(const std::string& command) {
    std::string out;
    bool quoted = false;
    // For ls '/sdcard/it'\''s $(reboot)' the result is "ls ": the quote closes, the backslash
    // takes the next quote as data, and a new quoted part opens. An unquoted ls $(reboot) comes
    // back whole. Double quotes get no special treatment, so what they enclose still counts as
    // code.
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (quoted) {
            if (c == '\'') quoted = false;
            continue;
        }
        if (c == '\'') {
            quoted = true;
        } else if (c == '\\') {
            // Without this skip, the quote in \' would be taken as an opening one, and quoted and
            // unquoted text would swap places from there on.
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

class ScanPromptSheetTest : public sheettest::SheetRig {
protected:
    void SetUp() override {
        SheetRig::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be asked for here before its members are used.
        if (HasFatalFailure()) return;
        // These tests are not about the link's waits, so the gate is opened at once and no worker
        // stays blocked behind it.
        sleeper_->open();
        put(oddFolder + "/Pokemon Emerald.gba", "GBA ROM");
        put(oddFolder + "/Super Mario Bros.nes", "NES ROM");
        // Tetris.gb is named by the playlist but not put in the folder. That is why the folder
        // shows 2 files and its scan brings in 2 games.
        put(oddFolder + "/Game Boy.lpl",
            R"({"version": "1.5", "items": [{"path": "/sdcard/it's $(reboot)/Tetris.gb", "label": "Tetris",
                "core_path": "DETECT", "core_name": "DETECT", "crc32": "DETECT", "db_name": "Nintendo - Game Boy.lpl"}]})");
        // The folder needs something in it to exist, and a dot file leaves it empty as far as the
        // sheet is concerned.
        put("/sdcard/Empty/.nomedia", "");
        put("/sdcard/<b>Arcade &amp; more/.keep", "");
        device_ = storedHandheld();
        bootID_ = state("/bootId").dump();
        // Drops the commands logged during the set-up, so that a test's first look at the log
        // starts with its own.
        adbCommands();
    }

    ScanPromptSheet* openSheet() {
        // The sheet has no parent to own it. Tests hold it in a QPointer, which turns null once
        // the closed sheet has been deleted.
        auto* sheet = new ScanPromptSheet(*coordinator_, device_, nullptr);
        sheet->show();
        return sheet;
    }

    // Both parts are needed: `loaded` covers the listings and `working` the scans and imports.
    // After an action that changes the path, tests also wait for the new path.
    static bool settled(ScanPromptSheet* sheet) { return sheet->model().loaded && !sheet->model().working; }

    static QStringList rowNames(ScanPromptSheet* sheet, const char* objectName) {
        QStringList names;
        for (auto* row : sheet->findChildren<QPushButton*>(objectName)) names << row->accessibleName();
        return names;
    }

    // Every shell command line sent to the handheld since the last call.
    std::vector<std::string> shellCommands() {
        // adb joins the words after "shell" with spaces and hands the handheld's shell one line.
        // The same join here shows the quoting as that shell meets it; word borders in the host's
        // argv protect nothing.
        std::vector<std::string> lines;
        for (const auto& argv : adbCommands()) {
            const auto args = argv.get<std::vector<std::string>>();
            const auto shell = std::find(args.begin(), args.end(), "shell");
            if (shell == args.end()) continue;
            std::string line;
            for (auto it = shell + 1; it != args.end(); ++it) line += (line.empty() ? "" : " ") + *it;
            lines.push_back(line);
        }
        return lines;
    }

    Device device_;
    std::string bootID_;
};

TEST_F(ScanPromptSheetTest, AFolderNamedLikeACommandListsScansAndImportsAsOneQuotedWord) {
    QPointer<ScanPromptSheet> sheet = openSheet();
    EXPECT_EQ(sheet->findChild<QLabel*>("title")->text(), QStringLiteral("Browse Retroid Pocket 5"));
    ASSERT_TRUE(waitFor([&] { return settled(sheet); }));
    EXPECT_EQ(sheet->findChild<QLabel*>("location")->text(), QStringLiteral("Storage"));
    EXPECT_FALSE(sheet->findChild<QPushButton*>("scanHere")->isVisible());
    ASSERT_EQ(rowNames(sheet, "volume"), QStringList{QStringLiteral("Open Internal Storage")});

    QTest::mouseClick(sheet->findChildren<QPushButton*>("volume").front(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return settled(sheet) && sheet->model().path == "/sdcard"; }));
    const QStringList folders = rowNames(sheet, "folder");
    ASSERT_TRUE(folders.contains(QStringLiteral("Open folder it's $(reboot)"))) << folders.join(", ").toStdString();
    // A name that looks like markup is shown as the handheld gave it.
    bool literal = false;
    // `literal` stays false both when no label carries the name and when the label that does could
    // render it as rich text.
    for (auto* label : sheet->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("<b>Arcade &amp; more")) literal = label->textFormat() == Qt::PlainText;
    }
    EXPECT_TRUE(literal);

    for (auto* row : sheet->findChildren<QPushButton*>("folder")) {
        if (row->accessibleName() == QStringLiteral("Open folder it's $(reboot)")) QTest::mouseClick(row, Qt::LeftButton);
    }
    ASSERT_TRUE(waitFor([&] { return settled(sheet) && sheet->model().path == oddFolder; }));
    EXPECT_EQ(sheet->findChild<QLabel*>("fileCount")->text(), QStringLiteral("2 files"));
    ASSERT_EQ(sheet->findChildren<QLabel*>("playlist").size(), 1);
    EXPECT_EQ(sheet->findChild<QLabel*>("playlist")->text(), QStringLiteral("Game Boy.lpl"));

    // Scan This Folder: both games come in.
    QTest::mouseClick(sheet->findChild<QPushButton*>("scanHere"), Qt::LeftButton);
    // Checked before the event loop runs: the scan is marked as working within the click, so the
    // wait below cannot pass on the state from before it.
    EXPECT_TRUE(sheet->model().working);
    ASSERT_TRUE(waitFor([&] { return settled(sheet); }));
    ASSERT_FALSE(sheet->model().error) << *sheet->model().error;
    EXPECT_EQ(sheet->findChild<QLabel*>("outcome")->text(),
              QString::fromStdString("Imported 2 games from " + oddFolder + "."));
    const auto games = coordinator_->ensureStore()->games();
    EXPECT_EQ(games.size(), 2u);

    // Import the playlist.
    QTest::mouseClick(sheet->findChild<QPushButton*>("importPlaylist"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return settled(sheet); }));
    ASSERT_FALSE(sheet->model().error) << *sheet->model().error;
    EXPECT_EQ(sheet->findChild<QLabel*>("outcome")->text(), QStringLiteral("Imported Game Boy.lpl."));

    // Every command that named the folder carried it as data: nothing of it outside quotes, no
    // reboot, and the handheld is still in the boot it was in.
    int naming = 0;
    for (const auto& command : shellCommands()) {
        // Of the words used here, only the folder's name contains "reboot", so this picks out the
        // commands that carried it.
        if (command.find("reboot") == std::string::npos) continue;
        ++naming;
        const std::string code = unquotedParts(command);
        EXPECT_EQ(code.find("reboot"), std::string::npos) << command;
        EXPECT_EQ(code.find("$("), std::string::npos) << command;
    }
    // Guards against a loop that checked nothing because no command named the folder.
    EXPECT_GT(naming, 0);
    for (const auto& argv : adbCommands()) EXPECT_NE(argv.front().get<std::string>(), "reboot");
    EXPECT_EQ(state("/bootId").dump(), bootID_);
    sheet->accept();
}

TEST_F(ScanPromptSheetTest, GoingUpAndAFailedListingKeepThePreviousLevel) {
    QPointer<ScanPromptSheet> sheet = openSheet();
    ASSERT_TRUE(waitFor([&] { return settled(sheet); }));
    sheet->descend(RemoteFile{"Empty", "/sdcard/Empty", true, 0, std::nullopt});
    ASSERT_TRUE(waitFor([&] { return settled(sheet) && sheet->model().path == "/sdcard/Empty"; }));
    EXPECT_NE(sheet->findChild<QLabel*>("emptyFolder"), nullptr);

    // A folder that vanished: the error line, and the folder shown stays with its rows.
    sheet->descend(RemoteFile{"Gone", "/sdcard/Empty/Gone", true, 0, std::nullopt});
    // A failed listing leaves the path as it was, so there is no new path to wait for, and the
    // error tells that the attempt is over.
    ASSERT_TRUE(waitFor([&] { return settled(sheet); }));
    ASSERT_TRUE(sheet->model().error);
    EXPECT_EQ(sheet->model().path, "/sdcard/Empty");
    EXPECT_TRUE(sheet->findChild<QLabel*>("error")->isVisible());
    EXPECT_NE(sheet->findChild<QLabel*>("emptyFolder"), nullptr);

    // Up lists /sdcard; from there up returns to the volumes without asking the handheld.
    QTest::mouseClick(sheet->findChild<QPushButton*>("up"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return settled(sheet) && sheet->model().path == "/sdcard"; }));
    EXPECT_FALSE(sheet->model().error);
    // Empties the log, so that the check after the click sees only what going up from /sdcard
    // sends.
    adbCommands();
    QTest::mouseClick(sheet->findChild<QPushButton*>("up"), Qt::LeftButton);
    // No wait comes first: the return to the volumes is complete when the click returns.
    EXPECT_FALSE(sheet->model().path);
    EXPECT_EQ(rowNames(sheet, "volume"), QStringList{QStringLiteral("Open Internal Storage")});
    EXPECT_TRUE(adbCommands().empty());
    EXPECT_FALSE(sheet->findChild<QPushButton*>("up")->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));
}

TEST_F(ScanPromptSheetTest, ClosingTheSheetDuringAScanLeavesTheScanToFinish) {
    QPointer<ScanPromptSheet> sheet = openSheet();
    ASSERT_TRUE(waitFor([&] { return settled(sheet); }));
    // Started by path from the volume list; the folder does not have to be open in the sheet.
    sheet->scanTapped(oddFolder);
    EXPECT_TRUE(sheet->findChild<QWidget*>("working")->isVisible());
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));
    // The sheet is already deleted here, so the two games can only arrive if the scan does not
    // depend on it.
    ASSERT_TRUE(waitFor([&] { return coordinator_->ensureStore()->games().size() == 2; }));
}

}  // namespace
}  // namespace vantle::app
