#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "VantleLibrary/LibretroThumbnails.hpp"
#include "VantleLibrary/StemCatalog.hpp"
#include "VantleModels/GameSystem.hpp"

namespace vantle {

class HttpClient;

// All box-art names the libretro thumbnail server has for a system, from memory, then from the
// disk cache ("<system>.txt" in the cache folder, one name a line), then from the repository-tree
// endpoint. A disk list is used while it is younger than `maxAge`; an older one is asked for
// again and still used when the network gives nothing. A listing the server marks truncated is
// used for this run but never written to disk, so the next run asks again; a 403/429 is reported
// as rate limiting, never as "no names". Calls from several threads are safe; the lock is never
// held across a request (two calls for one system may both ask the server; the later list wins).
class LibretroBoxartCatalog {
public:
    enum class Status { ok, unavailable, rateLimited, truncated };

    struct Answer {
        Status status = Status::unavailable;
        std::shared_ptr<const StemCatalog> catalog;  // never null; empty when there are no names
    };

    struct Options {
        std::chrono::hours maxAge{24 * 7};
        std::size_t maxListingBytes = 8 * 1024 * 1024;
        std::chrono::milliseconds timeout{30000};
        std::function<std::filesystem::file_time_type()> now = [] { return std::filesystem::file_time_type::clock::now(); };
    };

    LibretroBoxartCatalog(std::filesystem::path cacheDir, LibretroEndpoints endpoints, const HttpClient& http);
    LibretroBoxartCatalog(std::filesystem::path cacheDir, LibretroEndpoints endpoints, const HttpClient& http, Options options);

    // The system's names, folded once into a catalogue shared by every later call of this
    // instance. `refresh` skips the disk list (Sync Now).
    Answer stems(GameSystem system, std::stop_token stop = {}, bool refresh = false);

    std::filesystem::path cacheFile(GameSystem system) const;

private:
    struct Held {
        Status status;
        std::shared_ptr<const StemCatalog> catalog;
    };

    std::filesystem::path cacheDir_;
    LibretroEndpoints endpoints_;
    const HttpClient& http_;
    Options options_;
    std::mutex mu_;
    std::map<GameSystem, Held> memory_;
};

}  // namespace vantle
