// The session configuration override and the readers of the handheld's display geometry.

#include <gtest/gtest.h>

#include "SessionTestSupport.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleLaunch/IntentLaunchAdapter.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"

using namespace vantle;
using namespace vantle::sessiontest;
namespace fs = std::filesystem;

namespace {

// Expected start of each RetroArch override in this file. The comparisons are byte for byte, so
// the order of the pairs and the final newline count; lines that depend on a setting, a ratio or a
// path are appended by the tests.
const std::string retroArchPatch =
    "network_cmd_enable = \"true\"\n"
    "quit_press_twice = \"false\"\n"
    "config_save_on_exit = \"false\"\n"
    "pause_nonactive = \"true\"\n"
    "menu_pause_libretro = \"true\"\n"
    "input_menu_toggle_gamepad_combo = \"2\"\n"
    "input_autodetect_enable = \"true\"\n";

// Tests of the override's text and file, which need no handheld. Each test keeps its manager in a
// local variable, so it is destroyed before the clock and the backup folder it was built with.
class Override : public ::testing::Test {
protected:
    std::unique_ptr<SessionManager> manager(std::shared_ptr<LaunchAdapting> adapter) {
        // The adb path names no program, so an expectation here can't come to depend on an answer
        // from a handheld.
        return makeManager(std::make_shared<ADB>(std::optional<std::string>("/nonexistent/adb"),
                                                 std::make_shared<ProcessRunner>()),
                           std::make_shared<ScriptedStream>(), memoryStore(clock_), std::move(adapter),
                           backups_.path(), clock_);
    }
    ManualClock clock_;
    TempDir backups_;
};

}  // namespace

TEST_F(Override, RetroArchOverrideIsByteExact) {
    auto m = manager(std::make_shared<RetroArchAdapter>());
    const std::string config = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
    // For NES this is 4/3, written below as 1.3333333333333333. The ratio is optional, and without
    // one the three aspect lines are left out, as the last text of this test shows.
    const auto ratio = SessionManager::gameAspectRatio(GameSystem::nes);
    ASSERT_TRUE(ratio);
    // The aspect lines stand above the include: RetroArch keeps the first definition of a key.
    EXPECT_EQ(m->sessionConfigText(config, ratio),
              retroArchPatch + "menu_show_load_content_animation = \"false\"\n"
                               "aspect_ratio_index = \"20\"\n"
                               "video_aspect_ratio = \"1.3333333333333333\"\n"
                               "video_scale_integer = \"false\"\n"
                               "#include \"" + config + "\"\n");
    // Without a base configuration there is no include line, while the ratio still adds its lines.
    EXPECT_EQ(m->sessionConfigText(std::nullopt, 1.5),
              retroArchPatch + "menu_show_load_content_animation = \"false\"\n"
                               "aspect_ratio_index = \"20\"\n"
                               "video_aspect_ratio = \"1.5\"\n"
                               "video_scale_integer = \"false\"\n");

    m->setHideLoadSplash(false);
    m->setAutoLoadState(false);  // the RetroArch patch has no savestate_auto_load pair to drop
    // With the splash setting off, no ratio and no path, every optional line is gone and the bare
    // patch remains.
    EXPECT_EQ(m->sessionConfigText(std::nullopt), retroArchPatch);
    EXPECT_FALSE(SessionManager::gameAspectRatio(GameSystem::unknown));
}

TEST_F(Override, SettingsShapeTheLines) {
    // This adapter's own pairs are written in the order given, each as key = "value", with the
    // include after them.
    auto other = manager(std::make_shared<OtherAdapter>(
        "org.example.emu", std::nullopt,
        std::vector<std::pair<std::string, std::string>>{{"savestate_auto_load", "true"}, {"a", "1"}}));
    EXPECT_EQ(other->sessionConfigText("/x.cfg"), "savestate_auto_load = \"true\"\na = \"1\"\n#include \"/x.cfg\"\n")
        << "no load-animation line without a session file";
    // Turning automatic state loading off removes the adapter's savestate_auto_load pair and
    // leaves its neighbour alone.
    other->setAutoLoadState(false);
    EXPECT_EQ(other->sessionConfigText(std::nullopt), "a = \"1\"\n");

    // With nothing to write, the text is a single newline, not an empty string.
    auto standalone = manager(std::make_shared<IntentLaunchAdapter>("org.ppsspp.ppsspp"));
    EXPECT_EQ(standalone->sessionConfigText(std::nullopt), "\n");
}

TEST_F(Override, AnIncludePathThatWouldBreakItsLineIsRefused) {
    auto m = manager(std::make_shared<RetroArchAdapter>());
    // A quote would end the quoted path early, and a line break would let the rest of the path be
    // read as a directive of its own. The last path needs its explicit length of 14: built from a
    // plain literal, the string would stop at the NUL and become the harmless "/sdcard/a".
    for (const std::string& path : std::vector<std::string>{"/sdcard/a\".cfg", "/sdcard/a\n#include \"/sdcard/b.cfg", "/sdcard/a\r.cfg",
                                   std::string("/sdcard/a\0.cfg", 14)}) {
        EXPECT_THROW(m->sessionConfigText(path), SessionError) << path;
    }
    // Spaces, apostrophes, shell syntax and non-ASCII letters can't end the quoted line, so they
    // are accepted.
    EXPECT_NO_THROW(m->sessionConfigText("/sdcard/My Saves/it's $(here) Ünï.cfg"));
}

TEST(AspectRatio, ShortestTextThatReadsBack) {
    // 1280/1152 needs all 17 digits, because 1.111111111111111 reads back as a different double.
    // Whole values keep a ".0", and 1e21 takes the exponent form.
    const struct {
        double value;
        const char* text;
    } table[] = {{16.0 / 9.0, "1.7777777777777777"}, {4.0 / 3.0, "1.3333333333333333"}, {1.5, "1.5"},
                 {1280.0 / 1152.0, "1.1111111111111112"}, {1.0, "1.0"}, {2.0, "2.0"}, {1e21, "1e+21"}};
    for (const auto& row : table) EXPECT_EQ(SessionManager::decimalText(row.value), row.text);
    EXPECT_EQ(SessionManager::gameAspectRatio(GameSystem::gb), 1280.0 / 1152.0);
    EXPECT_EQ(SessionManager::gameAspectRatio(GameSystem::dreamcast), 1920.0 / 1080.0);
}

TEST_F(Override, FileIsWrittenWholeUnderANewName) {
    // TMPDIR points at this folder while the files are written, so whatever the two calls leave
    // behind can be counted below.
    TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    auto m = manager(std::make_shared<RetroArchAdapter>());
    const std::string text = m->sessionConfigText("/sdcard/x.cfg");
    const fs::path first = m->sessionConfigFile(text);
    const fs::path second = m->sessionConfigFile(text);
    ::unsetenv("TMPDIR");
    // Equal text still gets a new name per call, so a later file can't replace an earlier one.
    EXPECT_NE(first, second);
    for (const auto& file : {first, second}) {
        EXPECT_EQ(file.parent_path(), tmp.path());
        EXPECT_TRUE(file.filename().string().starts_with("vantle-session-"));
        EXPECT_EQ(file.extension(), ".cfg");
        EXPECT_EQ(readFile(file), text);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2)
        << "no staging file stays behind";
}

TEST(DisplayGeometry, SizeAndDensityReaders) {
    const struct {
        const char* output;
        std::optional<std::string> size;
    } sizes[] = {
        {"Physical size: 1920x1080\nOverride size: 1280x720", "1280x720"},
        {"Override size: 1280x720\nPhysical size: 1920x1080", "1280x720"},
        {"Physical size: 1080x1920", "1080x1920"},
        {"Physical size: 1920 x 1080", std::nullopt},
        {"Physical size: 4097x1080", std::nullopt},
        {"Physical size: 1920x239", std::nullopt},
        {"Physical size: 1920x1080x2", std::nullopt},
        {"Physical size: 320x240", "320x240"},
        {"Physical size: +0320x0240", "320x240"},
        {"Physical size: 1920x1080\rOverride size: 1280x720\r", "1280x720"},
        {"Physical size: 1920x1080\xE2\x80\xA8Override size: 1280x720", "1280x720"},
        {"  Override size: 1280x720\nPhysical size: 1920x1080", "1920x1080"},
        {"", std::nullopt},
        {"Error: no display", std::nullopt},
    };
    // An override wins wherever its line stands, but an indented one isn't recognised. Carriage
    // returns and U+2028 also end lines. 320x240 passes, while a height of 239 or a width of 4097
    // yields nothing; "+0320x0240" is normalised to "320x240".
    for (const auto& row : sizes) EXPECT_EQ(SessionManager::physicalDisplaySize(row.output), row.size) << row.output;

    const struct {
        const char* output;
        std::optional<int> density;
    } densities[] = {
        {"Physical density: 320\nOverride density: 240", 240},
        {"Physical density: 71", std::nullopt},
        {"Physical density: 72", 72},
        {"Physical density: 1000", 1000},
        {"Physical density: 1001", std::nullopt},
        {"Physical density: 320\r\nOverride density: 240\r\n", 240},
        {"Physical density:", std::nullopt},
        {"", std::nullopt},
    };
    // Both limits are inclusive: 72 and 1000 are read, 71 and 1001 are not.
    for (const auto& row : densities) {
        EXPECT_EQ(SessionManager::displayDensity(row.output), row.density) << row.output;
    }
}

TEST(DisplayGeometry, RealCaptures) {
    const auto fixture = [](const char* name) {
        return readFile(fs::path(VANTLE_FIXTURES_DIR) / "real" / "wm" / name);
    };
    // Portrait sizes keep the reported order, width first, and are not turned to landscape.
    EXPECT_EQ(SessionManager::physicalDisplaySize(fixture("wm-size-android17-emulator.txt")), "1080x2424");
    EXPECT_EQ(SessionManager::physicalDisplaySize(fixture("wm-size-samsung-s24-ultra.txt")), "1440x3120");
    EXPECT_EQ(SessionManager::displayDensity(fixture("wm-density-android17-emulator.txt")), 420);
    EXPECT_EQ(SessionManager::displayDensity(fixture("wm-density-samsung-s24-ultra.txt")), 600);
}

namespace {

class LiveDisplay : public SimulatedHandheld {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        // A fatal failure in the base's SetUp returns only from that function, so it must be
        // checked before adb_ is used.
        if (HasFatalFailure()) return;
        manager_ = makeManager(adb_, std::make_shared<ScriptedStream>(), memoryStore(clock_),
                               std::make_shared<RetroArchAdapter>(), backups_.path(), clock_);
    }
    ManualClock clock_;
    TempDir backups_;
    // Declared last and so destroyed first, while the clock and the backup folder still exist.
    std::unique_ptr<SessionManager> manager_;
};

}  // namespace

TEST_F(LiveDisplay, ReadsTheHandheldsSizeAndDensityOverridesFirst) {
    set("/displays", R"([{"id": 0, "width": 1920, "height": 1080, "density": 320}])");
    EXPECT_EQ(manager_->liveDisplaySize(*client_), "1920x1080/320");
    // The simulated handheld takes these as overrides, so the answer moves from 1920x1080/320 to
    // 1280x720/240.
    client_->shell("wm size 1280x720");
    client_->shell("wm density 240");
    EXPECT_EQ(manager_->liveDisplaySize(*client_), "1280x720/240");

    set("/displays/0/overrideWidth", "5000");
    // An override out of range is an error; the reader does not fall back to the physical
    // 1920x1080. The catch compares the whole error, where EXPECT_THROW would check only its type.
    try {
        manager_->liveDisplaySize(*client_);
        ADD_FAILURE() << "a width of 5000 was accepted";
    } catch (const SessionError& error) {
        EXPECT_EQ(error, SessionError::preflightFailed("could not read the handheld display configuration"));
    }
    set("/faults/failCommand", R"([{"match": "wm density", "stderr": "Failure\n", "exitCode": 1}])");
    // The width of 5000 is still set, yet the adb error comes out, so the density is asked for
    // before the size is judged.
    EXPECT_THROW(manager_->liveDisplaySize(*client_), ADBError) << "the shell's own error passes through";
}
