/*
 * Checks how a key press becomes an action. A PC key, given as an X11 code, a Qt key or both, is
 * turned into a Mac key code, and that code is looked up among the bindings, where a stored entry
 * replaces an action's default. The tests cover the action table, the rules for stored, missing
 * and unusable entries, the names shown for keys, and the translation from PC keys. Every test
 * that needs a store makes its own in memory, so no binding leaks from one test into another.
 */
#include <gtest/gtest.h>

#include <string>

#include "VantleNativeStream/Keymap.hpp"
#include "VantleNativeStream/LinuxKeyCodes.hpp"
#include "VantleSupport/Preferences.hpp"

using namespace vantle;
using Keymap::Action;

namespace {

struct ActionRow {
    Action action;
    // The stored spelling is also the tail of the preference key, so changing it would cut off
    // bindings already saved.
    const char* raw;
    const char* label;
    std::uint16_t defaultCode;
    // One of four kinds: a hat position, a pad button, a trigger side or an Android key code.
    Keymap::Control control;
};

// The order matters beyond this table: when two actions hold the same key, the one listed earlier
// gets it. The hat positions run clockwise from up in steps of two: 1 up, 3 right, 5 down, 7 left.
const ActionRow actionRows[] = {
    {Action::dpadUp, "dpadUp", "D-pad Up", 126, Keymap::Hat{1}},
    {Action::dpadDown, "dpadDown", "D-pad Down", 125, Keymap::Hat{5}},
    {Action::dpadLeft, "dpadLeft", "D-pad Left", 123, Keymap::Hat{7}},
    {Action::dpadRight, "dpadRight", "D-pad Right", 124, Keymap::Hat{3}},
    {Action::buttonA, "buttonA", "A (confirm)", 7, Keymap::PadButton{0x0001}},
    {Action::buttonB, "buttonB", "B (cancel)", 6, Keymap::PadButton{0x0002}},
    {Action::buttonX, "buttonX", "X", 1, Keymap::PadButton{0x0008}},
    {Action::buttonY, "buttonY", "Y", 0, Keymap::PadButton{0x0010}},
    {Action::shoulderL, "shoulderL", "Left shoulder", 12, Keymap::PadButton{0x0040}},
    {Action::shoulderR, "shoulderR", "Right shoulder", 14, Keymap::PadButton{0x0080}},
    {Action::triggerL, "triggerL", "Left trigger", 15, Keymap::PadTrigger{Keymap::PadTrigger::Side::left}},
    {Action::triggerR, "triggerR", "Right trigger", 17, Keymap::PadTrigger{Keymap::PadTrigger::Side::right}},
    {Action::start, "start", "Start", 36, Keymap::PadButton{0x0800}},
    {Action::select, "select", "Select", 49, Keymap::PadButton{0x0400}},
    {Action::back, "back", "Android back", 51, Keymap::AndroidKeycode{4}},
    {Action::escape, "escape", "Pause menu", 53, Keymap::AndroidKeycode{111}},
};

}  // namespace

TEST(Keymap, ActionTableInDeclarationOrder) {
    ASSERT_EQ(Keymap::allActions.size(), std::size(actionRows));
    for (std::size_t i = 0; i < std::size(actionRows); ++i) {
        const ActionRow& row = actionRows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(Keymap::allActions[i], row.action);
        EXPECT_EQ(Keymap::toStoredText(row.action), row.raw);
        EXPECT_EQ(Keymap::fromStoredText(row.raw), row.action);
        EXPECT_EQ(Keymap::label(row.action), row.label);
        EXPECT_EQ(Keymap::defaultMacKeyCode(row.action), row.defaultCode);
        EXPECT_EQ(Keymap::control(row.action), row.control);
        EXPECT_EQ(Keymap::preferenceKey(row.action), std::string("vantle.keymap.") + row.raw);
    }
    // Parsing is exact: different case, an underscore, a trailing space or empty text gives no
    // action.
    for (const char* text : {"", "Escape", "button_a", "dpadup", "escape "}) {
        EXPECT_EQ(Keymap::fromStoredText(text), std::nullopt) << text;
    }
}

TEST(Keymap, FreshStoreUsesTheDefaultsBothWays) {
    InMemoryPreferences defaults;
    for (const ActionRow& row : actionRows) {
        EXPECT_EQ(Keymap::macKeyCode(row.action, defaults), row.defaultCode) << row.raw;
        // The way back works only while the 16 defaults differ from one another; with a shared
        // default the later action would not be found.
        EXPECT_EQ(Keymap::action(row.defaultCode, defaults), row.action) << row.raw;
    }
    // The name is that of the key, not of the pad button: button A sits on the X key, code 7.
    EXPECT_EQ(Keymap::keyName(Keymap::macKeyCode(Action::buttonA, defaults)), "X");
    EXPECT_EQ(Keymap::action(2, defaults), std::nullopt);  // D is bound to nothing
    EXPECT_TRUE(defaults.keys().empty());                  // reading writes nothing
}

TEST(Keymap, UnassignAndResetABinding) {
    InMemoryPreferences defaults;
    // Unassigning stores the marker 65535 and does not delete the entry, because a missing entry
    // means the default and would bring key 36 back.
    Keymap::unassignMacKeyCode(Action::start, defaults);
    EXPECT_EQ(defaults.integer("vantle.keymap.start"), 65535);
    EXPECT_EQ(Keymap::macKeyCode(Action::start, defaults), 65535);
    EXPECT_EQ(Keymap::action(36, defaults), std::nullopt);
    EXPECT_EQ(Keymap::keyName(Keymap::macKeyCode(Action::start, defaults)), "Unassigned");
    // 65535 is no key, even while an action holds it.
    EXPECT_EQ(Keymap::action(65535, defaults), std::nullopt);

    // An empty code deletes the entry, which is how a binding returns to its default.
    Keymap::setMacKeyCode(std::nullopt, Action::start, defaults);
    EXPECT_FALSE(defaults.contains("vantle.keymap.start"));
    EXPECT_EQ(Keymap::action(36, defaults), Action::start);

    Keymap::setMacKeyCode(std::uint16_t{96}, Action::start, defaults);
    EXPECT_EQ(Keymap::action(96, defaults), Action::start);
    EXPECT_EQ(Keymap::action(36, defaults), std::nullopt);
}

TEST(Keymap, SharedKeyGoesToTheEarlierActionAndDefaultsStillClaimTheirKeys) {
    InMemoryPreferences defaults;
    // Code 7 is buttonA's default, and assigning it elsewhere does not take it away from buttonA.
    // The lookup goes to dpadUp because that action comes earlier in the order.
    Keymap::setMacKeyCode(std::uint16_t{7}, Action::dpadUp, defaults);
    EXPECT_EQ(Keymap::action(7, defaults), Action::dpadUp);
    EXPECT_EQ(Keymap::macKeyCode(Action::buttonA, defaults), 7);  // still 7, but unreachable
    // The stored key replaces dpadUp's default, so its old key 126 now belongs to no action.
    EXPECT_EQ(Keymap::action(126, defaults), std::nullopt);

    // An absent entry claims its default even though a later action stores that key.
    InMemoryPreferences other;
    Keymap::setMacKeyCode(std::uint16_t{126}, Action::escape, other);
    EXPECT_EQ(Keymap::action(126, other), Action::dpadUp);
    // And an earlier stored key wins over a later default: back before escape.
    Keymap::setMacKeyCode(std::uint16_t{53}, Action::back, other);
    EXPECT_EQ(Keymap::action(53, other), Action::back);
}

TEST(Keymap, EntriesThatAreNoKeyCodeCountAsAbsent) {
    InMemoryPreferences defaults;
    defaults.setText("vantle.keymap.buttonA", "not a key");
    defaults.setText("vantle.keymap.buttonB", "42");  // a settings file keeps integers as text
    // -1 and 65536 lie just outside the 0 to 65535 that a key code can hold. Cut to 16 bits, -1
    // would turn into 65535 and read as unassigned; instead the default 1 stands.
    defaults.setInteger("vantle.keymap.buttonX", -1);
    defaults.setInteger("vantle.keymap.buttonY", 65536);
    // An entry of the wrong type is treated like a missing one.
    defaults.setData("vantle.keymap.start", {1, 2});
    EXPECT_EQ(Keymap::macKeyCode(Action::buttonA, defaults), 7);
    EXPECT_EQ(Keymap::macKeyCode(Action::buttonB, defaults), 42);
    EXPECT_EQ(Keymap::macKeyCode(Action::buttonX, defaults), 1);
    EXPECT_EQ(Keymap::macKeyCode(Action::buttonY, defaults), 0);
    EXPECT_EQ(Keymap::macKeyCode(Action::start, defaults), 36);
    EXPECT_EQ(Keymap::action(7, defaults), Action::buttonA);
    EXPECT_EQ(Keymap::action(42, defaults), Action::buttonB);
    // Code 0 is the A key, so zero is a proper binding and must not be taken for a missing value.
    EXPECT_EQ(Keymap::action(0, defaults), Action::buttonY);
}

TEST(Keymap, KeyNames) {
    // There are three outcomes: a name of its own, "key N" for a code without one, and
    // "Unassigned" for the marker 65535.
    const std::pair<std::uint16_t, const char*> named[] = {
        {0, "A"},          {7, "X"},           {22, "6"},          {23, "5"},         {42, "\\"},
        {39, "'"},         {50, "`"},          {36, "↩ Return"},   {48, "⇥ Tab"},     {49, "Space"},
        {51, "⌫ Delete"},  {53, "⎋ Esc"},      {76, "⌤ Enter"},    {115, "↖ Home"},   {116, "⇞ PgUp"},
        {117, "⌦ FwdDel"}, {119, "↘ End"},     {121, "⇟ PgDn"},    {123, "←"},        {124, "→"},
        {125, "↓"},        {126, "↑"},         {122, "F1"},        {99, "F3"},        {109, "F10"},
        {113, "F15"},      {10, "key 10"},     {52, "key 52"},     {54, "key 54"},    {75, "key 75"},
        {77, "key 77"},    {95, "key 95"},     {127, "key 127"},   {200, "key 200"},  {65534, "key 65534"},
        {65535, "Unassigned"},
    };
    for (const auto& [code, name] : named) EXPECT_EQ(Keymap::keyName(code), name) << code;

    int fixed = 0;
    // The sweep stops at 65534, since "Unassigned" differs from the "key N" form and would be
    // counted as a key's name.
    for (int code = 0; code < 65535; ++code) {
        const std::string name = Keymap::keyName(static_cast<std::uint16_t>(code));
        if (name != "key " + std::to_string(code)) {
            ++fixed;
            EXPECT_LT(code, 127) << name;
        }
    }
    // Adding or removing a named key changes this count, so the number has to be updated with it.
    EXPECT_EQ(fixed, 77);
}

// The key a person presses on this PC, by X11 key code (Qt's native scan code) and by Qt key.
TEST(LinuxKeyCodes, EveryDefaultBindingFromItsPCKey) {
    // X11 and Mac codes are separate numberings that overlap: X11 53 is the X key and Mac 53 is
    // Esc, while Return happens to be 36 in both.
    struct Row {
        Action action;
        std::uint32_t x11;
        // Qt numbers letters by their upper-case character and the space by its own, while keys
        // without a character start at 0x01000000.
        int qtKey;
    };
    const Row rows[] = {
        {Action::dpadUp, 111, 0x01000013},    {Action::dpadDown, 116, 0x01000015}, {Action::dpadLeft, 113, 0x01000012},
        {Action::dpadRight, 114, 0x01000014}, {Action::buttonA, 53, 'X'},           {Action::buttonB, 52, 'Z'},
        {Action::buttonX, 39, 'S'},           {Action::buttonY, 38, 'A'},           {Action::shoulderL, 24, 'Q'},
        {Action::shoulderR, 26, 'E'},         {Action::triggerL, 27, 'R'},          {Action::triggerR, 28, 'T'},
        {Action::start, 36, 0x01000004},      {Action::select, 65, ' '},            {Action::back, 22, 0x01000003},
        {Action::escape, 9, 0x01000000},
    };
    InMemoryPreferences defaults;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(Keymap::toStoredText(row.action)));
        const std::uint16_t expected = Keymap::defaultMacKeyCode(row.action);
        // Zero stands for a value that is not known: this line leaves out the Qt key, the next one
        // the X11 code, and each must be enough alone.
        EXPECT_EQ(LinuxKeyCodes::macKeyCode(row.x11, 0), expected);
        EXPECT_EQ(LinuxKeyCodes::macKeyCode(0, row.qtKey), expected);
        // The whole path of a key press: PC key to Mac code, then Mac code to action in a store
        // with no entries.
        EXPECT_EQ(Keymap::action(*LinuxKeyCodes::macKeyCode(row.x11, row.qtKey), defaults), row.action);
    }
}

TEST(LinuxKeyCodes, PositionWinsOverTheLayoutsCharacter) {
    // On a German layout the key left of X types Y: it is still the Z position.
    EXPECT_EQ(LinuxKeyCodes::macKeyCode(52, 'Y'), 6);
    // A key code without a Mac counterpart is no key, whatever Qt calls it.
    EXPECT_EQ(LinuxKeyCodes::macKeyCode(255, 'A'), std::nullopt);
    // X11 key codes start at 8, so 3 is no key at all.
    EXPECT_EQ(LinuxKeyCodes::macKeyCodeForX11(3), std::nullopt);

    // Keys beyond the defaults, which a user may bind as well. Some lead to Mac codes without a
    // name of their own: 106 gives 75, which is shown as "key 75".
    const std::pair<std::uint32_t, std::uint16_t> x11[] = {
        {10, 18},  {19, 29},  {20, 27},  {21, 24},  {34, 33},  {35, 30},  {47, 41},  {48, 39},  {49, 50},
        {51, 42},  {59, 43},  {60, 47},  {61, 44},  {23, 48},  {94, 10},  {104, 76}, {119, 117}, {118, 114},
        {110, 115}, {115, 119}, {112, 116}, {117, 121}, {67, 122}, {76, 109}, {95, 103}, {96, 111}, {50, 56},
        {62, 60},  {37, 59},  {105, 62}, {64, 58},  {108, 61}, {133, 55}, {134, 54}, {90, 82},  {87, 83},
        {91, 65},  {63, 67},  {86, 69},  {82, 78},  {106, 75}, {125, 81},
    };
    for (const auto& [code, mac] : x11) EXPECT_EQ(LinuxKeyCodes::macKeyCodeForX11(code), mac) << code;

    // Return and the keypad's Enter stay apart: 0x01000004 gives 36 in the test of the defaults,
    // 0x01000005 gives 76 here.
    const std::pair<int, std::uint16_t> qt[] = {
        {'0', 29},        {'9', 25},        {'M', 46},        {'-', 27},       {'=', 24},
        {'[', 33},        {']', 30},        {';', 41},        {'\'', 39},      {'`', 50},
        {'\\', 42},       {',', 43},        {'.', 47},        {'/', 44},       {0x01000001, 48},
        {0x01000005, 76}, {0x01000007, 117}, {0x01000010, 115}, {0x01000011, 119}, {0x01000016, 116},
        {0x01000017, 121}, {0x01000030, 122}, {0x0100003b, 111}, {0x01000043, 90}, {0x01000020, 56},
    };
    for (const auto& [key, mac] : qt) EXPECT_EQ(LinuxKeyCodes::macKeyCodeForQtKey(key), mac) << key;
    // A Qt key follows the character, so Shift with 1 can arrive as '!', which has no Mac code;
    // the X11 code names the position and does not change with Shift.
    EXPECT_EQ(LinuxKeyCodes::macKeyCodeForQtKey('!'), std::nullopt);
    EXPECT_EQ(LinuxKeyCodes::macKeyCodeForQtKey(0), std::nullopt);
}
