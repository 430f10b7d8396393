#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "DecodedTestFrames.hpp"
#include "VantleNativeStream/FramePresenter.hpp"
#include "VantleNativeStream/H264Decoder.hpp"

using namespace vantle;

namespace {

// Real frames: the test pattern through libx264 and the decoder.
std::vector<VideoFrame> decodedFrames(int width, int height, int count) {
    return vantle::testing::decodedTestFrames(width, height, count, false, 2'000'000);
}

struct Pixel {
    int r, g, b;
};
Pixel at(const DisplayPicture& p, int x, int y) {
    const std::uint8_t* px = p.pixels.get() + static_cast<std::size_t>(y) * p.stride + x * 4;
    return {px[2], px[1], px[0]};
}

// Waits for the presenter's nudge (a generous time-out only fails a hung test).
struct ReadySignal {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    void fire() {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    int fired() {
        std::lock_guard lock(mutex);
        return count;
    }
    bool waitFor(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return count >= n; });
    }
};

}  // namespace

TEST(FrameScaler, ConvertsScalesAndCutsRealFrames) {
    const auto frames = decodedFrames(320, 240, 2);
    ASSERT_EQ(frames.size(), 2u);
    FrameScaler scaler;

    const auto whole = scaler.convert(frames[0], {});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, 320);
    EXPECT_EQ(whole->height, 240);
    EXPECT_GE(whole->stride, 320 * 4);
    const Pixel red = at(*whole, 10, 10), green = at(*whole, 310, 10), blue = at(*whole, 10, 230), white = at(*whole, 310, 230);
    EXPECT_GT(red.r, 200);
    EXPECT_LT(red.g, 60);
    EXPECT_GT(green.g, 200);
    EXPECT_LT(green.r, 60);
    EXPECT_GT(blue.b, 200);
    EXPECT_LT(blue.g, 60);
    EXPECT_GT(white.r + white.g + white.b, 700);

    const auto small = scaler.convert(frames[1], {160, 90, std::nullopt, false});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 160);
    EXPECT_EQ(small->height, 90);
    EXPECT_EQ(small->sourceWidth, 320);

    // A 1:1 game in the 4:3 stream: the middle 240 × 240, so the left edge is 40 pixels in (still red
    // above, blue below), and at 1:1 output size with crisp pixels.
    const auto square = scaler.convert(frames[1], {0, 0, 1.0, true});
    ASSERT_TRUE(square);
    EXPECT_EQ(square->width, 240);
    EXPECT_EQ(square->height, 240);
    EXPECT_GT(at(*square, 2, 10).r, 200);
    EXPECT_GT(at(*square, 2, 230).b, 200);
    EXPECT_GT(at(*square, 237, 10).g, 200);
}

TEST(FramePresenter, PaintsTheNewestFrameAndQueuesNothing) {
    const auto frames = decodedFrames(320, 240, 8);
    ASSERT_EQ(frames.size(), 8u);
    ReadySignal ready;
    FramePresenter presenter([&] { ready.fire(); });
    presenter.setTarget({200, 150, std::nullopt, false});

    presenter.enqueue(frames[0]);
    ASSERT_TRUE(ready.waitFor(1));
    auto first = presenter.takePicture();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 200);
    EXPECT_EQ(first->pts, frames[0].pts());
    EXPECT_FALSE(presenter.takePicture());  // taken once
    EXPECT_EQ(presenter.framesAccepted(), 1);

    // A paint that does not come for a while sees only the newest picture when it does.
    for (int i = 1; i < 8; ++i) presenter.enqueue(frames[i]);
    ASSERT_TRUE(ready.waitFor(2));
    std::optional<DisplayPicture> newest;
    for (;;) {
        const int seen = ready.fired();
        // The converter may still be on an older frame; wait until the last one has been turned
        // into a picture (it always is: the mailbox keeps the newest).
        if (auto p = presenter.takePicture()) newest = p;
        if (newest && newest->pts == frames[7].pts()) break;
        ASSERT_TRUE(ready.waitFor(seen + 1));
    }
    EXPECT_LE(presenter.framesAccepted(), 8);
    // Every frame handed in was either painted or dropped: nothing is left on its way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!presenter.idle() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(presenter.idle());
    ASSERT_TRUE(presenter.lastFrame());
    EXPECT_EQ(presenter.lastFrame()->pts(), frames[7].pts());
}

TEST(FramePresenter, FrozenIgnoresFramesAndFlushDropsWhatWaits) {
    const auto frames = decodedFrames(160, 120, 3);
    ReadySignal ready;
    FramePresenter presenter([&] { ready.fire(); });
    presenter.setFrozen(true);
    presenter.enqueue(frames[0]);
    presenter.setFrozen(false);
    presenter.enqueue(frames[1]);
    ASSERT_TRUE(ready.waitFor(1));
    EXPECT_EQ(presenter.framesAccepted(), 1);  // the frozen frame never counted
    auto picture = presenter.takePicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pts, frames[1].pts());
    EXPECT_EQ(picture->width, 160);  // no target: the frame's own size

    presenter.enqueue(frames[2]);
    ASSERT_TRUE(ready.waitFor(2));
    presenter.flush();
    EXPECT_FALSE(presenter.takePicture());
}
