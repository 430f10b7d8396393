#pragma once

// A controller that SDL itself presents as attached (SDL's virtual joysticks), so the tests drive
// the real SDL event path: SDL's game-controller mapping, its axis scaling and its events.

#include <SDL2/SDL.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include "VantleNativeStream/SDLControllerHub.hpp"

namespace vantle::test {

class VirtualController {
public:
    enum class Kind {
        gamepad,                // a full gamepad with a Back (options) button
        gamepadWithoutOptions,  // a full gamepad without one
        plainJoystick,          // a joystick SDL has no gamepad mapping for
    };

    explicit VirtualController(Kind kind = Kind::gamepad, const char* name = "Vantle test pad") {
        SDLControllerHub::shared();  // SDL's controller support is up before anything is attached
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.name = name;
        if (kind == Kind::plainJoystick) {
            desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
            desc.naxes = 2;
            desc.nbuttons = 4;
            desc.nhats = 1;
        } else {
            desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
            desc.naxes = SDL_CONTROLLER_AXIS_MAX;
            buttonMask_ = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
            if (kind == Kind::gamepadWithoutOptions) buttonMask_ &= ~(1u << SDL_CONTROLLER_BUTTON_BACK);
            // One joystick button per mapped button: SDL maps them in order of the mask's bits.
            desc.nbuttons = static_cast<Uint16>(std::popcount(buttonMask_));
            desc.button_mask = buttonMask_;
            desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        }
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0) throw std::runtime_error(std::string("cannot attach a virtual controller: ") + SDL_GetError());
        joystick_ = SDL_JoystickOpen(index);
        if (!joystick_) throw std::runtime_error(std::string("cannot open a virtual controller: ") + SDL_GetError());
        id_ = SDL_JoystickInstanceID(joystick_);
    }

    ~VirtualController() {
        SDL_JoystickClose(joystick_);
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id_) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
        SDLControllerHub::shared().pump();
    }

    VirtualController(const VirtualController&) = delete;
    VirtualController& operator=(const VirtualController&) = delete;

    ControllerID id() const { return id_; }

    // A button the pad does not have cannot be pressed.
    void button(SDL_GameControllerButton button, bool down) {
        if (!(buttonMask_ & (1u << button))) return;
        // The virtual device numbers only the buttons it has, in order.
        const unsigned below = buttonMask_ & ((1u << button) - 1);
        SDL_JoystickSetVirtualButton(joystick_, std::popcount(below), down ? 1 : 0);
    }

    // A stick axis in SDL's own terms: -1 left or up (-32768), 1 right or down (32767).
    void stick(SDL_GameControllerAxis axis, float value) {
        value = std::clamp(value, -1.0f, 1.0f);
        const float raw = value * (value < 0 ? 32768.0f : 32767.0f);
        SDL_JoystickSetVirtualAxis(joystick_, axis, static_cast<Sint16>(std::lround(raw)));
    }

    // A trigger from 0 (released) to 1: the virtual device spans its whole range for that.
    void trigger(SDL_GameControllerAxis axis, float value) {
        const float raw = -32768.0f + std::clamp(value, 0.0f, 1.0f) * 65535.0f;
        SDL_JoystickSetVirtualAxis(joystick_, axis, static_cast<Sint16>(std::lround(raw)));
    }

    // Plain joysticks only.
    void joystickButton(int index, bool down) { SDL_JoystickSetVirtualButton(joystick_, index, down ? 1 : 0); }

private:
    unsigned buttonMask_ = 0;
    SDL_Joystick* joystick_ = nullptr;
    ControllerID id_ = -1;
};

}  // namespace vantle::test
