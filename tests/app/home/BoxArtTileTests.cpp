// The box-art tile's geometry and tint, and the tile widget reading real cover files through the
// shared artwork cache.
#include "HomeTestSupport.hpp"

#include "Library/ArtworkImages.hpp"
#include "Library/BoxArtTile.hpp"
#include "Library/BoxArtTileMetrics.hpp"
#include "Library/CoverBackdrops.hpp"
#include "Library/FittedCoverImage.hpp"
#include "Library/GameIcon.hpp"
#include "VantleLibrary/ArtworkCache.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QEnterEvent>
#include <QPainter>

#include <memory>
#include <thread>

using namespace vantle;
using namespace vantle::app;
using vantle::testing::TempFolder;
using vantle::testing::waitUntil;
using vantle::testing::writePNG;

namespace {

// Every decode of these tests must land on the cache's workers: the main thread is marked as the UI
// thread, where a decode is refused and counted.
class UIThreadDecodeGuard : public ::testing::Environment {
public:
    void SetUp() override {
        // Environments are set up on the thread that goes on to run the tests, so this marks the
        // right one.
        ArtworkCache::markUIThread(std::this_thread::get_id());
        // The counter belongs to the whole process, so the check at the end compares with this
        // starting value rather than with zero.
        before_ = ArtworkCache::decodesRefusedOnUIThread();
    }
    void TearDown() override {
        EXPECT_EQ(ArtworkCache::decodesRefusedOnUIThread(), before_) << "an artwork decode ran on the UI thread";
    }

private:
    long before_ = 0;
};
// Initialised before main, which registers the guard ahead of RUN_ALL_TESTS. GoogleTest takes
// ownership and deletes it, so nothing here may.
[[maybe_unused]] auto* const uiThreadGuard = ::testing::AddGlobalTestEnvironment(new UIThreadDecodeGuard);

Game gameNamed(const std::string& name, GameSystem system, std::optional<std::string> art = std::nullopt) {
    Game game;
    game.id = 1;
    game.displayName = name;
    game.system = system;
    game.artworkPath = std::move(art);
    return game;
}

}  // namespace

TEST(BoxArtTileMetrics, SizesCornersAndGlyphs) {
    using BoxArtTileMetrics::Size;
    struct Case {
        Size size;
        GameSystem system;
        std::optional<double> height, aspect;
        double width, expectHeight, radius, glyph;
    };
    // The three grid sizes are 3 wide to 4 high: 96 by 128, 150 by 200, 180 by 240. The hero keeps
    // a height of 240 and takes its width from the system, 264 / 240 = 1.1 for gba and 333.6 / 240
    // = 1.39 for snes. In the last row the given height and aspect replace both: 220 * 0.5 = 110.
    const Case cases[] = {
        {Size::s, GameSystem::gba, {}, {}, 96, 128, 8, 14},
        {Size::m, GameSystem::gba, {}, {}, 150, 200, 10, 18},
        {Size::l, GameSystem::gba, {}, {}, 180, 240, 10, 18},
        {Size::hero, GameSystem::gba, {}, {}, 264, 240, 10, 18},
        {Size::hero, GameSystem::snes, {}, {}, 333.6, 240, 10, 18},
        {Size::hero, GameSystem::snes, 220.0, 0.5, 110, 220, 10, 18},
    };
    for (const auto& c : cases) {
        const auto frame = BoxArtTileMetrics::frameSize(c.size, c.system, c.height, c.aspect);
        EXPECT_NEAR(frame.width, c.width, 1e-9);
        EXPECT_NEAR(frame.height, c.expectHeight, 1e-9);
        EXPECT_EQ(BoxArtTileMetrics::cornerRadius(c.size), c.radius);
        EXPECT_EQ(BoxArtTileMetrics::systemGlyphSize(c.size), c.glyph);
    }
}

TEST(BoxArtTileMetrics, HueIsTheAbsoluteRemainderOverThreeSixty) {
    // The remainder keeps the sign of its dividend, so -450 % 360 is -90; its absolute value over
    // 360 gives 0.25, the same as for 90.
    EXPECT_DOUBLE_EQ(BoxArtTileMetrics::placeholderHue(std::int64_t{-90}), 0.25);
    EXPECT_DOUBLE_EQ(BoxArtTileMetrics::placeholderHue(std::int64_t{90}), 0.25);
    EXPECT_DOUBLE_EQ(BoxArtTileMetrics::placeholderHue(std::int64_t{-450}), 0.25);
    EXPECT_DOUBLE_EQ(BoxArtTileMetrics::placeholderHue(std::int64_t{359}), 359.0 / 360.0);
    // The remainder has to be taken before the sign is dropped, because the negated minimum does
    // not fit in 64 bits. Here it is -8, which gives a hue of 8 / 360.
    EXPECT_DOUBLE_EQ(BoxArtTileMetrics::placeholderHue(std::numeric_limits<std::int64_t>::min()),
                     static_cast<double>(-(std::numeric_limits<std::int64_t>::min() % 360)) / 360.0);
    // For a name only repeatability within one run is checked; no particular hue is fixed.
    EXPECT_EQ(BoxArtTileMetrics::placeholderHue(std::string("Metroid")),
              BoxArtTileMetrics::placeholderHue(std::string("Metroid")));
    // Widths of 100 and 120 both go up to the 128 bucket, so near sizes share one key and one
    // decoded picture.
    EXPECT_EQ(BoxArtTileMetrics::artworkTaskKey("/a.png", 100, "S", "B"), "/a.png-128-S-B");
    EXPECT_EQ(BoxArtTileMetrics::artworkTaskKey("", 120, "S", "B"), "-128-S-B");
}

TEST(BoxArtTile, ShowsThePlaceholderForAMissingFileAndTheCoverForARealOne) {
    TempFolder dir;
    BoxArtTile tile;
    BoxArtTileInput input;
    input.game = gameNamed("Absent Art", GameSystem::nes, (dir / "none.png").string());
    input.size = BoxArtTileMetrics::Size::m;
    const auto entriesBefore = ArtworkCache::shared().lru().count();
    tile.setInput(input);
    // Gives an answer that was wrongly asked for the chance to arrive before the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(tile.cover().isNull());
    EXPECT_EQ(ArtworkCache::shared().lru().count(), entriesBefore) << "a missing file is never asked for";

    // The picture is 400 high and the tile 150 wide. That width falls in the 192 bucket, whose
    // limit is 2 * 192 = 384, so the decoded cover has to come out smaller than the file.
    input.game = gameNamed("Red Cover", GameSystem::nes, writePNG(dir / "red.png", 300, 400, {220, 0, 0, 255}));
    tile.setInput(input);
    ASSERT_TRUE(waitUntil([&] { return !tile.cover().isNull(); }));
    EXPECT_EQ(tile.cover().height(), 384) << "decoded at twice the 192 bucket at most";
    EXPECT_EQ(tile.cover().pixelColor(10, 10), QColor(220, 0, 0));

    // A second tile of the same key shows the cover in its first frame, before any load answers.
    BoxArtTile second;
    second.setInput(input);
    second.resize(second.sizeHint());
    QImage frame(second.size(), QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::white);
    // No events are processed between setInput and this render, so the red can only come from a
    // lookup in the cache made on the spot.
    second.render(&frame);
    const QPoint centre(second.width() / 2, second.height() / 2);
    EXPECT_GT(frame.pixelColor(centre).red(), 180);
    EXPECT_LT(frame.pixelColor(centre).green(), 40);
}

TEST(BoxArtTile, ALoadForAnEarlierKeyNeverReplacesTheNewerCover) {
    TempFolder dir;
    BoxArtTile tile;
    BoxArtTileInput input;
    input.size = BoxArtTileMetrics::Size::l;
    // At 900 by 900 this takes far longer to decode than the 50 by 50 picture that follows, which
    // makes a late answer for the old key likely.
    input.game = gameNamed("First", GameSystem::gba, writePNG(dir / "first.png", 900, 900, {0, 200, 0, 255}));
    tile.setInput(input);
    // Changed before the first answer is delivered (answers arrive through the event loop).
    input.game = gameNamed("Second", GameSystem::gba, writePNG(dir / "second.png", 50, 50, {0, 0, 200, 255}));
    tile.setInput(input);
    ASSERT_TRUE(waitUntil([&] { return !tile.cover().isNull(); }));
    // Let any answer for the first key arrive too.
    ArtworkCache::shared().imageBlocking((dir / "first.png").string(), 180, "", "");
    // Answers are queued for this thread, so the loop has to turn before a late one could do its
    // damage; blue afterwards means that it was ignored.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(tile.cover().pixelColor(5, 5), QColor(0, 0, 200));

    // A new boot id is a new key: the tile asks again and keeps showing the same file's picture.
    input.artBootID = "boot-2";
    tile.setInput(input);
    EXPECT_FALSE(tile.cover().isNull()) << "the earlier cover stays until the new answer";
    // Waits on the cache and not on the tile: the tile's cover was not null at any point, so it
    // could not tell when the new load ended.
    EXPECT_TRUE(waitUntil([&] {
        return ArtworkCache::shared().lookup((dir / "second.png").string(), 180, "", "boot-2") != nullptr;
    }));
}

TEST(BoxArtTile, PlayButtonOnlyWithAPlayActionAndTheOfflineBadge) {
    BoxArtTile tile;
    BoxArtTileInput input;
    input.game = gameNamed("Offline", GameSystem::snes);
    input.deviceOffline = true;
    tile.setInput(input);
    tile.resize(tile.sizeHint());
    // Without onPlay there is no button to place, whatever the device's state.
    EXPECT_TRUE(tile.playButtonRect().isEmpty());
    int played = 0;
    input.onPlay = [&] { ++played; };
    tile.setInput(input);
    // Hovering is brought about by a synthetic event, so the test does not depend on where the
    // real pointer is.
    QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
    QCoreApplication::sendEvent(&tile, &enter);
    ASSERT_TRUE(tile.hovering());
    EXPECT_FALSE(tile.playButtonRect().isEmpty()) << "offline still shows the host's play button";
}

TEST(FittedCoverImage, FitsTheWholeCoverAndFillsTheBandsWithItsBlurMadeOffThePaint) {
    // A cover white on its left half and yellow on its right, taller than the square it is drawn in.
    QImage cover(100, 200, QImage::Format_RGBA8888);
    cover.fill(QColor(250, 250, 0));
    // The temporary painter is destroyed at the end of the statement, which ends the painting
    // before the cover is read.
    QPainter(&cover).fillRect(0, 0, 50, 200, Qt::white);
    QWidget repainted;
    int updates = 0;
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            // A call to update() on a shown window reaches it as an UpdateRequest event. Returning
            // false lets the event go on to the widget, which is only watched.
            if (event->type() == QEvent::UpdateRequest) ++*count;
            return false;
        }
    } counter(&updates);
    repainted.installEventFilter(&counter);
    repainted.show();
    auto paint = [&] {
        QImage canvas(200, 200, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        // The three numbers have to equal those of `look` below, or the test would look up a
        // different backdrop from the one this paint asks for.
        FittedCoverImage(cover, 24, 1.2, -0.3).paint(painter, QRectF(0, 0, 200, 200), &repainted);
        return canvas;
    };
    const long madeOnMain = FittedCoverImage::backdropsMadeOnMainThread();
    const CoverBackdrops::Look look{24, 1.2, -0.3};
    // The cache is shared by the whole process. A backdrop already held for these pixels would be
    // drawn in the first paint, and the plain bands could not be seen.
    ASSERT_TRUE(CoverBackdrops::shared().cached(cover, look).isNull());

    // First paint: the backdrop is not made yet, so the bands show one plain colour taken from the
    // cover, and the blur is left to a worker.
    const QImage first = paint();
    // The cover is drawn 100 wide in the middle, from x = 50 to 150. So x = 120 is 70 into the
    // cover, on its yellow half, while x = 10 and x = 190 lie in the bands.
    EXPECT_EQ(first.pixelColor(120, 100), QColor(250, 250, 0)) << "the cover itself, centred";
    const QRgb plain = FittedCoverImage::plainBackdrop(cover, 1.2, -0.3).rgb();
    EXPECT_EQ(first.pixel(10, 100), plain);
    EXPECT_EQ(first.pixel(190, 100), plain) << "one flat colour while the blur is being made";
    EXPECT_LT(qRed(plain), 250) << "darkened as the blur will be";
    EXPECT_EQ(FittedCoverImage::backdropsMadeOnMainThread(), madeOnMain) << "nothing blurred during the paint";

    // The worker's backdrop is kept and the widget that painted asked to paint again.
    ASSERT_TRUE(waitUntil([&] { return !CoverBackdrops::shared().cached(cover, look).isNull() && updates > 0; }));
    const QImage second = paint();
    EXPECT_EQ(second.pixelColor(120, 100), QColor(250, 250, 0));
    const QColor left = second.pixelColor(10, 100), right = second.pixelColor(190, 100);
    EXPECT_LT(left.red(), 250) << "the band shows the darkened enlargement";
    EXPECT_GT(left.red(), 100);
    // Blue tells the halves apart: white has it and yellow does not. The flat colour of the first
    // paint would give both bands the same blue.
    EXPECT_GT(left.blue(), right.blue() + 40) << "the white half enlarged on the left, the yellow on the right";
    EXPECT_EQ(FittedCoverImage::backdropsMadeOnMainThread(), madeOnMain);

    // The same pixels in another QImage (as each hand-over from the artwork cache gives) find the
    // same backdrop; other pixels at the same address do not.
    const QImage view(cover.constBits(), cover.width(), cover.height(), cover.bytesPerLine(), cover.format());
    // `view` is a separate QImage with its own cacheKey over the same bytes, so a lookup by that
    // key would miss here. It borrows the bytes, so `cover` has to outlive it.
    EXPECT_FALSE(CoverBackdrops::shared().cached(view, look).isNull());
    QImage changed = cover.copy();
    changed.fill(QColor(10, 200, 10));
    EXPECT_TRUE(CoverBackdrops::shared().cached(changed, look).isNull());
    EXPECT_TRUE(CoverBackdrops::shared().cached(cover, {18, 1.0, -0.3}).isNull()) << "another look is another backdrop";

    // Fitting takes the smaller scale, min(200 / 100, 200 / 200) = 1, and centres 100 by 200 at x
    // = 50. Filling takes the larger one, 2, and gives 200 by 400, whose extra 200 of height is
    // split evenly above and below: y = -100.
    EXPECT_EQ(FittedCoverImage::fitted(QSizeF(100, 200), QRectF(0, 0, 200, 200)), QRectF(50, 0, 100, 200));
    EXPECT_EQ(FittedCoverImage::filling(QSizeF(100, 200), QRectF(0, 0, 200, 200)), QRectF(0, -100, 200, 400));
}

TEST(CoverBackdrops, OneJobPerPictureAndEveryReceiverStillAliveIsAnswered) {
    QImage cover(64, 32, QImage::Format_RGBA8888);
    cover.fill(QColor(30, 120, 200));
    const CoverBackdrops::Look look{52, 0.85, 0};
    auto& backdrops = CoverBackdrops::shared();
    QObject kept;
    auto gone = std::make_unique<QObject>();
    int answers = 0;
    QImage answered;
    backdrops.request(cover, look, &kept, [&](const QImage& image) {
        ++answers;
        answered = image;
    });
    // Asked while the first request is still open, with the same picture and look, so it joins
    // that job with a receiver of its own.
    backdrops.request(cover, look, gone.get(), [&](const QImage&) { ADD_FAILURE() << "its receiver is gone"; });
    EXPECT_EQ(answers, 0) << "answered later, on the main thread";
    // Destroyed before the event loop has run, so its answer cannot have been delivered yet and
    // has to be dropped.
    gone.reset();
    ASSERT_TRUE(waitUntil([&] { return answers == 1; }));
    EXPECT_FALSE(answered.isNull());
    EXPECT_LT(answered.width(), cover.width()) << "made small: the blur loses nothing more";
    EXPECT_EQ(backdrops.pending(), 0u);
    // Held now: answered at once.
    backdrops.request(cover, look, &kept, [&](const QImage& image) {
        ++answers;
        EXPECT_EQ(image, answered);
    });
    // Nothing ran the event loop after the last request, so the second answer came from inside the
    // call itself.
    EXPECT_EQ(answers, 2);
}

TEST(GameIcon, BoxArtElseLastFrameElseTheSystemName) {
    TempFolder dir;
    // deleted.png is not written, so the path is set but there is no file behind it; the choice
    // has to look at the disk and not only at the field.
    Game game = gameNamed("Star Hopper", GameSystem::gba, (dir / "deleted.png").string());
    game.lastFramePath = writePNG(dir / "frame.png", 160, 90, {0, 150, 0, 255});
    EXPECT_EQ(GameIcon::artPath(game), game.lastFramePath) << "the box art file is gone: the last frame";
    GameIcon icon(game, 28, "S", "B");
    ASSERT_TRUE(waitUntil([&] { return !icon.image().isNull(); }));
    EXPECT_FALSE(icon.isCoverArt()) << "a frame fills the square";

    game.artworkPath = writePNG(dir / "art.png", 60, 80, {200, 0, 0, 255});
    EXPECT_EQ(GameIcon::artPath(game), game.artworkPath);
    icon.setGame(game, "S", "B");
    // The kind of art changes within setGame, before the new picture has loaded.
    EXPECT_TRUE(icon.isCoverArt());
    // The green frame may still be showing, so a picture being there proves nothing; only the red
    // of the box art tells that the new one has arrived.
    ASSERT_TRUE(waitUntil([&] { return !icon.image().isNull() && icon.image().pixelColor(2, 2).red() > 150; }));

    // Only the boot id changes: a new key, loaded again under the new scope.
    EXPECT_NE(GameIcon::taskKey(game, "S", "B"), GameIcon::taskKey(game, "S", "B2"));
    icon.setGame(game, "S", "B2");
    // The same file shows before and after, so the cache entry under the new boot id is the sign
    // that it was loaded again.
    EXPECT_TRUE(waitUntil([&] { return ArtworkCache::shared().lookup(*game.artworkPath, 28, "S", "B2") != nullptr; }));

    game.artworkPath.reset();
    game.lastFramePath.reset();
    EXPECT_FALSE(GameIcon::artPath(game));
    EXPECT_FALSE(GameIcon::artPath(std::nullopt));
    // With no game the key still has all its parts: 0, two empty ones, then S and B.
    EXPECT_EQ(GameIcon::taskKey(std::nullopt, "S", "B"), "0---S-B");
}
