/*
 * Hands frames from one thread to another through a single slot, where a new frame replaces one
 * not yet taken.
 */
#include "VantleNativeStream/FrameMailbox.hpp"

namespace vantle {

// Returns true only when the slot was empty; a replacement returns false and counts as dropped.
bool FrameMailbox::post(VideoFrame frame) {
    std::optional<VideoFrame> replaced;
    bool wasEmpty;
    {
        std::lock_guard lock(mutex_);
        wasEmpty = !slot_.has_value();
        if (!wasEmpty) ++dropped_;
        ++posted_;
        replaced.swap(slot_);
        slot_.emplace(std::move(frame));
    }
    // A replaced frame is released here, outside the lock.
    return wasEmpty;
}

// Empties the slot, so the next post() returns true; none when nothing waits.
std::optional<VideoFrame> FrameMailbox::take() {
    std::lock_guard lock(mutex_);
    std::optional<VideoFrame> frame;
    frame.swap(slot_);
    return frame;
}

std::uint64_t FrameMailbox::postedCount() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

std::uint64_t FrameMailbox::droppedCount() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace vantle
