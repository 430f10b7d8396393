/*
 * Checks the arithmetic that compares the picture shape a Genesis core asks for with the shape of
 * the display it is shown on. A frame and a core option give an aspect, fit turns two aspects into
 * a bar axis and a bar fraction, and reportedMismatch runs that chain against the shipped size.
 * The parsing and formatting of "WIDTHxHEIGHT" text and the viewport inset are tested at their
 * integer limits, where plain conversion or subtraction would overflow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VantleModels/GenesisAspect.hpp"

using namespace vantle;
using namespace vantle::GenesisAspect;

TEST(GenesisAspect, CoreDisplayAspectOfTheNamedFrames) {
    // The values are related. pal240 shows more lines than pal224 at the same width, so 1.584216 *
    // 224 / 240 = 1.478602. Forcing the NTSC pixel shape on pal224 scales its automatic value by
    // 12272727 / 14750000, about 0.832, giving roughly 1.318. The uncorrected option has no aspect
    // at all, hence the empty optional.
    const std::tuple<Frame, CoreOption, std::optional<double>> cases[] = {
        {ntscH40, CoreOption::automatic, 1.306123},
        {ntscH32, CoreOption::automatic, 1.306123},
        {pal224, CoreOption::automatic, 1.584216},
        {pal240, CoreOption::automatic, 1.478602},
        {ntscH40, CoreOption::palPAR, 1.569766},
        {pal224, CoreOption::ntscPAR, 1.584216 * (135e6 / 11) / 14.75e6},
        {ntscH40, CoreOption::fourByThree, 4.0 / 3.0},
        {pal240, CoreOption::uncorrected, std::nullopt},
    };
    for (const auto& [frame, option, expected] : cases) {
        auto aspectRatio = coreDisplayAspect(frame, option);
        // Fatal on purpose: the dereference below is valid only once both sides are known to agree
        // on having a value.
        ASSERT_EQ(aspectRatio.has_value(), expected.has_value());
        if (expected) {
            EXPECT_NEAR(*aspectRatio, *expected, 1e-6) << frame.width << "x" << frame.height;
        }
    }
    EXPECT_DOUBLE_EQ(pixelAspect(1440, 1080), 4.0 / 3.0);
}

TEST(GenesisAspect, DisplaySizeText) {
    using Size = std::optional<std::pair<int64_t, int64_t>>;
    const Size full = std::pair<int64_t, int64_t>{1440, 1080};
    // Separators at the front are ignored, one plus sign per number is accepted, and exactly two
    // positive numbers must remain: "x1440x1080" passes, while "x1080" and "1440x1080x2" do not.
    // The separator is a small x, spaces are refused, and a number beyond 64 bits is an error
    // rather than being clamped.
    const std::pair<const char*, Size> cases[] = {
        {"1440x1080", full}, {"+1440x1080", full}, {"1440x+1080", full}, {"x1440x1080", full}, {"xx1440x1080", full},
        {"1440X1080", std::nullopt}, {"x1080", std::nullopt}, {"1440x", std::nullopt}, {"0x1080", std::nullopt},
        {"1440x-1080", std::nullopt}, {"1440x1080x2", std::nullopt}, {" 1440x1080", std::nullopt},
        {"1440x1080 ", std::nullopt}, {"++1440x1080", std::nullopt}, {"", std::nullopt},
        {"1440x99999999999999999999", std::nullopt}, {"9223372036854775807x1", Size{{INT64_MAX, 1}}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseDisplaySize(text), expected) << text;
    EXPECT_DOUBLE_EQ(*aspect("1280x1152"), 1280.0 / 1152.0);
    EXPECT_EQ(aspect("1280 x 1152"), std::nullopt);

    EXPECT_EQ(sizedDisplay(4.0 / 3.0, 1080), "1440x1080");
    // 1.306123 * 1080 = 1410.61, which rounds to 1411.
    EXPECT_EQ(sizedDisplay(1.306123, 1080), "1411x1080");
    EXPECT_EQ(sizedDisplay(2.5, 1), "3x1");  // halves away from zero
    // Rounding halves to even would give 0 here and 2 in the line above.
    EXPECT_EQ(sizedDisplay(0.5, 1), "1x1");
    // Inputs no width can be formed from do not reach the integer conversion.
    EXPECT_EQ(sizedDisplay(std::nan(""), 1080), "0x1080");
    EXPECT_EQ(sizedDisplay(-1.5, 1080), "0x1080");
    EXPECT_EQ(sizedDisplay(4.0 / 3.0, 0), "0x0");
    // Widths too large for int64_t saturate at its maximum, since converting such a double to an
    // integer is undefined behaviour.
    EXPECT_EQ(sizedDisplay(std::numeric_limits<double>::infinity(), 1080), "9223372036854775807x1080");
    EXPECT_EQ(sizedDisplay(1e300, 1080), "9223372036854775807x1080");
}

TEST(GenesisAspect, FitAndViewportInset) {
    EXPECT_EQ(fit(1.25, 1.25, 0.005), (Fit{1.25, 1.25, 0.0, BarAxis::none}));
    // The three values have exact binary forms, so the difference is exactly 0.25 and the
    // tolerance proves to be inclusive.
    EXPECT_EQ(fit(1.25, 1.0, 0.25).axis, BarAxis::none);  // off by exactly the tolerance
    // A picture narrower than its display gets bars at the sides, a wider one gets them above and
    // below. The fraction is 1 minus the smaller aspect over the larger: 1 - 1.0 / 2.0 = 0.5 both
    // ways.
    EXPECT_EQ(fit(1.0, 2.0, 0.0), (Fit{1.0, 2.0, 0.5, BarAxis::pillarbox}));
    EXPECT_EQ(fit(2.0, 1.0, 0.0), (Fit{2.0, 1.0, 0.5, BarAxis::letterbox}));

    const auto observed = absoluteViewportInset("1440x1080", observedCustomViewport.first, observedCustomViewport.second);
    // The inset is the whole difference per axis, not half of it: a 1280x720 viewport in 1440x1080
    // leaves 160 and 360.
    EXPECT_EQ(observed, (ViewportInset{160, 360}));
    EXPECT_FALSE(observed->fills());
    EXPECT_TRUE(absoluteViewportInset("1440x1080", 1440, 1080)->fills());
    // A viewport larger than the display also counts as filling it.
    EXPECT_TRUE(absoluteViewportInset("1440x1080", 2000, 1200)->fills());
    EXPECT_EQ(absoluteViewportInset("1440X1080", 1, 1), std::nullopt);
    // 1440 - INT64_MIN does not fit in 64 bits, so the width saturates; the height is the ordinary
    // 1080 - 0.
    EXPECT_EQ(absoluteViewportInset("1440x1080", INT64_MIN, 0), (ViewportInset{INT64_MAX, 1080}));
}

TEST(GenesisAspect, ReportedMismatch) {
    auto ntsc = reportedMismatch(ntscH40, CoreOption::automatic);
    ASSERT_TRUE(ntsc.has_value());
    EXPECT_EQ(ntsc->shippedSize, "1440x1080");
    EXPECT_DOUBLE_EQ(ntsc->shippedAspect, 4.0 / 3.0);
    EXPECT_NEAR(ntsc->coreAspect, 1.306123, 1e-6);
    EXPECT_EQ(ntsc->fit.axis, BarAxis::pillarbox);
    // 1 - 1.306123 / 1.333333 = 0.020408, and the ratio below is the shipped aspect over the
    // core's, 1.333333 / 1.306123 = 1.020833.
    EXPECT_NEAR(ntsc->fit.barFraction, 0.020408, 1e-6);
    EXPECT_NEAR(ntsc->fullToCoreRatio, 1.020833, 1e-6);
    EXPECT_TRUE(ntsc->sessionIndexIsCustom);

    auto pal = reportedMismatch(pal224, CoreOption::automatic);
    ASSERT_TRUE(pal.has_value());
    EXPECT_NEAR(pal->coreAspect, 1.584216, 1e-6);
    EXPECT_EQ(pal->fit.axis, BarAxis::letterbox);
    EXPECT_NEAR(pal->fit.barFraction, 0.158364, 1e-6);
    // Below 1 because the core's picture is wider than the display: 1.333333 / 1.584216 =
    // 0.841636, and the bars take up the remaining 0.158364.
    EXPECT_NEAR(pal->fullToCoreRatio, 0.841636, 1e-6);

    auto square = reportedMismatch(ntscH40, CoreOption::fourByThree);
    ASSERT_TRUE(square.has_value());
    EXPECT_EQ(square->fit.axis, BarAxis::none);
    EXPECT_EQ(square->fit.barFraction, 0.0);
    EXPECT_DOUBLE_EQ(square->fullToCoreRatio, 1.0);
    // Without a core aspect there is nothing to compare, so no report is made.
    EXPECT_EQ(reportedMismatch(ntscH40, CoreOption::uncorrected), std::nullopt);
}

TEST(GenesisAspect, EnumerationValues) {
    EXPECT_EQ(retroArchIndex(22), RetroArchIndex::coreProvided);
    EXPECT_EQ(retroArchIndex(23), RetroArchIndex::custom);
    EXPECT_EQ(retroArchIndex(24), RetroArchIndex::full);
    // 21 and 25 lie just outside the known range of 22 to 24; unknown indices give no value
    // instead of the nearest one.
    EXPECT_EQ(retroArchIndex(21), std::nullopt);
    EXPECT_EQ(retroArchIndex(25), std::nullopt);
    EXPECT_EQ(coreOption(0), CoreOption::automatic);
    EXPECT_EQ(coreOption(4), CoreOption::uncorrected);
    EXPECT_EQ(coreOption(5), std::nullopt);
    EXPECT_EQ(coreOption(-1), std::nullopt);
    EXPECT_EQ(fromStoredText<BarAxis>("pillarbox"), BarAxis::pillarbox);
    EXPECT_EQ(fromStoredText<BarAxis>("Letterbox"), std::nullopt);
    EXPECT_EQ(fullIndexOnCurrentRetroArch, static_cast<int64_t>(RetroArchIndex::full));
}
