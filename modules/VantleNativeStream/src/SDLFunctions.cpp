/*
 * Opens SDL on the first sdl() call and shares one function table afterwards.
 */
#include "SDLFunctions.hpp"

namespace vantle {

const SDLFunctions& sdl() {
    static const SDLFunctions functions = [] {
        OnDemandLibrary library(VANTLE_SDL2_SONAME);
        return OnDemandLibrary::table<SDLFunctions>({&library}, [&](SDLFunctions& made) {
            bool all = true;
// bind() comes before && so that one failure does not skip the later names.
#define VANTLE_SDL_BIND(name) all = library.bind(made.name, #name) && all;
            VANTLE_SDL_FUNCTIONS(VANTLE_SDL_BIND)
#undef VANTLE_SDL_BIND
            return all;
        });
    }();
    return functions;
}

}  // namespace vantle
