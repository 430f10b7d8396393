// The last frame kept for the library, and the test that throws black frames away.

#include <gtest/gtest.h>

#include "SessionTestSupport.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleSupport/Image.hpp"

using namespace vantle;
using namespace vantle::sessiontest;
namespace fs = std::filesystem;

namespace {

// Equal red, green and blue make the luminance of an opaque picture exactly value/255, which lets
// the tests aim at the black limit.
std::vector<std::uint8_t> grey(int value, int alpha = 255, int width = 64, int height = 48) {
    const auto v = static_cast<std::uint8_t>(value);
    return *Image::filled(width, height, {v, v, v, static_cast<std::uint8_t>(alpha)}).encodedPNG();
}

// No device is needed here: the frame comes from the scripted stream, and the adb path points
// nowhere. The manager is declared last because its initializer uses the clock, the folder and the
// stream, and so it is also destroyed before them.
class LastFrame : public ::testing::Test {
protected:
    ManualClock clock_;
    TempDir data_;
    std::shared_ptr<ScriptedStream> stream_ = std::make_shared<ScriptedStream>();
    std::unique_ptr<SessionManager> manager_ =
        makeManager(std::make_shared<ADB>(std::optional<std::string>("/nonexistent/adb"),
                                          std::make_shared<ProcessRunner>()),
                    stream_, memoryStore(clock_), std::make_shared<RetroArchAdapter>(), data_ / "Backups", clock_);
    // The manager is given only data_/Backups, so the frames are expected in a sibling of that
    // folder, one file per id.
    fs::path file(int64_t id) { return data_ / "LastFrames" / (std::to_string(id) + ".png"); }
};

}  // namespace

// The limit itself is kept: a mean of 3/255 is dropped, 4/255 stays. Opaque white would pass
// easily, but with alpha 0 it counts as 0 and is dropped.
TEST_F(LastFrame, BlackFramesAreDroppedAtTheEdgeOfFourIn255) {
    const struct {
        std::vector<std::uint8_t> png;
        bool kept;
    } table[] = {{grey(0), false}, {grey(3), false}, {grey(4), true}, {grey(200), true},
                 {grey(255, 0), false} /* transparent: drawn over black */};
    int64_t id = 1;
    for (const auto& row : table) {
        stream_->lastFrame = row.png;
        const auto kept = manager_->captureLastFrame(id);
        EXPECT_EQ(kept.has_value(), row.kept) << id;
        EXPECT_EQ(fs::exists(file(id)), row.kept) << id;
        if (kept) {
            EXPECT_EQ(*kept, file(id));
        }
        ++id;
    }
    const auto four = grey(4);
    writeFile(data_ / "four.png", std::string(four.begin(), four.end()));
    // An exact comparison: averaging equal cells must not drift, or a frame right at the limit
    // could fall on the wrong side.
    EXPECT_EQ(SessionManager::meanLuminance(data_ / "four.png"), 4.0 / 255.0);
    writeFile(data_ / "broken.png", "not a picture");
    EXPECT_FALSE(SessionManager::meanLuminance(data_ / "broken.png"));
    // Rows 3 and 4 of the table were kept, so exactly 3.png and 4.png may be there.
    EXPECT_EQ(std::distance(fs::directory_iterator(data_ / "LastFrames"), fs::directory_iterator()), 2)
        << "no staging file stays";
}

TEST_F(LastFrame, MixedPicturesAverageOverTheirCells) {
    // Left half white, right half black: half the cells are white.
    Image half(48, 48, std::vector<std::uint8_t>(48 * 48 * 4, 0));
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            auto* p = half.mutableRow(y) + x * 4;
            p[0] = p[1] = p[2] = x < 24 ? 255 : 0;
            // The buffer starts with alpha 0, and transparent pixels count as black, so without
            // this the white half would add nothing. With it, 24 of 48 columns are white, which
            // gives 0.5.
            p[3] = 255;
        }
    }
    ASSERT_TRUE(half.writePNG(data_ / "half.png"));
    EXPECT_DOUBLE_EQ(*SessionManager::meanLuminance(data_ / "half.png"), 0.5);
}

TEST_F(LastFrame, NothingWhilePausedOrWithoutAFrameAndANewCaptureReplacesTheOld) {
    stream_->lastFrame = grey(120);
    // The frame is bright enough to be kept, so only the pause can cause the refusal. It must come
    // before the folder is created.
    stream_->paused = true;
    EXPECT_FALSE(manager_->captureLastFrame(9));
    EXPECT_FALSE(fs::exists(data_ / "LastFrames"));
    stream_->paused = false;
    stream_->lastFrame.reset();
    EXPECT_FALSE(manager_->captureLastFrame(9));

    stream_->lastFrame = grey(120);
    ASSERT_TRUE(manager_->captureLastFrame(9));
    // Another shade and another size, so the bytes read back can only match if the second capture
    // replaced the first.
    stream_->lastFrame = grey(60, 255, 32, 32);
    ASSERT_TRUE(manager_->captureLastFrame(9));
    const auto stored = readFile(file(9));
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.end()), grey(60, 255, 32, 32));

    // An unreadable frame is not black; a test given by the caller decides instead of the default.
    stream_->lastFrame = std::vector<std::uint8_t>{'x', 'y'};
    EXPECT_TRUE(manager_->captureLastFrame(10));
    // Grey 200 passes the default limit, as the table above shows, so the refusal of id 11 comes
    // from this test alone.
    manager_->setBlackFrameTest([](const fs::path&) { return true; });
    stream_->lastFrame = grey(200);
    EXPECT_FALSE(manager_->captureLastFrame(11));
    EXPECT_FALSE(fs::exists(file(11)));
}

TEST_F(LastFrame, ABlackCaptureKeepsTheEarlierFrameInPlace) {
    stream_->lastFrame = grey(120);
    const auto first = manager_->captureLastFrame(12);
    ASSERT_TRUE(first);
    // Same id as the good frame: the new picture has to be judged before it takes the place of
    // 12.png, otherwise the rejection would cost the earlier frame.
    stream_->lastFrame = grey(0);
    EXPECT_FALSE(manager_->captureLastFrame(12));
    ASSERT_TRUE(fs::exists(*first)) << "the path recorded for the earlier frame stays valid";
    const auto kept = readFile(*first);
    EXPECT_EQ(std::vector<std::uint8_t>(kept.begin(), kept.end()), grey(120));
    for (const auto& entry : fs::directory_iterator(data_ / "LastFrames")) {
        EXPECT_EQ(entry.path().filename(), "12.png") << "no staged picture stays";
    }
}
