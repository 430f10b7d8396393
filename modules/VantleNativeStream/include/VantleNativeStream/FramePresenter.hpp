#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "VantleNativeStream/FrameMailbox.hpp"
#include "VantleNativeStream/FrameScaler.hpp"
#include "VantleNativeStream/VideoFrame.hpp"

namespace vantle {

// The video path from the decoder to the game window's paint. The decoder's thread hands in every
// frame (enqueue, which never blocks on conversion); the newest one waits in a FrameMailbox; the
// presenter's own thread converts it, once, to a picture of the size the window shows it at, and
// puts it in a one-picture slot; the window's paint takes it. A slower stage sees fewer frames,
// never older ones: nothing queues anywhere.
//
// Threads: enqueue() and every setter from any thread; takePicture() from the painting thread;
// `onPictureReady` runs on the presenter's thread, only when the picture slot was empty (the window
// needs one nudge to come and paint), and must return at once.
class FramePresenter {
public:
    using ReadyCallback = std::function<void()>;

    explicit FramePresenter(ReadyCallback onPictureReady);
    ~FramePresenter();  // stops the conversion thread; a frame being converted is dropped
    // Stops the conversion thread as the end does, and waits for it: nothing is converted or
    // announced afterwards. Any thread but the presenter's own.
    void stop();
    FramePresenter(const FramePresenter&) = delete;
    FramePresenter& operator=(const FramePresenter&) = delete;

    // Any thread, typically the decoder's frame callback. Ignored while frozen.
    void enqueue(VideoFrame frame);

    // The size and cut the window paints at; the next conversion uses it.
    void setTarget(FrameScaler::Target target);
    FrameScaler::Target target() const;

    // While frozen, frames are ignored (the window shows a still); freezing also empties both slots.
    void setFrozen(bool frozen);
    bool frozen() const { return frozen_.load(); }
    // Drops the frame waiting for conversion and the picture waiting for paint.
    void flush();

    // The newest converted picture not yet taken; none when nothing new arrived.
    std::optional<DisplayPicture> takePicture();

    // Frames that became a picture ready to paint (the stall watchdog watches this grow).
    std::int64_t framesAccepted() const { return accepted_.load(); }
    // True when every frame handed in so far became a picture or was dropped. Meaningful once frames
    // stop arriving (a stalled stream): nothing is then on its way to the window.
    bool idle() const;
    // The last frame that became a picture: kept for a still when the game pauses.
    std::optional<VideoFrame> lastFrame() const;

private:
    void run(std::stop_token stop);

    ReadyCallback onPictureReady_;
    FrameMailbox mailbox_;
    std::atomic<bool> frozen_{false};
    std::atomic<std::int64_t> accepted_{0};
    std::atomic<std::uint64_t> convertedDropped_{0};
    std::atomic<std::uint64_t> finished_{0};  // frames taken from the mailbox and done with

    mutable std::mutex mutex_;  // guards the fields below; never held while converting or calling out
    std::condition_variable_any wake_;
    bool pending_ = false;
    std::uint64_t flushGeneration_ = 0;
    FrameScaler::Target target_;
    std::optional<DisplayPicture> picture_;
    std::optional<VideoFrame> lastFrame_;

    std::jthread thread_;  // last: starts after every field above exists
};

}  // namespace vantle
