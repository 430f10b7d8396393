#include "SDLFunctions.hpp"

#include "VantleSupport/OnDemandLibrary.hpp"

namespace vantle {

const SDLFunctions& sdl() {
    static const SDLFunctions functions = [] {
        SDLFunctions made;
        OnDemandLibrary library(VANTLE_SDL2_SONAME);
        bool all = true;
#define VANTLE_SDL_BIND(name) all = library.bind(made.name, #name) && all;
        VANTLE_SDL_FUNCTIONS(VANTLE_SDL_BIND)
#undef VANTLE_SDL_BIND
        if (all) {
            made.loaded = true;
            return made;
        }
        SDLFunctions none;
        none.error = library.error();
        return none;
    }();
    return functions;
}

}  // namespace vantle
