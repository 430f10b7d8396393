#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vantle {

// How the running game reads the player's buttons when the handheld takes no virtual gamepad: for
// each button of the pad, the Android key code whose key event (from Android's virtual keyboard) the
// game takes as that button; none for a button it has no key for.
struct GameKeys {
    enum class Button { a, b, x, y, l1, r1, l2, r2, l3, r3, select, start, mode, up, down, left, right };
    static constexpr std::size_t buttonCount = 17;

    // The emulator that reads them, as the person knows it ("RetroArch").
    std::string emulatorName;
    std::array<std::optional<std::int32_t>, buttonCount> keycodes{};

    std::optional<std::int32_t> keycode(Button button) const { return keycodes[static_cast<std::size_t>(button)]; }
    void set(Button button, std::optional<std::int32_t> code) { keycodes[static_cast<std::size_t>(button)] = code; }
    // Whether any button reaches the game.
    bool readsAny() const {
        for (const auto& code : keycodes)
            if (code) return true;
        return false;
    }

    bool operator==(const GameKeys&) const = default;
};

}  // namespace vantle
