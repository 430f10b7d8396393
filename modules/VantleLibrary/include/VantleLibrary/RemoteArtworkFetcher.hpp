#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>

namespace vantle {

class HttpClient;

// Downloads one image into a file the caller names; nothing from the network chooses where a file
// is written. The body must be a PNG or JPEG (by signature) that decodes fully, within the size
// limit; only then is it written to a temporary file in the destination's folder and renamed over
// the destination, so a failure of any kind leaves the earlier file untouched and no partial or
// non-image file behind. Blocks the calling thread; any thread.
class RemoteArtworkFetcher {
public:
    static constexpr std::size_t defaultMaxBytes = 10 * 1024 * 1024;

    struct Downloaded {
        int width = 0;
        int height = 0;
        std::size_t bytes = 0;
    };

    explicit RemoteArtworkFetcher(const HttpClient& http) : http_(http) {}

    // Throws ArtworkError: badResponse (status outside 200-299), rateLimited (403, 429),
    // notAnImage, tooLarge, transport (no answer, time limit, refused address or redirect),
    // fileSystem (the destination could not be written); CancellationError when `stop` fires.
    Downloaded download(const std::string& url, const std::filesystem::path& destination,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20),
                        std::size_t maxBytes = defaultMaxBytes, std::stop_token stop = {}) const;

private:
    const HttpClient& http_;
};

}  // namespace vantle
