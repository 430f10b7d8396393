#pragma once

#include <stop_token>
#include <string>

#include "VantleLaunch/RetroArchConfigurationSnapshot.hpp"
#include "VantleSupport/Error.hpp"

namespace vantle {

class ADBClientProtocol;

// Fetches RetroArch's configuration for one game from the handheld as RetroArch layers it: the base
// file with its includes, then the core, content-folder and game overrides that exist. At most 32
// files are fetched, one after another and none twice, each into a private temporary folder of
// the read (mkdtemp) that is removed when the read ends.
class RetroArchConfigurationReader {
public:
    static constexpr std::size_t maxFiles = 32;

    // A fetched file that is not UTF-8 text.
    class DecodingError : public Error {
    public:
        explicit DecodingError(const std::string& path)
            : Error("The emulator configuration " + path + " is not readable text.") {}
    };

    // A complete snapshot. Throws HandheldLaunchError when the picture can't be verified (an include
    // issue, too many files, a save folder or override folder in RetroArch's home folder), the
    // client's errors and DecodingError as they come, and CancellationError as soon as `stop` is
    // triggered (the pull or status request under way is ended).
    RetroArchConfigurationSnapshot read(const std::string& basePath, const std::string& coreFileName,
                                        const std::string& romPath, ADBClientProtocol& client,
                                        std::stop_token stop = {}) const;
};

}  // namespace vantle
