// RetroArch as the simulated handheld runs it: its configuration as RetroArch reads it, and what its
// Android input driver reads from a key event of Android's virtual keyboard (README: "RetroArch's
// input", with the lines of RetroArch's source each rule follows).

#include "RetroArch.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <compare>
#include <cstdio>
#include <fstream>
#include <string_view>

namespace sim {

namespace {

// RetroArch's key names of a bind (input/input_keymaps.c, input_config_key_map), by the RETROK_ key
// each stands for; single letters stand for their own key (input_config_translate_str_to_rk).
struct KeyName {
    std::string_view name;
    std::string_view retroKey;
};
constexpr auto keyNames = std::to_array<KeyName>({
    {"left", "LEFT"}, {"right", "RIGHT"}, {"up", "UP"}, {"down", "DOWN"}, {"enter", "RETURN"},
    {"kp_enter", "KP_ENTER"}, {"tab", "TAB"}, {"insert", "INSERT"}, {"del", "DELETE"}, {"end", "END"},
    {"home", "HOME"}, {"rshift", "RSHIFT"}, {"shift", "LSHIFT"}, {"ctrl", "LCTRL"}, {"alt", "LALT"},
    {"space", "SPACE"}, {"escape", "ESCAPE"}, {"add", "KP_PLUS"}, {"subtract", "KP_MINUS"},
    {"kp_plus", "KP_PLUS"}, {"kp_minus", "KP_MINUS"}, {"f1", "F1"}, {"f2", "F2"}, {"f3", "F3"}, {"f4", "F4"},
    {"f5", "F5"}, {"f6", "F6"}, {"f7", "F7"}, {"f8", "F8"}, {"f9", "F9"}, {"f10", "F10"}, {"f11", "F11"},
    {"f12", "F12"}, {"num0", "0"}, {"num1", "1"}, {"num2", "2"}, {"num3", "3"}, {"num4", "4"}, {"num5", "5"},
    {"num6", "6"}, {"num7", "7"}, {"num8", "8"}, {"num9", "9"}, {"pageup", "PAGEUP"}, {"pagedown", "PAGEDOWN"},
    {"keypad0", "KP0"}, {"keypad1", "KP1"}, {"keypad2", "KP2"}, {"keypad3", "KP3"}, {"keypad4", "KP4"},
    {"keypad5", "KP5"}, {"keypad6", "KP6"}, {"keypad7", "KP7"}, {"keypad8", "KP8"}, {"keypad9", "KP9"},
    {"period", "PERIOD"}, {"capslock", "CAPSLOCK"}, {"numlock", "NUMLOCK"}, {"backspace", "BACKSPACE"},
    {"multiply", "KP_MULTIPLY"}, {"divide", "KP_DIVIDE"}, {"print_screen", "PRINT"}, {"scroll_lock", "SCROLLOCK"},
    {"tilde", "BACKQUOTE"}, {"backquote", "BACKQUOTE"}, {"pause", "PAUSE"},
    // Keys that weren't mappable before
    {"quote", "QUOTE"}, {"comma", "COMMA"}, {"minus", "MINUS"}, {"slash", "SLASH"}, {"semicolon", "SEMICOLON"},
    {"equals", "EQUALS"}, {"leftbracket", "LEFTBRACKET"}, {"backslash", "BACKSLASH"},
    {"rightbracket", "RIGHTBRACKET"}, {"kp_period", "KP_PERIOD"}, {"kp_equals", "KP_EQUALS"}, {"rctrl", "RCTRL"},
    {"ralt", "RALT"},
    // Keys not referenced in any keyboard mapping
    {"caret", "CARET"}, {"underscore", "UNDERSCORE"}, {"exclaim", "EXCLAIM"}, {"quotedbl", "QUOTEDBL"},
    {"hash", "HASH"}, {"dollar", "DOLLAR"}, {"ampersand", "AMPERSAND"}, {"leftparen", "LEFTPAREN"},
    {"rightparen", "RIGHTPAREN"}, {"asterisk", "ASTERISK"}, {"plus", "PLUS"}, {"colon", "COLON"},
    {"less", "LESS"}, {"greater", "GREATER"}, {"question", "QUESTION"}, {"at", "AT"},
    {"f13", "F13"}, {"f14", "F14"}, {"f15", "F15"},
    {"rmeta", "RMETA"}, {"lmeta", "LMETA"}, {"lsuper", "LSUPER"}, {"rsuper", "RSUPER"}, {"mode", "MODE"},
    {"compose", "COMPOSE"},
    {"help", "HELP"}, {"sysreq", "SYSREQ"}, {"break", "BREAK"}, {"menu", "MENU"}, {"power", "POWER"},
    {"euro", "EURO"}, {"undo", "UNDO"}, {"clear", "CLEAR"}, {"oem102", "OEM_102"},
    {"back", "BROWSER_BACK"}, {"forward", "BROWSER_FORWARD"}, {"refresh", "BROWSER_REFRESH"},
    {"bstop", "BROWSER_STOP"}, {"search", "BROWSER_SEARCH"}, {"favorites", "BROWSER_FAVORITES"},
    {"homepage", "BROWSER_HOME"}, {"mute", "VOLUME_MUTE"}, {"volumedown", "VOLUME_DOWN"},
    {"volumeup", "VOLUME_UP"}, {"next", "MEDIA_NEXT"}, {"prev", "MEDIA_PREV"}, {"stop", "MEDIA_STOP"},
    {"play", "MEDIA_PLAY_PAUSE"}, {"email", "LAUNCH_MAIL"}, {"media", "LAUNCH_MEDIA"}, {"app1", "LAUNCH_APP1"},
    {"app2", "LAUNCH_APP2"},
    {"nul", ""},
});

// RetroArch's Android keyboard map (input/input_keymaps.c, rarch_key_map_android) as 1.22 has it, in
// its order: the Android key code of each RETROK_ key it holds. The letters (AKEYCODE_A… as RETROK_a…)
// are read apart. No entry for KEYCODE_BUTTON_* (96 to 110), nor for most of the keys "not
// referenced in any keyboard mapping" above.
struct AndroidKey {
    std::string_view retroKey;
    std::int32_t keycode;
};
constexpr auto androidKeys = std::to_array<AndroidKey>({
    {"BACKSPACE", 67}, {"TAB", 61}, {"CLEAR", 28}, {"RETURN", 66}, {"PAUSE", 121}, {"ESCAPE", 111},
    {"SPACE", 62}, {"QUOTE", 75}, {"LEFTPAREN", 162}, {"RIGHTPAREN", 163}, {"ASTERISK", 155}, {"PLUS", 157},
    {"COMMA", 55}, {"MINUS", 69}, {"PERIOD", 56}, {"SLASH", 76}, {"0", 7}, {"1", 8}, {"2", 9}, {"3", 10},
    {"4", 11}, {"5", 12}, {"6", 13}, {"7", 14}, {"8", 15}, {"9", 16}, {"SEMICOLON", 74}, {"EQUALS", 70},
    {"LEFTBRACKET", 71}, {"BACKSLASH", 73}, {"RIGHTBRACKET", 72}, {"BACKQUOTE", 68}, {"DELETE", 112},
    {"KP0", 144}, {"KP1", 145}, {"KP2", 146}, {"KP3", 147}, {"KP4", 148}, {"KP5", 149}, {"KP6", 150},
    {"KP7", 151}, {"KP8", 152}, {"KP9", 153}, {"KP_PERIOD", 158}, {"KP_DIVIDE", 154}, {"KP_MULTIPLY", 155},
    {"KP_MINUS", 156}, {"KP_PLUS", 157}, {"KP_ENTER", 160}, {"KP_EQUALS", 161}, {"UP", 19}, {"DOWN", 20},
    {"RIGHT", 22}, {"LEFT", 21}, {"INSERT", 124}, {"HOME", 122}, {"END", 123}, {"PAGEUP", 92},
    {"PAGEDOWN", 93}, {"F1", 131}, {"F2", 132}, {"F3", 133}, {"F4", 134}, {"F5", 135}, {"F6", 136},
    {"F7", 137}, {"F8", 138}, {"F9", 139}, {"F10", 140}, {"F11", 141}, {"F12", 142}, {"NUMLOCK", 143},
    {"CAPSLOCK", 115}, {"SCROLLOCK", 116}, {"LSHIFT", 59}, {"RSHIFT", 60}, {"RCTRL", 114}, {"LCTRL", 113},
    {"RALT", 58}, {"LALT", 57},
});

// The rows older releases hold otherwise (README: "RetroArch's input"): before 1.22.0 (PR #18045)
// AKEYCODE_SHIFT_LEFT stood for RETROK_RSHIFT and AKEYCODE_SHIFT_RIGHT for RETROK_LSHIFT; before
// 1.19.0 (PR #16502) RETROK_DELETE stood on AKEYCODE_DEL, Backspace's code.
struct Release {
    int major = 0, minor = 0, patch = 0;
    auto operator<=>(const Release&) const = default;
};
constexpr Release shiftsFixed{1, 22, 0};
constexpr Release forwardDeleteRead{1, 19, 0};

Release releaseOf(const std::string& version) {
    Release release;
    std::sscanf(version.c_str(), "%d.%d.%d", &release.major, &release.minor, &release.patch);
    return release;
}

std::optional<std::int32_t> mappedKeycode(std::string_view retroKey, const Release& release) {
    if (release < shiftsFixed && retroKey == "RSHIFT") return 59;
    if (release < shiftsFixed && retroKey == "LSHIFT") return 60;
    if (release < forwardDeleteRead && retroKey == "DELETE") return 67;
    // input_keymaps_init_keyboard_lut: the last row of a key wins.
    std::optional<std::int32_t> found;
    for (const AndroidKey& android : androidKeys)
        if (android.retroKey == retroKey) found = android.keycode;
    return found;
}

// Player 1's joypad binds and their defaults (config.def.keybinds.h, retro_keybinds_1 outside QNX).
struct PlayerBind {
    std::string_view button;
    std::string_view defaultKey;
};
constexpr std::array<PlayerBind, 16> playerBinds{{
    {"b", "z"}, {"y", "a"}, {"select", "rshift"}, {"start", "enter"}, {"up", "up"}, {"down", "down"},
    {"left", "left"}, {"right", "right"}, {"a", "x"}, {"x", "s"}, {"l", "q"}, {"r", "w"}, {"l2", "nul"},
    {"r2", "nul"}, {"l3", "nul"}, {"r3", "nul"},
}};

constexpr std::int32_t keycodeBack = 4;
constexpr std::int32_t keycodeDpadCenter = 23;
constexpr std::int32_t keycodeEnter = 66;
constexpr std::int32_t keycodeX = 52;
constexpr std::int32_t lastKeycode = 219;  // AKEYCODE_ASSIST: the key state's rows end before it

// The Android key code whose bit a bind's key reads on the keyboard row in RetroArch `release`; none
// for a key the map lacks.
std::optional<std::int32_t> boundKeycode(const std::string& name, const Release& release) {
    if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0])))
        return 29 + (std::tolower(static_cast<unsigned char>(name[0])) - 'a');  // RETROK_a… ↔ AKEYCODE_A…
    std::string lower;
    for (const char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const KeyName& key : keyNames)
        if (key.name == lower) return key.retroKey.empty() ? std::nullopt : mappedKeycode(key.retroKey, release);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> retroArchSetting(const fs::path& file, const std::string& key, int depth) {
    if (depth > 8) return std::nullopt;  // RetroArch gives up on deeper includes too
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        std::string text = trim(line);
        if (startsWith(text, "#include")) {
            std::string named = trim(text.substr(8));
            if (named.size() >= 2 && named.front() == '"' && named.back() == '"') named = named.substr(1, named.size() - 2);
            if (named.empty()) continue;
            fs::path included(named);
            if (included.is_relative()) included = file.parent_path() / included;
            if (auto value = retroArchSetting(included, key, depth + 1)) return value;
            continue;
        }
        if (text.empty() || text.front() == '#') continue;
        const auto equals = text.find('=');
        if (equals == std::string::npos || trim(text.substr(0, equals)) != key) continue;
        std::string value = trim(text.substr(equals + 1));
        if (!value.empty() && value.front() == '"') {
            const auto close = value.find('"', 1);
            if (close == std::string::npos) continue;  // RetroArch skips an unterminated value
            return value.substr(1, close - 1);
        }
        if (const auto hash = value.find('#'); hash != std::string::npos) value = trim(value.substr(0, hash));
        return value;
    }
    return std::nullopt;
}

const Json* runningRetroArch(const Json& state) {
    const Json& retroarch = state["retroarch"];
    const std::string wanted = retroarch.is_object() ? retroarch.value("package", "") : "";
    const Json* running = nullptr;
    for (const auto& task : state["tasks"]) {
        std::string name = task.value("package", "");
        if (wanted.empty() ? name.find("retroarch") != std::string::npos : name == wanted) running = &task;
    }
    return running;
}

std::string retroArchConfigOf(const Json& task) {
    std::string config;
    if (task.contains("extras") && task["extras"].is_object()) config = task["extras"].value("CONFIGFILE", "");
    if (config.empty()) config = "/storage/emulated/0/Android/data/" + task.value("package", "") + "/files/retroarch.cfg";
    return config;
}

std::string retroArchVersion(const Json& state) {
    const Json& retroarch = state["retroarch"];
    if (retroarch.is_object() && retroarch.contains("version") && retroarch["version"].is_string())
        return retroarch["version"].get<std::string>();
    return "1.14.0";
}

std::vector<std::string> retroArchPlayerOneButtons(const std::string& config, std::int32_t keycode,
                                                   const std::string& version) {
    // android_input_poll_event_type_key: a key code at or past the rows' end is dropped; on the
    // keyboard row DPAD_CENTER is folded into ENTER, and BACK from a device that is no gamepad also
    // sets X.
    if (keycode <= 0 || keycode >= lastKeycode) return {};
    std::vector<std::int32_t> row{keycode == keycodeDpadCenter ? keycodeEnter : keycode};
    if (keycode == keycodeBack) row.push_back(keycodeX);
    std::vector<std::string> buttons;
    for (const PlayerBind& bind : playerBinds) {
        const std::string key =
            retroArchSetting(config, "input_player1_" + std::string(bind.button)).value_or(std::string(bind.defaultKey));
        const auto bound = boundKeycode(key, releaseOf(version));
        if (bound && std::find(row.begin(), row.end(), *bound) != row.end()) buttons.emplace_back(bind.button);
    }
    return buttons;
}

void retroArchTakeKey(const Device& device, std::int32_t keycode, bool down) {
    device.update([&](Json& state) {
        const Json* running = runningRetroArch(state);
        if (running == nullptr) return;
        // handle_hotplug: the virtual keyboard (device -1, named "Virtual", source keyboard) is
        // registered as a keyboard unless the handheld's model is one RetroArch groups such a device
        // into a pad for (SHIELD, GPD XD, Xperia Play); its keys then reach no keyboard bind.
        const std::string model = state.value("model", "");
        if (model.find("SHIELD") != std::string::npos || model.find("XD") != std::string::npos ||
            model.find("Play") != std::string::npos || startsWith(model, "R800") || model.find("SO-01D") != std::string::npos)
            return;
        const auto buttons = retroArchPlayerOneButtons(retroArchConfigOf(*running), keycode, retroArchVersion(state));
        if (buttons.empty()) return;
        Json& player = state["retroarch"]["player1"];
        if (!player.is_object()) player = Json::object();
        if (!player["held"].is_array()) player["held"] = Json::array();
        if (!player["presses"].is_object()) player["presses"] = Json::object();
        for (const std::string& button : buttons) {
            Json& held = player["held"];
            const auto at = std::find(held.begin(), held.end(), button);
            if (down && at == held.end()) {
                held.push_back(button);
                player["presses"][button] = player["presses"].value(button, 0) + 1;
            } else if (!down && at != held.end()) {
                held.erase(at);
            }
        }
    });
}

}  // namespace sim
