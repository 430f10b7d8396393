/*
 * Lists libraries that could not be opened; asking about sound opens SDL if needed.
 */
#include "VantleNativeStream/StreamLibraries.hpp"

#include "Libav.hpp"
#include "SDLFunctions.hpp"

namespace vantle {

std::vector<MissingLibrary> missingPictureLibraries() { return libav().missing; }

std::vector<MissingLibrary> missingSoundLibraries() { return sdl().missing; }

}  // namespace vantle
