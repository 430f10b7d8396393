#pragma once

#include <SDL.h>

#include <string>
#include <vector>

#include "VantleSupport/OnDemandLibrary.hpp"

namespace vantle {

// The SDL functions the stream engine's sound and game controllers call.
#define VANTLE_SDL_FUNCTIONS(X)                                                                               \
    X(SDL_SetHint) X(SDL_GetError) X(SDL_InitSubSystem) X(SDL_QuitSubSystem) X(SDL_PumpEvents) X(SDL_PeepEvents) \
    X(SDL_IsGameController) X(SDL_GameControllerOpen) X(SDL_GameControllerClose) X(SDL_GameControllerGetAxis)  \
    X(SDL_GameControllerGetButton) X(SDL_GameControllerGetType) X(SDL_GameControllerHasButton)                \
    X(SDL_GameControllerName) X(SDL_JoystickOpen) X(SDL_JoystickClose) X(SDL_JoystickGetDeviceInstanceID)     \
    X(SDL_JoystickName) X(SDL_OpenAudioDevice) X(SDL_CloseAudioDevice) X(SDL_PauseAudioDevice)               \
    X(SDL_GetAudioDeviceStatus)

// SDL, opened on the first call (from any thread) and kept: the program does not load it, and the
// sound and display libraries it brings, until the game controllers or a stream's sound need it.
// When it cannot be opened, `loaded` is false, `error` says why, `missing` names it (a setup issue
// says so, see missingSoundLibraries()) and every function is null: the
// game controllers are then unavailable and the sound does not start, as when SDL itself refuses.
struct SDLFunctions {
    bool loaded = false;
    std::string error;
    std::vector<MissingLibrary> missing;
#define VANTLE_SDL_MEMBER(name) decltype(&::name) name = nullptr;
    VANTLE_SDL_FUNCTIONS(VANTLE_SDL_MEMBER)
#undef VANTLE_SDL_MEMBER
};

const SDLFunctions& sdl();

}  // namespace vantle
