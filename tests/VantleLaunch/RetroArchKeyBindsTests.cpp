// RetroArch's player 1 keyboard binds as the key codes of the key events its Android input driver
// reads as player 1's buttons.

#include <gtest/gtest.h>

#include "VantleLaunch/RetroArchKeyBinds.hpp"

using namespace vantle;
using Button = GameKeys::Button;

namespace {

TEST(RetroArchKeyBinds, KeyNamesBecomeTheKeyCodesOfRetroArchsAndroidKeyboardMap) {
    struct Case {
        const char* name;
        std::optional<std::int32_t> keycode;
    };
    const Case cases[] = {
        {"x", 52},          {"Z", 54},           {"a", 29},         {"enter", 66},     {"ENTER", 66},
        {"rshift", 60},     {"shift", 59},       {"up", 19},        {"down", 20},      {"left", 21},
        {"right", 22},      {"space", 62},       {"num1", 8},       {"keypad5", 149},  {"f12", 142},
        {"backspace", 67},  {"tilde", 68},       {"kp_enter", 160}, {"escape", 111},   {"rctrl", 114},
        // No key: "nul", RetroArch's names of keys its Android map lacks, unknown and empty names.
        {"nul", std::nullopt}, {"f13", std::nullopt}, {"print_screen", std::nullopt}, {"menu", std::nullopt},
        {"xx", std::nullopt},  {"", std::nullopt},    {"1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(RetroArchKeyBinds::androidKeycode(c.name), c.keycode) << c.name;
}

// Each release's map: up to 1.21 RetroArch read right Shift from the left Shift key's code and left
// Shift from the right one's (swapped back in 1.22.0), and before 1.19.0 Delete from Backspace's code.
// Every other key reads the same in each; an unknown version reads as the newest.
TEST(RetroArchKeyBinds, EachRetroArchReleaseReadsTheKeysOfItsOwnMap) {
    using Version = RetroArchKeyBinds::Version;
    struct Case {
        const char* name;
        std::optional<Version> version;
        std::optional<std::int32_t> keycode;
    };
    const std::optional<Version> none;
    const Case cases[] = {
        {"rshift", Version{1, 22, 0}, 60}, {"shift", Version{1, 22, 0}, 59}, {"del", Version{1, 22, 0}, 112},
        {"rshift", Version{1, 23, 1}, 60}, {"rshift", Version{2, 0, 0}, 60}, {"rshift", none, 60},
        {"shift", none, 59},               {"del", none, 112},
        {"rshift", Version{1, 21, 0}, 59}, {"RShift", Version{1, 21, 9}, 59}, {"shift", Version{1, 21, 0}, 60},
        {"del", Version{1, 21, 0}, 112},   {"del", Version{1, 19, 0}, 112},   {"rshift", Version{1, 19, 0}, 59},
        {"del", Version{1, 18, 0}, 67},    {"rshift", Version{1, 14, 0}, 59}, {"shift", Version{1, 14, 0}, 60},
        {"del", Version{1, 14, 0}, 67},    {"DEL", Version{1, 9, 0}, 67},
        // The same in every release.
        {"enter", Version{1, 14, 0}, 66},  {"x", Version{1, 21, 0}, 52},     {"rctrl", Version{1, 21, 0}, 114},
        {"alt", Version{1, 21, 0}, 57},    {"backspace", Version{1, 14, 0}, 67}, {"keypad0", Version{1, 21, 0}, 144},
        {"pause", Version{1, 21, 0}, 121}, {"f13", Version{1, 21, 0}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RetroArchKeyBinds::androidKeycode(c.name, c.version), c.keycode)
            << c.name << " in " << (c.version ? c.version->text() : std::string("an unknown version"));
}

TEST(RetroArchKeyBinds, AVersionIsReadAsRetroArchNamesIt) {
    using Version = RetroArchKeyBinds::Version;
    struct Case {
        const char* text;
        std::optional<Version> version;
    };
    const Case cases[] = {
        {"1.21.0", Version{1, 21, 0}}, {"1.22.2_GIT", Version{1, 22, 2}}, {"v1.19.1", Version{1, 19, 1}},
        {" 1.14.0\n", Version{1, 14, 0}}, {"1.21", Version{1, 21, 0}},    {"1.22.", Version{1, 22, 0}},
        {"", std::nullopt},            {"1", std::nullopt},               {"abc", std::nullopt},
        {"1.x", std::nullopt},         {".21.0", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Version::parse(c.text), c.version) << c.text;
    EXPECT_EQ(Version({1, 21, 0}).text(), "1.21.0");
}

// Select's default, right Shift, goes as the key code the running RetroArch reads it from.
TEST(RetroArchKeyBinds, PlayerOnesSelectFollowsTheRelease) {
    EXPECT_EQ(RetroArchKeyBinds::playerOne(nullptr, RetroArchKeyBinds::Version{1, 21, 0}).keycode(Button::select), 59);
    EXPECT_EQ(RetroArchKeyBinds::playerOne(nullptr, RetroArchKeyBinds::Version{1, 22, 0}).keycode(Button::select), 60);
}

TEST(RetroArchKeyBinds, PlayerOneFollowsTheConfigurationAndRetroArchsDefaults) {
    struct Row {
        Button button;
        std::optional<std::int32_t> withoutConfiguration;  // RetroArch's defaults
        std::optional<std::int32_t> withConfiguration;
    };
    // The configuration rebinds A, unbinds Select, binds L2 and names a key RetroArch lacks for R.
    const RetroArchConfig config(
        "input_player1_a = \"k\"\n"
        "input_player1_select = \"nul\"\n"
        "input_player1_l2 = \"e\"\n"
        "input_player1_r = \"f13\"\n"
        "input_player1_a = \"j\"\n");  // RetroArch takes the first entry
    const Row rows[] = {
        {Button::a, 52, 39},        {Button::b, 54, 54},     {Button::x, 47, 47},     {Button::y, 29, 29},
        {Button::l1, 45, 45},       {Button::r1, 51, std::nullopt},                    {Button::l2, std::nullopt, 33},
        {Button::r2, std::nullopt, std::nullopt}, {Button::l3, std::nullopt, std::nullopt},
        {Button::r3, std::nullopt, std::nullopt}, {Button::select, 60, std::nullopt}, {Button::start, 66, 66},
        {Button::up, 19, 19},       {Button::down, 20, 20},  {Button::left, 21, 21},  {Button::right, 22, 22},
        {Button::mode, std::nullopt, std::nullopt},
    };
    const GameKeys defaults = RetroArchKeyBinds::playerOne(nullptr);
    const GameKeys configured = RetroArchKeyBinds::playerOne(&config);
    EXPECT_EQ(defaults.emulatorName, "RetroArch");
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.button));
        EXPECT_EQ(defaults.keycode(row.button), row.withoutConfiguration);
        EXPECT_EQ(configured.keycode(row.button), row.withConfiguration);
    }
    EXPECT_TRUE(configured.readsAny());
}

}  // namespace
