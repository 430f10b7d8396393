// The last frame a quit keeps, from real pictures: the simulator's stream server encodes the game's
// screen with libx264 and the native driver decodes it. A game that shows its picture leaves that
// frame with the library; a game that has gone black leaves the earlier frame, and its recorded
// path, as they were.

#include "PlayTestSupport.hpp"

#include "VantleSupport/Image.hpp"

using namespace vantle;
using namespace vantle::playtest;

namespace {

constexpr double blackEdge = 4.0 / 255.0;

class LastFrameCapture : public PlayRoad {
protected:
    // The mean luminance of the driver's newest decoded frame; none before the first one.
    std::optional<double> newestLuminance() {
        const auto png = native_->lastFramePNG();
        if (!png) return std::nullopt;
        const fs::path probe = data_.path() / "newest.png";
        writeFile(probe, std::string(png->begin(), png->end()));
        return SessionManager::meanLuminance(probe);
    }

    // The game's screen on the handheld goes black, or draws again.
    void showBlack(bool black) {
        const auto tasks = state("/tasks");
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            if (tasks[i].value("package", "") == retroArchPackage) {
                set("/tasks/" + std::to_string(i) + "/blackScreen", black ? "true" : "false");
                return;
            }
        }
        ADD_FAILURE() << "RetroArch has no task on the handheld";
    }

    std::optional<Session> session(std::optional<int64_t> id) {
        for (const auto& row : database_->sessions(game_.id)) {
            if (row.id == id) return row;
        }
        return std::nullopt;
    }
};

}  // namespace

TEST_F(LastFrameCapture, AQuitKeepsTheStreamedPictureAndABlackScreenNeverReplacesIt) {
    makeManager();

    // A first session: the game's picture streams, and the quit keeps it.
    ASSERT_EQ(playOutcome(), "");
    ASSERT_TRUE(eventually([&] {
        const auto luminance = newestLuminance();
        return luminance && *luminance >= blackEdge;
    }));
    const auto first = manager_->currentSessionID();
    manager_->requestQuit();
    ASSERT_EQ(manager_->state(), SessionState::idle());
    const auto stored = database_->game(*game_.id);
    ASSERT_TRUE(stored && stored->lastFramePath);
    const fs::path kept = *stored->lastFramePath;
    EXPECT_EQ(kept, backups_.parent_path() / "LastFrames" / (std::to_string(*game_.id) + ".png"));
    EXPECT_EQ(session(first)->lastFramePath, kept.string());
    const auto picture = Image::read(kept);
    ASSERT_TRUE(picture) << "the kept frame is a picture";
    EXPECT_GT(picture->width(), 0);
    const auto luminance = SessionManager::meanLuminance(kept);
    ASSERT_TRUE(luminance);
    EXPECT_GE(*luminance, blackEdge);
    const std::string keptBytes = readFile(kept);

    // A second session whose game has gone black when it is quit: the black frame is not kept.
    manager_->states().drain();
    ASSERT_EQ(playOutcome(), "");
    const auto second = manager_->currentSessionID();
    showBlack(true);
    ASSERT_TRUE(eventually([&] {
        const auto now = newestLuminance();
        return now && *now < blackEdge;
    })) << "the stream never showed the black screen";
    manager_->requestQuit();
    ASSERT_EQ(manager_->state(), SessionState::idle());
    ASSERT_NE(second, first);
    EXPECT_EQ(session(second)->exitKind, SessionExitKind::graceful);
    EXPECT_FALSE(session(second)->lastFramePath) << "no frame for the session that ended black";
    EXPECT_EQ(database_->game(*game_.id)->lastFramePath, kept.string()) << "the game keeps its earlier frame";
    ASSERT_TRUE(fs::exists(kept)) << "and the path recorded for it stays valid";
    EXPECT_EQ(readFile(kept), keptBytes);
    for (const auto& entry : fs::directory_iterator(kept.parent_path())) {
        EXPECT_EQ(entry.path(), kept) << "nothing staged stays beside it";
    }

    // The next start shows the kept frame as its first picture, read from that path.
    EXPECT_EQ(SessionManager::firstPaintPoster(database_->game(*game_.id)->lastFramePath, std::nullopt),
              std::vector<std::uint8_t>(keptBytes.begin(), keptBytes.end()));
}
