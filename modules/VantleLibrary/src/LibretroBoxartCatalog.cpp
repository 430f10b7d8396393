/*
 * Answers which box art names exist for a system, asking memory first, then one text file per
 * system on disk, then the GitHub listing over HTTP. A disk list younger than the allowed age
 * saves the request, and an older one is the fallback when the request brings no names. The mutex
 * guards just the memory map, so file and network work run without it and two callers may fetch
 * the same system at once. Answers share constant catalogs by pointer, so a later refresh does not
 * change one already handed out.
 */
#include "VantleLibrary/LibretroBoxartCatalog.hpp"

#include "ReplaceFile.hpp"

#include <fstream>
#include <sstream>

#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/HttpClient.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty list, which stems() treats the same as having no
// cache.
std::vector<std::string> readLines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> names;
    if (!in) return names;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.push_back(line);
    }
    return names;
}

void writeAtomically(const fs::path& file, const std::vector<std::string>& names) {
    std::string bytes;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) bytes += '\n';
        bytes += names[i];
    }
    // A temporary file of its own: two handhelds' runs listing one system at once each publish
    // a whole listing.
    replaceFile(file, bytes);
}

}  // namespace

LibretroBoxartCatalog::LibretroBoxartCatalog(fs::path cacheDir, LibretroEndpoints endpoints, const HttpClient& http)
    : LibretroBoxartCatalog(std::move(cacheDir), std::move(endpoints), http, Options{}) {}

LibretroBoxartCatalog::LibretroBoxartCatalog(fs::path cacheDir, LibretroEndpoints endpoints, const HttpClient& http, Options options)
    : cacheDir_(std::move(cacheDir)), endpoints_(std::move(endpoints)), http_(http), options_(std::move(options)) {}

fs::path LibretroBoxartCatalog::cacheFile(GameSystem system) const {
    return cacheDir_ / (std::string(toStoredText(system)) + ".txt");
}

LibretroBoxartCatalog::Answer LibretroBoxartCatalog::stems(GameSystem system, std::stop_token stop, bool refresh) {
    {
        std::lock_guard lk(mu_);
        // A remembered answer is returned whatever its age, since maxAge is checked against the
        // disk file alone; refresh is the way past it.
        if (auto it = memory_.find(system); it != memory_.end() && !refresh) return {it->second.status, it->second.catalog};
    }
    const auto file = cacheFile(system);
    std::vector<std::string> cached = readLines(file);
    bool fresh = false;
    if (!cached.empty()) {
        std::error_code ec;
        auto modified = fs::last_write_time(file, ec);
        // A file whose time cannot be read counts as stale, so the error leads to a new request.
        fresh = !ec && options_.now() - modified < options_.maxAge;
    }
    auto keep = [&](Status status, const std::vector<std::string>& names) {
        // Built before the lock is taken, so indexing a long list does not hold up other callers.
        Held held{status, std::make_shared<const StemCatalog>(names)};
        std::lock_guard lk(mu_);
        memory_[system] = held;
        return Answer{held.status, held.catalog};
    };
    if (fresh && !refresh) return keep(Status::ok, cached);

    auto path = LibretroThumbnails::treePath(system);
    if (!path) return Answer{Status::unavailable, std::make_shared<const StemCatalog>()};
    Status failure = Status::unavailable;
    try {
        auto response = http_.get(HttpRequest{.url = endpoints_.treeBaseURL + *path,
                                              .headers = {{"User-Agent", "VantleArtwork/1.0"},
                                                          {"Accept", "application/vnd.github+json"}},
                                              .timeout = options_.timeout,
                                              .maxBytes = options_.maxListingBytes,
                                              .maxRedirects = 5},
                                  stop);
        if (response.status == 403 || response.status == 429) {
            failure = Status::rateLimited;
            logLine("[artwork] ", "the thumbnail listing is rate limited (" + std::to_string(response.status) + ")");
        } else if (response.status >= 200 && response.status <= 299) {
            auto listing = LibretroThumbnails::parseGitHubTree(response.body);
            if (listing.truncated) {
                logLine("[artwork] ", "the thumbnail listing of " + std::string(toStoredText(system)) + " is truncated");
                // Partial names still help this run; the disk keeps the older, complete list.
                auto names = listing.names;
                // New names go first because StemCatalog keeps the first of several stems that
                // differ just in case.
                for (const auto& name : cached) names.push_back(name);
                return keep(Status::truncated, names);
            }
            // A body that does not parse also arrives here with no names; it must not replace the
            // disk list, so control falls through to the older one.
            if (!listing.names.empty()) {
                writeAtomically(file, listing.names);
                return keep(Status::ok, listing.names);
            }
        }
    } catch (const HttpError& e) {
        // Cancelling leaves as an exception, so it is neither remembered nor taken for a server
        // failure.
        if (e.kind() == HttpError::Case::cancelled) throw CancellationError();
        logLine("[artwork] ", std::string("the thumbnail listing failed: ") + e.what());
    }
    // Nothing new: an older disk list is still better than none, and is not stored as fresh.
    if (!cached.empty()) return keep(Status::ok, cached);
    // This answer is not put in memory, so the next call for the system tries the network again.
    return Answer{failure, std::make_shared<const StemCatalog>()};
}

}  // namespace vantle
