#pragma once

#include "VantleLibrary/GenerationLRU.hpp"
#include "VantleSupport/Image.hpp"
#include "VantleSupport/ImageFile.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace vantle {

// The process-wide store of decoded cover images, downscaled to the size they are drawn at, so that
// redrawing or scrolling back to a cover never decodes its file again.
//
// An entry is keyed by {serial, boot id, artwork path, width bucket} (a new boot id or another
// handheld decodes anew) and remembers the version (size and modification time) of the file it was
// decoded from: a look-up serves it only while the file on disk is still that version, so artwork
// rewritten at the same path shows its new picture, and a half-written file's picture is never
// served once the file has changed.
//
// Threads: every member may be called from any thread. `lookup` never decodes (one stat and one
// short lock), so views call it on the UI thread for their first frame. `request` hands the decode
// to the cache's own small pool of worker threads, never to the caller; while a decode of a key
// (and file version) is in flight, further requests for it wait for that one decode instead of
// starting another. A failed decode stores nothing, so the next request tries the file again.
// Callbacks run on a worker thread (or, on a hit, on the caller's thread before `request`
// returns); a UI hands the result to its own thread with a queued call.
class ArtworkCache {
public:
    using Picture = std::shared_ptr<const Image>;
    using Completion = std::function<void(Picture)>;  // null Picture: the file gave no image

    struct Entry {
        Picture image;
        FileStamp stamp;
    };

    struct Limits {
        long countLimit = 512;
        long costLimit = 64L * 1024 * 1024;
        int workers = 2;
        std::int64_t pixelCap = ImageFile::defaultPixelCap;
    };

    // The one cache of the application, created on first use and never destroyed.
    static ArtworkCache& shared();

    explicit ArtworkCache(Limits limits);
    ~ArtworkCache();  // stops the workers after the decodes under way; queued requests complete empty
    ArtworkCache(const ArtworkCache&) = delete;
    ArtworkCache& operator=(const ArtworkCache&) = delete;

    // max(ceil(width / 64) * 64, 64), with a width that is not a positive finite number giving 64 and
    // widths clamped to 4096 before any integer arithmetic.
    static int widthBucket(double width);
    // The estimated memory of an entry: a square four-byte-per-pixel bitmap of twice the bucket.
    static long entryCost(int bucket);
    static ArtworkRecordKey key(const std::string& path, double width, const std::string& serial,
                                const std::string& bootID);

    // The decoded picture already held for this key and the file's current version; none when the
    // file is missing, changed since the decode, or was never decoded at this bucket. Never decodes;
    // a hit counts as a use.
    Picture lookup(const std::string& path, double width, const std::string& serial, const std::string& bootID);

    // The picture for this key, decoded at twice the bucket on a worker when not held. `done` gets
    // the picture, or null when the file cannot be read as an image.
    void request(const std::string& path, double width, const std::string& serial, const std::string& bootID,
                 Completion done);

    // `request`, waited for. For workers and tests; never call it on a UI thread.
    Picture imageBlocking(const std::string& path, double width, const std::string& serial, const std::string& bootID);

    GenerationLRU<Entry>& lru() { return lru_; }

    // Decodes `path` at most `maxPixels` on its longer side through the image file reader. Refuses
    // (returns a failure, decodes nothing) on the thread marked as the UI thread.
    static ImageFile::Result decode(const std::string& path, int maxPixels, std::int64_t pixelCap);

    // The UI thread, on which no decode may ever run; the application marks its main thread and
    // tests mark theirs. `decodesRefusedOnUIThread` counts the decodes that were attempted there.
    static void markUIThread(std::thread::id id);
    static long decodesRefusedOnUIThread();

private:
    struct Job {
        ArtworkRecordKey key;
        std::uint64_t stampSize = 0;
        std::int64_t stampTime = 0;
        std::string path;
        int bucket = 64;
    };
    using FlightKey = std::tuple<std::string, std::string, std::string, int, std::uint64_t, std::int64_t>;

    void work(std::stop_token stop);
    void finish(const Job& job, Picture picture);

    const Limits limits_;
    GenerationLRU<Entry> lru_;

    std::mutex mu_;
    std::condition_variable_any wake_;
    std::deque<Job> queue_;
    std::map<FlightKey, std::vector<Completion>> inFlight_;
    bool stopping_ = false;
    std::vector<std::jthread> workers_;
};

}  // namespace vantle
