/*
 * Works out which Android key code each button of RetroArch's first player is bound to. playerOne
 * takes a key name from the configuration, or RetroArch's default when none is set, and
 * androidKeycode turns it into a code. Some names map differently in older releases, so the
 * version matters: installedVersion reads it from the handheld's package dump, and Version::parse
 * makes it comparable. Without a version, the newest map is used.
 */
#include "VantleLaunch/RetroArchKeyBinds.hpp"

#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "VantleADB/ShellQuoting.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle::RetroArchKeyBinds {

namespace {

using Button = GameKeys::Button;

// Several names may share a code, such as "add", "kp_plus" and "plus" with 157; the lookup goes
// from name to code only.
struct NamedKey {
    std::string_view name;
    std::int32_t keycode;
};

// RetroArch's key names (input_config_key_map) of the keys its Android keyboard map
// (rarch_key_map_android) holds, with that map's Android key code. Letters are read apart.
constexpr auto namedKeys = std::to_array<NamedKey>({
    {"left", 21},        {"right", 22},       {"up", 19},           {"down", 20},         {"enter", 66},
    {"kp_enter", 160},   {"tab", 61},         {"insert", 124},      {"del", 112},         {"end", 123},
    {"home", 122},       {"rshift", 60},      {"shift", 59},        {"ctrl", 113},        {"alt", 57},
    {"space", 62},       {"escape", 111},     {"add", 157},         {"subtract", 156},    {"kp_plus", 157},
    {"kp_minus", 156},   {"f1", 131},         {"f2", 132},          {"f3", 133},          {"f4", 134},
    {"f5", 135},         {"f6", 136},         {"f7", 137},          {"f8", 138},          {"f9", 139},
    {"f10", 140},        {"f11", 141},        {"f12", 142},         {"num0", 7},          {"num1", 8},
    {"num2", 9},         {"num3", 10},        {"num4", 11},         {"num5", 12},         {"num6", 13},
    {"num7", 14},        {"num8", 15},        {"num9", 16},         {"pageup", 92},       {"pagedown", 93},
    {"keypad0", 144},    {"keypad1", 145},    {"keypad2", 146},     {"keypad3", 147},     {"keypad4", 148},
    {"keypad5", 149},    {"keypad6", 150},    {"keypad7", 151},     {"keypad8", 152},     {"keypad9", 153},
    {"period", 56},      {"capslock", 115},   {"numlock", 143},     {"backspace", 67},    {"multiply", 155},
    {"divide", 154},     {"scroll_lock", 116}, {"tilde", 68},       {"backquote", 68},    {"pause", 121},
    {"quote", 75},       {"comma", 55},       {"minus", 69},        {"slash", 76},        {"semicolon", 74},
    {"equals", 70},      {"leftbracket", 71}, {"backslash", 73},    {"rightbracket", 72}, {"kp_period", 158},
    {"kp_equals", 161},  {"rctrl", 114},      {"ralt", 58},         {"clear", 28},        {"leftparen", 162},
    {"rightparen", 163}, {"asterisk", 155},   {"plus", 157},
});

// Ties a button to the end of its configuration key: "l" for Button::l1 is read from
// "input_player1_l".
struct Bind {
    Button button;
    std::string_view name;          // after "input_player1_"
    std::string_view defaultKey;    // RetroArch's default (config.def.keybinds.h); empty: none
};

// An empty default matches no key name, so l2, r2, l3 and r3 stay unbound unless the configuration
// names a key.
constexpr std::array<Bind, 16> binds{{
    {Button::b, "b", "z"},           {Button::y, "y", "a"},         {Button::select, "select", "rshift"},
    {Button::start, "start", "enter"}, {Button::up, "up", "up"},     {Button::down, "down", "down"},
    {Button::left, "left", "left"},  {Button::right, "right", "right"}, {Button::a, "a", "x"},
    {Button::x, "x", "s"},           {Button::l1, "l", "q"},        {Button::r1, "r", "w"},
    {Button::l2, "l2", ""},          {Button::r2, "r2", ""},        {Button::l3, "l3", ""},
    {Button::r3, "r3", ""},
}};

// The releases whose map differs from the newest, and the keys it reads from another code.
constexpr Version shiftsFixed{1, 22, 0};      // PR #18045: before it, the Shift keys swapped
// Compared with "<", so 1.19.0 itself already uses the table's code.
constexpr Version forwardDeleteRead{1, 19, 0};  // PR #16502: before it, Delete read from AKEYCODE_DEL
constexpr std::int32_t keycodeDel = 67;
constexpr std::int32_t keycodeShiftLeft = 59;
constexpr std::int32_t keycodeShiftRight = 60;

// Reads digits from the front and removes them from the caller's view, so the next call goes on
// behind them. Without a digit the view is unchanged. The bound of six digits keeps std::stoi
// within an int.
std::optional<int> leadingNumber(std::string_view& text) {
    std::size_t digits = 0;
    while (digits < text.size() && digits < 6 && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == 0) return std::nullopt;
    const int value = std::stoi(std::string(text.substr(0, digits)));
    text.remove_prefix(digits);
    return value;
}

}  // namespace

// Major and minor are required, while a missing or unreadable patch counts as 0. "v1.19.1_GIT"
// gives 1.19.1, " 1.21" gives 1.21.0, and "1" or "1." gives nothing.
std::optional<Version> Version::parse(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    Version version;
    const auto major = leadingNumber(text);
    // This also rejects a major number of more than six digits, as the seventh digit then stands
    // where the dot must be.
    if (!major || text.empty() || text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
    const auto minor = leadingNumber(text);
    if (!minor) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        version.patch = leadingNumber(text).value_or(0);
    }
    return version;
}

// The patch is written even when it was absent from the parsed text: "1.21" comes back as
// "1.21.0".
std::string Version::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Letters are computed, then the exceptions of older releases are tried, then the table. The
// exceptions must come before the table, which would otherwise answer with the newest code. Names
// are matched in any case, and an unknown or empty name gives nothing.
std::optional<std::int32_t> androidKeycode(std::string_view keyName, std::optional<Version> version) {
    if (keyName.size() == 1 && std::isalpha(static_cast<unsigned char>(keyName.front()))) {
        // Android's letter codes are consecutive from 29, so "z" gives 29 + 25 = 54.
        return 29 + (std::tolower(static_cast<unsigned char>(keyName.front())) - 'a');  // KEYCODE_A …
    }
    // For 1.21.0 "rshift" gives 59 and "shift" 60; from 1.22.0 on, or without a version, the table
    // gives 60 and 59.
    if (version && *version < shiftsFixed) {
        if (text::equalsIgnoringCase(keyName, "rshift")) return keycodeShiftLeft;
        if (text::equalsIgnoringCase(keyName, "shift")) return keycodeShiftRight;
    }
    // In these releases "del" shares code 67 with "backspace"; later ones read it from 112.
    if (version && *version < forwardDeleteRead && text::equalsIgnoringCase(keyName, "del")) return keycodeDel;
    for (const NamedKey& key : namedKeys)
        if (text::equalsIgnoringCase(key.name, keyName)) return key.keycode;
    return std::nullopt;
}

// A null config means that the defaults apply to all buttons.
GameKeys playerOne(const RetroArchConfig* config, std::optional<Version> version) {
    GameKeys keys;
    keys.emulatorName = "RetroArch";
    for (const Bind& bind : binds) {
        std::optional<std::string> named;
        if (config) named = config->value("input_player1_" + std::string(bind.name));
        // The default stands in only for a missing entry. A configured name without a known code
        // leaves the button with no code and doesn't fall back.
        const std::string key = named ? *named : std::string(bind.defaultKey);
        keys.set(bind.button, androidKeycode(key, version));
    }
    return keys;
}

// Gives nothing when the dump has no version name or it can't be parsed. The package name is
// checked before it enters the shell command, and errors from the client pass to the caller.
std::optional<Version> installedVersion(ADBClientProtocol& client, const std::string& package, std::stop_token stop) {
    shell::requireSafePackageName(package);
    const std::string dump = client.shell("pm dump " + shell::quoted(package, "package name"), std::move(stop));
    // The package's own section names its versionName first.
    constexpr std::string_view key = "versionName=";
    const auto at = dump.find(key);
    if (at == std::string::npos) return std::nullopt;
    // The value ends at either line-break character, or at the end of the dump. With
    // "versionName=1.19.1\r\n" at position 0, end is 18 and 18 - 0 - 12 leaves the six characters
    // "1.19.1".
    const auto end = dump.find_first_of("\r\n", at);
    return Version::parse(std::string_view(dump).substr(at + key.size(), end == std::string::npos ? std::string::npos
                                                                                                   : end - at - key.size()));
}

}  // namespace vantle::RetroArchKeyBinds
