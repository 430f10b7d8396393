#pragma once

#include <vector>

#include "VantleSupport/OnDemandLibrary.hpp"

namespace vantle {

// The system libraries of a native stream that cannot be opened. Each group is opened the first
// time it is asked for (from any thread; it loads many more libraries, so not on the main thread)
// and then kept for the streams that use it; the answer stays the same for the life of the process.
//
// The picture: libavcodec, libavutil and libswscale decode and convert the game's picture; without
// them no game can be shown.
std::vector<MissingLibrary> missingPictureLibraries();
// SDL 2: without it games play without sound and this PC's game controllers are not used.
std::vector<MissingLibrary> missingSoundLibraries();

}  // namespace vantle
