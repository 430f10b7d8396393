/*
 * Checks the pure layout and wording helpers of the player window by calling them with literal
 * sizes and flags and comparing the returned values. The geometry cases build on one another: a
 * game crop gives the shape, the shape gives a start size, a minimum and a reshaped content size,
 * and the picture frame is then placed inside that content. The metrics cases probe the thresholds
 * at which the sheet or strip changes its set of sizes. The last case feeds a real session model
 * to the presentation functions, which read its current state, so rows have to be fetched again
 * after a change to the model.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ManualMainThreadScheduler.hpp"
#include "VantleNativeStream/PlaybackStripMetrics.hpp"
#include "VantleNativeStream/PlayerChromeLayout.hpp"
#include "VantleNativeStream/PlayerPresentation.hpp"
#include "VantleNativeStream/SheetMetrics.hpp"

using namespace vantle;
using namespace vantle::PlayerChromeLayout;

namespace {
// Stands for an aspect that is positive yet unusable, which a plain "greater than zero" check
// would let through.
constexpr double inf = std::numeric_limits<double>::infinity();
}

TEST(PlayerChromeLayout, IntegerAndAspectFrames) {
    // The height allows 800 / 480 = 1.67, so the whole scale is 1, and the rest is split evenly:
    // (1280 - 640) / 2 = 320 and (800 - 480) / 2 = 160.
    EXPECT_EQ(integerPixelFrame({640, 480}, {0, 0, 1280, 800}), (Rect{320, 160, 640, 480}));
    // The scales 4.17 and 4.375 both round down to 4, giving 960×640 with margins of 20 and 30.
    EXPECT_EQ(integerPixelFrame({240, 160}, {0, 0, 1000, 700}), (Rect{20, 30, 960, 640}));
    // A stream wider than the bounds has no whole scale of at least 1, and a zero side has no
    // scale to compute; both give nullopt and leave the fallback to the caller.
    EXPECT_EQ(integerPixelFrame({1280, 720}, {0, 0, 1000, 600}), std::nullopt);
    EXPECT_EQ(integerPixelFrame({0, 720}, {0, 0, 1000, 600}), std::nullopt);
    // Full width needs 800 / (16 / 9) = 450 of height, centred at (800 - 450) / 2 = 175.
    EXPECT_EQ(aspectFitFrame(16.0 / 9, {0, 0, 800, 800}), (Rect{0, 175, 800, 450}));
    // An aspect that can't be used yields the whole bounds, so the caller still gets a frame to
    // draw in.
    for (double bad : {0.0, -1.0, inf, std::nan("")}) EXPECT_EQ(aspectFitFrame(bad, {0, 0, 800, 800}), (Rect{0, 0, 800, 800}));
}

TEST(PlayerChromeLayout, PictureReadout) {
    struct Case {
        Size stream, content;
        bool integer;
        const char* text;
    };
    // The exact fit 1280×800 over 640×480 is min(2, 1.667), read as 1.7, or 1 with integer
    // scaling. A fit of 12.5 reads without its decimal. 1280×720 in 640×400 has no whole scale, so
    // even with integer scaling the readout is the real fit of 0.5. A zero side on either size
    // gives the dash instead of a division.
    const Case cases[] = {
        {{640, 480}, {1280, 800}, false, "1.7×"},
        {{640, 480}, {1280, 800}, true, "1×"},
        {{240, 160}, {3000, 2000}, false, "12×"},
        {{240, 160}, {888, 592}, true, "3×"},
        {{1280, 720}, {640, 400}, true, "0.5×"},
        {{0, 0}, {640, 400}, false, "—"},
        {{640, 480}, {0, 400}, true, "—"},
    };
    for (const Case& c : cases) EXPECT_EQ(pictureReadout(c.stream, c.content, c.integer), c.text);
}

TEST(PlayerChromeLayout, ReshapeRuleAndMinimumSize) {
    // The first pair has the same shape and is still accepted, so this rule is not the shape
    // comparison that reshapedContent makes. With the flag set the turned size is declined, and
    // without it the same sizes are accepted.
    EXPECT_TRUE(shouldReshapeWindow({1280, 720}, {1920, 1080}, true));
    EXPECT_FALSE(shouldReshapeWindow({1280, 720}, {720, 1280}, true));
    EXPECT_TRUE(shouldReshapeWindow({1280, 720}, {720, 1280}, false));
    EXPECT_FALSE(shouldReshapeWindow({1280, 720}, {900, 507}, true));
    // An empty new size is refused even with the flag off, while an empty first size, as in the
    // next line, doesn't stop a reshape.
    EXPECT_FALSE(shouldReshapeWindow({1280, 720}, {0, 1080}, false));
    EXPECT_TRUE(shouldReshapeWindow({0, 0}, {640, 480}, true));

    // The minimum keeps the stream's shape with at least 320 of width and 240 of height: 240 ×
    // 1280 / 720 = 426.7, rounded to 427.
    EXPECT_EQ(contentMinimumSize({1280, 720}), (Size{427, 240}));
    EXPECT_EQ(contentMinimumSize({640, 480}), (Size{320, 240}));
    EXPECT_EQ(contentMinimumSize({480, 640}), (Size{320, 427}));
    // Here the width decides: 240 of height would give just 267 of width, so 320 is taken and the
    // height becomes 320 × 144 / 160 = 288.
    EXPECT_EQ(contentMinimumSize({160, 144}), (Size{320, 288}));
    // Keeping a 1:500 shape at 320 wide would need a height of 160000, so such a stream gets the
    // plain 320×240.
    EXPECT_EQ(contentMinimumSize({1, 500}), (Size{320, 240}));
}

TEST(PlayerChromeLayout, GameCropOfStillsAndStreams) {
    // The full height is kept and the width cut to 1080 × 4 / 3 = 1440, leaving (1920 - 1440) / 2
    // = 240 on either side.
    EXPECT_EQ(gameCrop({1920, 1080}, 4.0 / 3), (Rect{240, 0, 1440, 1080}));
    // A square in a portrait frame is cut the other way: full width, with (1920 - 1080) / 2 = 420
    // above and below.
    EXPECT_EQ(gameCrop({1080, 1920}, 1.0), (Rect{0, 420, 1080, 1080}));
    EXPECT_EQ(gameCrop({1920, 1080}, std::nullopt), (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(gameCrop({1920, 1080}, -2.0), (Rect{0, 0, 1920, 1080}));
    // An empty frame comes back as it is, so code dividing by the crop's sides must check them
    // first.
    EXPECT_EQ(gameCrop({0, 1080}, 4.0 / 3), (Rect{0, 0, 0, 1080}));
    EXPECT_EQ(validAspect(inf), std::nullopt);
    EXPECT_EQ(validAspect(0.0), std::nullopt);
}

// Streams of every common shape on a small and a large screen: the window starts and reshapes
// within the screen's available area with the stream's shape, its minimum size fits the screen, and
// the picture sits centred inside the content with the right shape (or at a whole scale).
TEST(PlayerChromeLayout, StreamsOnScreens) {
    struct Stream {
        const char* name;
        Size pixels;
        // Without a value the crop is the whole stream, and the stream's own shape counts as the
        // game's.
        std::optional<double> gameAspect;
    };
    const Stream streams[] = {
        {"16:9", {1920, 1080}, std::nullopt},
        {"4:3", {640, 480}, std::nullopt},
        {"3:2", {240, 160}, 1.5},
        {"1:1", {720, 720}, 1.0},
        {"portrait 9:16", {1080, 1920}, std::nullopt},
        {"portrait tall", {720, 2400}, std::nullopt},
        {"4:3 game in a 16:9 stream", {1920, 1080}, 4.0 / 3},
    };
    struct Screen {
        const char* name;
        Size available;  // the screen's available area less the window frame
    };
    const Screen screens[] = {{"1280×800", {1280, 740}}, {"3840×2160", {3840, 2100}}};
    for (const Screen& screen : screens) {
        for (const Stream& s : streams) {
            SCOPED_TRACE(std::string(s.name) + " on " + screen.name);
            const Rect crop = gameCrop(s.pixels, s.gameAspect);
            // All later checks compare with the crop's shape, not the stream's: a 4:3 game in
            // 1920×1080 is cropped to 1440×1080, so the window is expected at 1.333 and not 1.778.
            const double shape = crop.width / crop.height;

            // Start: 720 high and the game's width, or the stream's shape, kept on screen.
            const Size start = fitWithin({720 * shape, 720}, screen.available);
            // The small slack absorbs floating-point rounding where a side is scaled to exactly
            // the available size.
            EXPECT_LE(start.width, screen.available.width + 1e-9);
            EXPECT_LE(start.height, screen.available.height + 1e-9);
            EXPECT_NEAR(start.width / start.height, shape, 1e-9);

            // A reshape from a landscape window to the stream's shape never leaves the screen.
            const Size minimum = fitWithin(contentMinimumSize(crop.size()), screen.available);
            // At 320 wide a 720×2400 stream would need about 1067 of height, more than the 740 of
            // the small screen, so the minimum has to pass through fitWithin too.
            EXPECT_LE(minimum.width, screen.available.width + 1e-9);
            EXPECT_LE(minimum.height, screen.available.height + 1e-9);
            const auto reshaped = reshapedContent({1100, 618.75}, crop.size(), screen.available, minimum);
            // No value means the window may stay as it is, so the 16:9 starting size of
            // 1100×618.75 stands in for the result.
            const Size content = reshaped.value_or(Size{1100, 618.75});
            EXPECT_LE(content.width, screen.available.width + 1e-9);
            EXPECT_LE(content.height, screen.available.height + 1e-9);
            EXPECT_NEAR(content.width / content.height, shape, 0.01);
            // The reshape must not end below the minimum that was passed to it, which holds on a
            // small screen because that minimum was shrunk first.
            EXPECT_GE(content.width + 1e-9, minimum.width);

            // The picture: the game's shape, centred, inside the content.
            const Rect bounds{0, 0, content.width, content.height};
            const Rect fitted = pictureFrame(bounds, crop.size(), s.gameAspect, false);
            EXPECT_NEAR(fitted.midX(), bounds.midX(), 1e-9);
            EXPECT_NEAR(fitted.midY(), bounds.midY(), 1e-9);
            EXPECT_LE(fitted.width, bounds.width + 1e-9);
            EXPECT_LE(fitted.height, bounds.height + 1e-9);
            if (s.gameAspect) {
                EXPECT_NEAR(fitted.width / fitted.height, *s.gameAspect, 1e-9);
            }

            // Integer scaling: a whole multiple of the stream's pixels when one fits, else the fit.
            const Rect whole = pictureFrame(bounds, crop.size(), s.gameAspect, true);
            // At 1100 wide the 3:2 content is about 733 high, so 240×160 fits four times: a
            // 960×640 picture and a readout of "4×". A crop larger than the content takes the
            // other branch.
            if (auto integer = integerPixelFrame(crop.size(), bounds)) {
                EXPECT_EQ(whole, *integer);
                const double scale = whole.width / crop.width;
                EXPECT_EQ(scale, std::floor(scale));
                EXPECT_EQ(pictureReadout(crop.size(), content, true), std::to_string(int(scale)) + "×");
            } else {
                EXPECT_EQ(whole, fitted);
            }
        }
    }
}

// The result is nullopt when the window can stay as it is, so a caller must not read it as a
// failure.
TEST(PlayerChromeLayout, ReshapeKeepsTheSizeOfTheSameShapeAndShrinksWhatLeavesTheScreen) {
    EXPECT_EQ(reshapedContent({1280, 720}, {1920, 1080}, {3840, 2100}, {427, 240}), std::nullopt);
    // A stream size with a zero side has no shape to follow, so the window is left alone.
    EXPECT_EQ(reshapedContent({1280, 720}, {0, 1080}, {3840, 2100}, {427, 240}), std::nullopt);
    // Portrait on a laptop screen: the width would keep 1280 and the height grow to 2276.
    const auto portrait = reshapedContent({1280, 720}, {1080, 1920}, {1280, 740}, {320, 569});
    ASSERT_TRUE(portrait);
    // The height is cut to the available 740 and the width follows the shape, 740 × 1080 / 1920 =
    // 416.25, still above the minimum of 320.
    EXPECT_NEAR(portrait->height, 740, 1e-9);
    EXPECT_NEAR(portrait->width, 740 * 1080.0 / 1920, 1e-9);
    // A window of the right shape that no longer fits (a smaller screen) is shrunk.
    EXPECT_EQ(reshapedContent({1600, 900}, {1920, 1080}, {1280, 740}, {427, 240}), (Size{1280, 720}));
}

TEST(SheetMetrics, TiersAndWorkedValues) {
    struct Case {
        double w, h;
        bool tiny, roomy;
        double width, maxHeight;
        bool showArt, showSubtitle;
    };
    // The rows pin both sides of the limits. Below 400 wide or 260 high the stage is tiny, and
    // from 560 wide together with 460 high it is roomy. The width stops at 400, or 420 when roomy,
    // and empty or negative stages fall back to 160 by 72, so no negative size reaches the layout.
    const Case cases[] = {
        {0, 0, true, false, 160, 72, false, false},       {300, 200, true, false, 288, 192, false, false},
        {390, 250, true, false, 354, 222, true, true},    {500, 240, true, false, 400, 212, true, true},
        {400, 260, false, false, 364, 232, true, true},   {800, 420, false, false, 400, 392, true, true},
        {559, 800, false, false, 400, 772, true, true},   {560, 460, false, true, 420, 432, true, true},
        {1280, 640, false, true, 420, 612, true, true},   {1000, 205, true, false, 400, 197, false, false},
        {-20, -5, true, false, 160, 72, false, false},    {399.9, 800, true, false, 363.9, 772, true, true},
        {559.9, 460, false, false, 400, 432, true, true}, {560, 459.9, false, false, 400, 431.9, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "×" + std::to_string(c.h));
        const SheetMetrics m = SheetMetrics::forStage(c.w, c.h);
        EXPECT_EQ(m.tiny, c.tiny);
        EXPECT_EQ(m.roomy, c.roomy);
        EXPECT_NEAR(m.width, c.width, 1e-9);
        EXPECT_NEAR(m.maxHeight, c.maxHeight, 1e-9);
        EXPECT_EQ(m.showArt, c.showArt);
        EXPECT_EQ(m.showSubtitle, c.showSubtitle);
    }
    // Artwork depends on height within the tiny tier as well: 206 is the first height that shows
    // it.
    EXPECT_FALSE(SheetMetrics::forStage(800, 205.9).showArt);
    EXPECT_TRUE(SheetMetrics::forStage(800, 206).showArt);
    // The margin jumps from 8 to 28 at a height of 220, so the sheet's limit drops from 211.9 to
    // 192 as the stage grows past it. Code that expects the limit to grow steadily with the stage
    // would be wrong here.
    EXPECT_EQ(SheetMetrics::forStage(800, 219.9).maxHeight, 219.9 - 8);
    EXPECT_EQ(SheetMetrics::forStage(800, 220).maxHeight, 220 - 28);
    const SheetMetrics regular = SheetMetrics::forStage(800, 420);
    // Hint lines follow the tiers: none on the 300×200 stage, one in the middle tier and two when
    // roomy.
    EXPECT_EQ(regular.hintLines, 1);
    EXPECT_EQ(regular.rowMin, 40);
    EXPECT_EQ(SheetMetrics::forStage(1280, 640).hintLines, 2);
    EXPECT_EQ(SheetMetrics::forStage(300, 200).hintLines, 0);
}

TEST(PlaybackStripMetrics, SetsAndChoice) {
    const auto regular = PlaybackStripMetrics::regular(), medium = PlaybackStripMetrics::medium(),
               compact = PlaybackStripMetrics::compact();
    EXPECT_EQ(regular.dividerHeight(), 26);
    EXPECT_EQ(medium.dividerHeight(), 18);
    EXPECT_EQ(compact.dividerHeight(), 12);
    EXPECT_EQ(regular.shadowRadius(), 16);
    EXPECT_EQ(medium.shadowRadius(), 8);
    EXPECT_EQ(medium.shadowOffset(), 3);
    // The second argument rules out the regular set even at a width of 2000 that has room for it.
    EXPECT_EQ(PlaybackStripMetrics::choose(2000, false), regular);
    EXPECT_EQ(PlaybackStripMetrics::choose(2000, true), medium);
    // The limits are taken from plateWidth() rather than written as numbers, so this still tests
    // the boundary after a set's sizes change. One less than a set needs moves the choice to the
    // next smaller one.
    EXPECT_EQ(PlaybackStripMetrics::choose(regular.plateWidth() - 1, false), medium);
    EXPECT_EQ(PlaybackStripMetrics::choose(medium.plateWidth() - 1, false), compact);
    // Compact is the last resort and is returned even when it doesn't fit, so the result is a
    // usable set and no caller has to handle "none".
    EXPECT_EQ(PlaybackStripMetrics::choose(10, false), compact);
}

TEST(PlayerPresentation, TitlesAndTexts) {
    using P = PlayerSessionModel::Phase;
    EXPECT_EQ(PlayerPresentation::windowTitle("Sky Race", P::paused, "Handheld 2"), "Sky Race — Paused");
    EXPECT_EQ(PlayerPresentation::windowTitle("Sky Race", P::handed, "Handheld 2"), "Sky Race — On Handheld 2");
    EXPECT_EQ(PlayerPresentation::windowTitle("Sky Race", P::ended, "Handheld 2"), "Sky Race — Ended");
    // The ending phase adds no suffix, so the title stays plain until the session has really ended
    // or been handed over.
    EXPECT_EQ(PlayerPresentation::windowTitle("Sky Race", P::ending, "Handheld 2"), "Sky Race");
    EXPECT_EQ(PlayerPresentation::windowTitle("Sky Race", P::playing, "Handheld 2"), "Sky Race");

    EXPECT_EQ(PlayerPresentation::sheetSubtitle("Game Boy", "RetroArch", ""), "Game Boy — RetroArch");
    EXPECT_EQ(PlayerPresentation::sheetSubtitle("Game Boy", "RetroArch", "Gambatte"), "Game Boy — RetroArch · Gambatte");
    // Empty parts take their separators with them, so no dash or dot is left hanging.
    EXPECT_EQ(PlayerPresentation::sheetSubtitle("", "", ""), "");
    EXPECT_EQ(PlayerPresentation::sheetSubtitle("", "RetroArch", "mGBA"), "RetroArch · mGBA");

    // A volume of zero looks muted even when the mute flag is off, and the louder symbol begins at
    // exactly 50.
    EXPECT_EQ(PlayerPresentation::volumeSymbol(false, 0), "speaker.slash.fill");
    EXPECT_EQ(PlayerPresentation::volumeSymbol(false, 49.9), "speaker.wave.1.fill");
    EXPECT_EQ(PlayerPresentation::volumeSymbol(false, 50), "speaker.wave.2.fill");
    EXPECT_EQ(PlayerPresentation::volumeSymbol(true, 80), "speaker.slash.fill");
    // Slots are counted from 0 in code and from 1 in the text, so index 0 reads "Slot 1".
    EXPECT_EQ(PlayerPresentation::saveSlotTitle(0, true), "Slot 1 — overwrite");
    EXPECT_EQ(PlayerPresentation::saveSlotTitle(1, false), "Slot 2");
    EXPECT_EQ(PlayerPresentation::loadSlotTitle(1, false), "Slot 2 — empty");
    EXPECT_EQ(PlayerPresentation::loadSlotTitle(2, true), "Slot 3");
    EXPECT_EQ(PlayerPresentation::pauseButtonTitle(P::paused), "Resume");
    EXPECT_EQ(PlayerPresentation::pauseButtonSymbol(P::ended), "pause.fill");
    EXPECT_EQ(PlayerPresentation::infoValue(""), "—");

    // Both limits belong to the full layout: 420×340 is not compact, and one less on either side
    // is enough to make it so.
    EXPECT_FALSE(PlayerPresentation::isCompactOverlay(420, 340));
    EXPECT_TRUE(PlayerPresentation::isCompactOverlay(419, 340));
    EXPECT_TRUE(PlayerPresentation::isCompactOverlay(420, 339));
    EXPECT_EQ(PlayerPresentation::estimatedChrome(false, true, false), 66);
    EXPECT_EQ(PlayerPresentation::estimatedChrome(false, false, true), 50);
    // In the larger layout both parts together take 110, which is 6 less than 66 + 50, while in
    // the smaller one 48 + 38 = 86 add up exactly. The combined value can't be derived by the same
    // sum in both.
    EXPECT_EQ(PlayerPresentation::estimatedChrome(false, true, true), 110);
    EXPECT_EQ(PlayerPresentation::estimatedChrome(true, true, false), 48);
    EXPECT_EQ(PlayerPresentation::estimatedChrome(true, false, true), 38);
    EXPECT_EQ(PlayerPresentation::estimatedChrome(true, true, true), 86);
    EXPECT_EQ(PlayerPresentation::estimatedChrome(true, false, false), 0);
}

TEST(PlayerPresentation, SheetRowsAndEndPanelFollowTheModel) {
    InMemoryPreferences defaults;
    // The manual scheduler keeps the model's timers from firing, so the texts below depend just on
    // the calls made here.
    PlayerSessionModel model(defaults, std::make_shared<vantle::testing::ManualMainThreadScheduler>());
    auto rows = PlayerPresentation::sheetRows(model);
    // Stops the test on a wrong count, since the lines below index up to rows[3].
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].hint, "Continue the game on the handheld");
    EXPECT_EQ(rows[3].hint, "Restart from the beginning — progress isn't saved");
    EXPECT_TRUE(rows[3].enabled);
    EXPECT_FALSE(rows[3].prominent);
    // The rows are a snapshot: the changes to the model show up after sheetRows is called again.
    // The device name also replaces the general "the handheld" in the hint.
    model.setSupportsLiveCommands(false);
    model.setDeviceName("Handheld 2");
    model.setGameTitle("Sky Race");
    rows = PlayerPresentation::sheetRows(model);
    EXPECT_EQ(rows[1].hint, "Continue the game on Handheld 2");
    EXPECT_EQ(rows[3].hint, "Restart isn't available on this core");
    EXPECT_FALSE(rows[3].enabled);

    model.presentHanded();
    EXPECT_EQ(PlayerPresentation::endPanelTitle(model), "Playing on Handheld 2");
    EXPECT_EQ(PlayerPresentation::endPanelBody(model), "Continue Sky Race on your handheld.");
    // The text passed in becomes the body as it is, and it replaces the handed panel's sentence
    // although the model was already in an end state.
    model.presentEnded("Your save is backed up.");
    EXPECT_EQ(PlayerPresentation::endPanelTitle(model), "Session ended");
    EXPECT_EQ(PlayerPresentation::endPanelBody(model), "Your save is backed up.");
    EXPECT_TRUE(PlayerPresentation::showsStrip(model, false));
}
