/*
 * Decodes thumbnails on worker threads and keeps them in an LRU bounded by count and cost. A
 * request is answered from the LRU or joins a flight, the one pending decode for its key and file
 * version; a worker decodes, stores the picture and hands it to everyone waiting. mu_ guards the
 * queue, the flights and the stopping flag, and is held neither while decoding nor while callbacks
 * run.
 */
#include "VantleLibrary/ArtworkCache.hpp"

#include <atomic>
#include <cmath>
#include <future>

namespace vantle {
namespace {

constexpr double largestWidth = 4096;

// The default id belongs to no running thread, so decode refuses nobody until markUIThread has
// been called.
std::atomic<std::thread::id>& uiThread() {
    static std::atomic<std::thread::id> id{};
    return id;
}

std::atomic<long>& refusedOnUIThread() {
    static std::atomic<long> count{0};
    return count;
}

}  // namespace

ArtworkCache& ArtworkCache::shared() {
    // Never destroyed: views and workers may still reach it while the process exits.
    static ArtworkCache* cache = new ArtworkCache(Limits{});
    return *cache;
}

ArtworkCache::ArtworkCache(Limits limits) : limits_(limits), lru_(limits.countLimit, limits.costLimit) {
    // At least one worker, or queued requests would wait until the cache is destroyed.
    const int count = std::max(1, limits_.workers);
    workers_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    }
}

// The order matters: the flag makes later requests answer null themselves, the join lets a running
// decode finish its flight, and only then are the flights still waiting answered with null.
// Without that last step a caller in imageBlocking would never get its answer.
ArtworkCache::~ArtworkCache() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    for (auto& worker : workers_) worker.request_stop();
    wake_.notify_all();
    workers_.clear();  // joins
    std::map<FlightKey, std::vector<Completion>> abandoned;
    {
        std::lock_guard lk(mu_);
        abandoned.swap(inFlight_);
        queue_.clear();
    }
    for (auto& waiting : abandoned) {
        for (auto& done : waiting.second) done(nullptr);
    }
}

// Rounds up to a multiple of 64 so that nearby widths share one decode: 64 gives 64, 65 gives 128,
// 5000 gives 4096. Zero, negative and non-finite widths give 64.
int ArtworkCache::widthBucket(double width) {
    if (!std::isfinite(width) || width <= 0) return 64;
    const double clamped = std::min(width, largestWidth);
    const int bucket = static_cast<int>(std::ceil(clamped / 64.0)) * 64;
    return std::max(bucket, 64);
}

// Charged by bucket, not by the real picture: bucket 64 means a side of 128 and a cost of 4 * 128
// * 128 = 65536. The side has to match the 2 * bucket that work passes to decode.
long ArtworkCache::entryCost(int bucket) {
    const long side = 2L * bucket;
    return 4L * side * side;
}

ArtworkRecordKey ArtworkCache::key(const std::string& path, double width, const std::string& serial,
                                   const std::string& bootID) {
    return ArtworkRecordKey(path, widthBucket(width), serial, bootID);
}

ArtworkCache::Picture ArtworkCache::lookup(const std::string& path, double width, const std::string& serial,
                                           const std::string& bootID) {
    const auto stamp = FileStamp::of(path);
    if (!stamp) return nullptr;
    const auto entry = lru_.value(key(path, width, serial, bootID));
    // The LRU key holds no stamp, so a picture of an older file version is turned away here.
    if (!entry || entry->stamp != *stamp) return nullptr;
    return entry->image;
}

// done may run on the calling thread before this returns (no file, a hit, or a cache that is
// stopping) or later on a worker, so it must cope with both.
void ArtworkCache::request(const std::string& path, double width, const std::string& serial,
                           const std::string& bootID, Completion done) {
    const auto stamp = FileStamp::of(path);
    if (!stamp) {
        done(nullptr);
        return;
    }
    Job job;
    job.key = key(path, width, serial, bootID);
    if (const auto entry = lru_.value(job.key); entry && entry->stamp == *stamp) {
        done(entry->image);
        return;
    }
    job.path = path;
    job.bucket = job.key.width;
    job.stampSize = stamp->size;
    job.stampTime = stamp->modifiedNanoseconds;
    // The stamp is part of the flight, so a request made after the file changed does not join the
    // decode of the old version.
    const FlightKey flight{job.key.serial, job.key.bootID, job.key.path, job.key.width, job.stampSize, job.stampTime};
    {
        std::lock_guard lk(mu_);
        if (!stopping_) {
            // Only the first request of a flight queues a job. Widths 100 and 120 of one file both
            // fall into bucket 128 and share a decode.
            auto [it, fresh] = inFlight_.try_emplace(flight);
            it->second.push_back(std::move(done));
            if (fresh) queue_.push_back(std::move(job));
            wake_.notify_one();
            return;
        }
    }
    done(nullptr);
}

ArtworkCache::Picture ArtworkCache::imageBlocking(const std::string& path, double width, const std::string& serial,
                                                  const std::string& bootID) {
    // Shared with the callback, so the promise outlives set_value even when this function has
    // already returned. Calling this from a completion on a worker can block the very thread that
    // should answer.
    auto promise = std::make_shared<std::promise<Picture>>();
    auto answer = promise->get_future();
    request(path, width, serial, bootID, [promise](Picture picture) { promise->set_value(std::move(picture)); });
    return answer.get();
}

ImageFile::Result ArtworkCache::decode(const std::string& path, int maxPixels, std::int64_t pixelCap) {
    if (std::this_thread::get_id() == uiThread().load()) {
        refusedOnUIThread().fetch_add(1);
        return ImageFile::Result{std::nullopt, ImageFile::Failure::decodeFailed};
    }
    return ImageFile::decodeThumbnail(path, maxPixels, pixelCap);
}

void ArtworkCache::markUIThread(std::thread::id id) { uiThread().store(id); }

long ArtworkCache::decodesRefusedOnUIThread() { return refusedOnUIThread().load(); }

void ArtworkCache::work(std::stop_token stop) {
    while (true) {
        Job job;
        {
            std::unique_lock lk(mu_);
            wake_.wait(lk, stop, [this] { return !queue_.empty(); });
            // The wait also ends on a stop request, perhaps with an empty queue; jobs still queued
            // are left to the destructor.
            if (stop.stop_requested() || stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        auto result = decode(job.path, 2 * job.bucket, limits_.pixelCap);
        Picture picture;
        if (result.thumbnail) {
            picture = std::make_shared<const Image>(std::move(result.thumbnail->image));
            // Stored before finish ends the flight, so that a request arriving afterwards can find
            // the picture. Failures are not stored: the next request decodes again.
            lru_.insert(Entry{picture, result.thumbnail->stamp}, job.key, entryCost(job.bucket));
        }
        finish(job, std::move(picture));
    }
}

void ArtworkCache::finish(const Job& job, Picture picture) {
    std::vector<Completion> waiting;
    {
        std::lock_guard lk(mu_);
        auto it = inFlight_.find(
            FlightKey{job.key.serial, job.key.bootID, job.key.path, job.key.width, job.stampSize, job.stampTime});
        if (it == inFlight_.end()) return;
        waiting = std::move(it->second);
        // Removed under the lock but answered after it, so a callback may call request again
        // without a deadlock.
        inFlight_.erase(it);
    }
    for (auto& done : waiting) done(picture);
}

}  // namespace vantle
