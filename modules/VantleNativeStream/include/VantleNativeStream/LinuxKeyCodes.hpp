#pragma once

#include <cstdint>
#include <optional>

// Turns the key a person presses on this PC into the Mac key code that key bindings hold (the key
// at the same place on a Mac keyboard), so bindings mean the same key on every keyboard layout.
namespace vantle::LinuxKeyCodes {

// By the X11 key code of the key (Qt's QKeyEvent::nativeScanCode(), the evdev code + 8) when it is
// not 0, else by the Qt key (a Qt::Key value), which platforms without key codes (offscreen,
// synthesized events) still give. None for a key without a Mac counterpart.
std::optional<std::uint16_t> macKeyCode(std::uint32_t x11KeyCode, int qtKey);

std::optional<std::uint16_t> macKeyCodeForX11(std::uint32_t x11KeyCode);
// Unshifted US keys only: the Qt key of a character depends on the layout and on Shift.
std::optional<std::uint16_t> macKeyCodeForQtKey(int qtKey);

}  // namespace vantle::LinuxKeyCodes
