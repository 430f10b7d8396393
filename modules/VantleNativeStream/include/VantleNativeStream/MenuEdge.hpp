#pragma once

namespace vantle {

// One step of menu navigation from a game controller, for the player's pause sheet: a d-pad
// direction newly pressed, A (confirm), B (cancel) or Start (menu) newly pressed.
enum class MenuEdge { up, down, left, right, confirm, cancel, menu };

}  // namespace vantle
