#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "VantleNativeStream/VideoFrame.hpp"

namespace vantle {

// The hand-over from the decoder to the display: one slot holding the newest frame. A display
// that is slower than the stream sees fewer frames, never older ones, and nothing queues up.
class FrameMailbox {
public:
    // Puts `frame` in the slot, replacing (and counting as dropped) a frame not yet taken.
    // Answers true when the slot was empty, i.e. when the display needs a nudge to come and take it.
    bool post(VideoFrame frame);
    // Takes the newest frame out of the slot, or none when nothing new arrived.
    std::optional<VideoFrame> take();

    std::uint64_t postedCount() const;
    std::uint64_t droppedCount() const;

private:
    mutable std::mutex mutex_;
    std::optional<VideoFrame> slot_;
    std::uint64_t posted_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace vantle
