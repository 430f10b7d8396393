/*
 * Downloads one picture and puts it at its destination once it has proved to be a PNG or JPEG that
 * decodes. HTTP failures are translated into ArtworkError cases, while cancelling becomes a
 * CancellationError, so callers can tell the two apart. Nothing touches the destination before the
 * checks are passed, and the final rename replaces it in one step, so an earlier picture survives
 * a failed download.
 */
#include "VantleLibrary/RemoteArtworkFetcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <span>

#include "VantleLibrary/ArtworkError.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/HttpClient.hpp"
#include "VantleSupport/Image.hpp"

namespace vantle {

namespace fs = std::filesystem;

namespace {

bool hasImageSignature(const std::string& body) {
    static const std::string png("\x89PNG\r\n\x1a\n", 8);
    static const std::string jpeg("\xFF\xD8\xFF", 3);
    // A body shorter than a signature simply compares unequal, so an empty answer is rejected
    // without a length check.
    return body.compare(0, png.size(), png) == 0 || body.compare(0, jpeg.size(), jpeg) == 0;
}

// Writes `bytes` to a fresh temporary file beside `destination` and renames it into place.
void writeInPlace(const fs::path& destination, const std::string& bytes) {
    std::error_code ec;
    // The error is not looked at here: if the folder is still missing, mkstemp fails and that is
    // reported.
    fs::create_directories(destination.parent_path(), ec);
    std::string name(1, '.');
    name += destination.filename().string();
    name += ".part-XXXXXX";
    std::string pattern = (destination.parent_path() / name).string();
    // mkstemp replaces the X characters in the string itself, so from here on pattern holds the
    // real name that rename and unlink need.
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw ArtworkError(ArtworkError::Case::fileSystem, "Could not create a file beside " + destination.string());
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        // write may take fewer bytes than offered; of 100 bytes with 60 taken, the next round
        // offers the 40 from offset 60.
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file readable by its owner alone, so the mode is widened before the file
    // gets its final name.
    if (::fchmod(fd, 0644) != 0) ok = false;
    // Flushed before the rename, so that after a crash the final name does not point at contents
    // that never reached the disk.
    if (ok && ::fsync(fd) != 0) ok = false;
    // Runs even after a failed write, so the descriptor is not leaked; an error reported this late
    // also stops the rename.
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(pattern.c_str(), destination.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(pattern.c_str());
        throw ArtworkError(ArtworkError::Case::fileSystem, "Could not write " + destination.string());
    }
}

}  // namespace

RemoteArtworkFetcher::Downloaded RemoteArtworkFetcher::download(const std::string& url, const fs::path& destination,
                                                                std::chrono::milliseconds timeout, std::size_t maxBytes,
                                                                std::stop_token stop) const {
    HttpResponse response;
    try {
        response = http_.get(HttpRequest{.url = url, .headers = {{"User-Agent", "VantleArtwork/1.0"}}, .timeout = timeout,
                                         .maxBytes = maxBytes, .maxRedirects = 5},
                             stop);
    } catch (const HttpError& e) {
        if (e.kind() == HttpError::Case::cancelled) throw CancellationError();
        if (e.kind() == HttpError::Case::tooLarge) throw ArtworkError(ArtworkError::Case::tooLarge, e.what());
        throw ArtworkError(ArtworkError::Case::transport, e.what());
    }
    if (response.status == 403 || response.status == 429)
        throw ArtworkError(ArtworkError::Case::rateLimited, "The artwork server refused the request (" + std::to_string(response.status) + ")");
    if (response.status < 200 || response.status > 299)
        throw ArtworkError(ArtworkError::Case::badResponse, "The artwork server answered " + std::to_string(response.status));
    // A cheap look at the first bytes turns away error pages sent with a success status before the
    // decoder is run.
    if (!hasImageSignature(response.body)) throw ArtworkError(ArtworkError::Case::notAnImage, "The answer is not a PNG or JPEG picture");
    auto image = Image::decode(std::span(reinterpret_cast<const std::uint8_t*>(response.body.data()), response.body.size()));
    if (!image || image->isEmpty()) throw ArtworkError(ArtworkError::Case::notAnImage, "The picture does not decode");
    // The bytes are stored as received, not encoded again, so the size returned below is that of
    // the file.
    writeInPlace(destination, response.body);
    return Downloaded{image->width(), image->height(), response.body.size()};
}

}  // namespace vantle
