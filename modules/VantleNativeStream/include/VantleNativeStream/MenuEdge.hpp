#pragma once

#include <string_view>

namespace vantle {

// One step of menu navigation from a game controller, for the player's pause sheet: a d-pad
// direction newly pressed, A (confirm), B (cancel) or Start (menu) newly pressed.
enum class MenuEdge { up, down, left, right, confirm, cancel, menu };

constexpr std::string_view toString(MenuEdge edge) {
    switch (edge) {
        case MenuEdge::up: return "up";
        case MenuEdge::down: return "down";
        case MenuEdge::left: return "left";
        case MenuEdge::right: return "right";
        case MenuEdge::confirm: return "confirm";
        case MenuEdge::cancel: return "cancel";
        case MenuEdge::menu: return "menu";
    }
    return "";
}

}  // namespace vantle
