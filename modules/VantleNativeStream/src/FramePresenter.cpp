/*
 * Converts posted video frames to display pictures on one background thread and keeps at most one
 * finished picture for the painter. A frame goes from enqueue() through the mailbox to run(),
 * which scales it to the current target and stores it for takePicture(). The mutex guards the
 * target, the waiting picture and the flush generation; the callback runs without it.
 */
#include "VantleNativeStream/FramePresenter.hpp"

namespace vantle {

FramePresenter::FramePresenter(ReadyCallback onPictureReady)
    : onPictureReady_(std::move(onPictureReady)), thread_([this](std::stop_token stop) { run(stop); }) {}

FramePresenter::~FramePresenter() { stop(); }

void FramePresenter::stop() {
    thread_.request_stop();
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void FramePresenter::enqueue(VideoFrame frame) {
    if (frozen_.load()) return;
    if (!mailbox_.post(std::move(frame))) return;  // the converter has not taken the previous one yet
    {
        // Set under the lock so the converter cannot miss it between testing pending_ and going to
        // sleep.
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    wake_.notify_one();
}

void FramePresenter::setTarget(FrameScaler::Target target) {
    std::lock_guard lock(mutex_);
    target_ = target;
}

FrameScaler::Target FramePresenter::target() const {
    std::lock_guard lock(mutex_);
    return target_;
}

void FramePresenter::setFrozen(bool frozen) {
    frozen_.store(frozen);
    if (frozen) flush();
}

void FramePresenter::flush() {
    std::optional<VideoFrame> waiting = mailbox_.take();
    // A frame removed here never reaches run(), so it is counted as finished or idle() would stay
    // false.
    if (waiting) finished_.fetch_add(1);
    std::optional<DisplayPicture> unpainted;
    {
        std::lock_guard lock(mutex_);
        ++flushGeneration_;
        unpainted.swap(picture_);
    }
    // Released here, outside the lock.
}

std::optional<DisplayPicture> FramePresenter::takePicture() {
    std::lock_guard lock(mutex_);
    std::optional<DisplayPicture> picture;
    picture.swap(picture_);
    return picture;
}

bool FramePresenter::idle() const {
    // With 10 frames posted, 3 dropped and 7 finished, the presenter is idle.
    const std::uint64_t posted = mailbox_.postedCount();
    return mailbox_.droppedCount() + finished_.load() >= posted;
}

std::optional<VideoFrame> FramePresenter::lastFrame() const {
    std::lock_guard lock(mutex_);
    return lastFrame_;
}

void FramePresenter::run(std::stop_token stop) {
    FrameScaler scaler;
    for (;;) {
        FrameScaler::Target target;
        std::uint64_t generation;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [this] { return pending_; });
            if (stop.stop_requested()) return;
            pending_ = false;
            target = target_;
            // Read before the frame is taken, so a flush during conversion changes the number and
            // the result is discarded.
            generation = flushGeneration_;
        }
        std::optional<VideoFrame> frame = mailbox_.take();
        if (!frame) continue;  // flushed before it was converted
        // Counts the frame on every way out of this iteration, after the ready callback has
        // returned.
        struct Finished {
            std::atomic<std::uint64_t>& count;
            ~Finished() { count.fetch_add(1); }
        } finished{finished_};
        std::optional<DisplayPicture> picture = scaler.convert(*frame, target);
        if (!picture) continue;
        bool nudge = false;
        {
            std::lock_guard lock(mutex_);
            // A flush or a freeze while converting makes this picture stale.
            if (generation != flushGeneration_ || frozen_.load()) continue;
            if (picture_) convertedDropped_.fetch_add(1);
            // Only filling an empty slot calls back; a replaced picture was already announced.
            nudge = !picture_.has_value();
            picture_ = std::move(picture);
            lastFrame_ = std::move(frame);
            accepted_.fetch_add(1);
        }
        if (nudge && onPictureReady_) onPictureReady_();
    }
}

}  // namespace vantle
