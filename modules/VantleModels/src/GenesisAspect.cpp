/*
 * Works out the aspect ratio a Genesis core gives a frame and compares it with the shipped virtual
 * display size. coreDisplayAspect derives the ratio from clock rates and frame size, aspect reads
 * the other one from a "WIDTHxHEIGHT" text through parseDisplaySize, and fit turns such a pair
 * into the share of the screen left to bars. reportedMismatch chains these steps, and sizedDisplay
 * goes the other way, from a ratio and a height to a text.
 */
#include "VantleModels/GenesisAspect.hpp"

#include <cmath>
#include <limits>

namespace vantle::GenesisAspect {

namespace {

// These rates are in Hz. A master clock divided down gives the rate of the console's pixels, and
// the sampling rate is that of square pixels for the TV standard, so their quotient is the shape
// of one pixel.
constexpr double ntscMasterClock = 53'693'175.0;
constexpr double palMasterClock = 53'203'424.0;
constexpr double ntscSamplingRate = 135'000'000.0 / 11.0;
constexpr double palSamplingRate = 14'750'000.0;

// A whole decimal number: optional single sign, digits only, within 64 bits.
std::optional<int64_t> wholeNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Tested after the sign is removed, so a lone "-" is refused too; the loop would otherwise
    // leave 0 for it.
    if (text.empty()) return std::nullopt;
    // Accumulate as a negative number so that the most negative value fits.
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Refuses the digit before value * 10 - digit can pass the minimum. For the digit 8 the
        // bound is -922337203685477580, which times ten minus 8 is exactly the minimum; for the
        // digit 9 the bound is one closer to zero, so the same value is refused.
        if (value < (std::numeric_limits<int64_t>::min() + (c - '0')) / 10) return std::nullopt;
        value = value * 10 - (c - '0');
    }
    if (negative) return value;
    // The minimum has no positive counterpart in 64 bits, so "-9223372036854775808" is read and
    // the same digits without the minus are refused.
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    return -value;
}

}  // namespace

std::optional<RetroArchIndex> retroArchIndex(int64_t value) {
    // The bounds must be kept in step with the enum, because the cast itself checks nothing.
    if (value >= 22 && value <= 24) return static_cast<RetroArchIndex>(value);
    return std::nullopt;
}

std::optional<CoreOption> coreOption(int64_t value) {
    if (value >= 0 && value <= 4) return static_cast<CoreOption>(value);
    return std::nullopt;
}

std::optional<double> coreDisplayAspect(const Frame& frame, CoreOption option) {
    if (option == CoreOption::fourByThree) return 4.0 / 3.0;
    if (option == CoreOption::uncorrected) return std::nullopt;
    const double masterClock = frame.pal ? palMasterClock : ntscMasterClock;
    // An NTSC frame of 320x224 has a dot clock of about 6.71 MHz, a pixel aspect of about 1.829
    // and a display aspect of about 1.306. At 256x224 the divisor 10 gives wider pixels of about
    // 2.286 and the same 1.306.
    const double dotClock = masterClock / (frame.width == 320 ? 8.0 : 10.0);
    double samplingRate = ntscSamplingRate;
    // The frame's region picks the master clock, but the option can override the sampling rate:
    // palPAR uses the PAL rate even for an NTSC frame, while automatic follows the frame.
    if (option == CoreOption::palPAR || (option == CoreOption::automatic && frame.pal)) samplingRate = palSamplingRate;
    const double pixelAspectRatio = samplingRate / dotClock;
    return static_cast<double>(frame.width) / (2.0 * static_cast<double>(frame.height)) * pixelAspectRatio;
}

double pixelAspect(int64_t width, int64_t height) { return static_cast<double>(width) / static_cast<double>(height); }

// Leading x characters are dropped and the next x splits the text, so "x640x480" reads as 640 by
// 480. "640x480x2" is refused, because "480x2" is not a whole number, and so is any size below 1.
std::optional<std::pair<int64_t, int64_t>> parseDisplaySize(std::string_view text) {
    while (!text.empty() && text.front() == 'x') text.remove_prefix(1);
    const auto cut = text.find('x');
    if (cut == std::string_view::npos) return std::nullopt;
    const auto widthText = text.substr(0, cut);
    const auto heightText = text.substr(cut + 1);
    if (heightText.empty()) return std::nullopt;
    const auto width = wholeNumber(widthText);
    const auto height = wholeNumber(heightText);
    if (!width || !height || *width < 1 || *height < 1) return std::nullopt;
    return std::pair{*width, *height};
}

std::optional<double> aspect(std::string_view displaySize) {
    auto size = parseDisplaySize(displaySize);
    if (!size) return std::nullopt;
    return pixelAspect(size->first, size->second);
}

std::string sizedDisplay(double aspectRatio, int64_t height) {
    const double product = aspectRatio * static_cast<double>(height);
    int64_t width = 0;
    // Converting a NaN, an infinity or a value beyond 64 bits to an integer is undefined: such
    // products take the width of the nearest value that converts.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // NaN needs its own test: it fails both comparisons and would otherwise reach llround.
    if (std::isnan(product) || product <= 0)
        width = 0;
    else if (product >= limit)
        width = std::numeric_limits<int64_t>::max();
    else
        width = std::llround(product);  // halves away from zero
    return std::to_string(width) + "x" + std::to_string(height);
}

// Both aspects must be positive. The tolerance is relative and inclusive. 4:3 content on a 16:9
// display has the ratio 0.75, so a quarter of the width goes to pillarbox bars; 16:9 content on a
// 4:3 display loses a quarter of the height to letterbox bars.
Fit fit(double contentAspect, double displayAspect, double tolerance) {
    const double ratio = contentAspect / displayAspect;
    if (std::abs(ratio - 1.0) <= tolerance) return {contentAspect, displayAspect, 0.0, BarAxis::none};
    if (contentAspect < displayAspect) return {contentAspect, displayAspect, 1.0 - ratio, BarAxis::pillarbox};
    return {contentAspect, displayAspect, 1.0 - displayAspect / contentAspect, BarAxis::letterbox};
}

std::optional<ViewportInset> absoluteViewportInset(std::string_view display, int64_t viewportWidth,
                                                   int64_t viewportHeight) {
    auto size = parseDisplaySize(display);
    if (!size) return std::nullopt;
    // A difference beyond 64 bits (a hugely negative viewport) is taken as the largest one.
    auto unused = [](int64_t total, int64_t used) {
        int64_t difference = 0;
        if (__builtin_sub_overflow(total, used, &difference)) return std::numeric_limits<int64_t>::max();
        // A viewport larger than the display leaves nothing unused, so the result is 0 and not
        // negative. With "1920x1080" and a viewport of 1440 by 1080 the insets are 480 and 0, each
        // the total for its axis.
        return difference < 0 ? int64_t{0} : difference;
    };
    return ViewportInset{unused(size->first, viewportWidth), unused(size->second, viewportHeight)};
}

std::optional<Mismatch> reportedMismatch(const Frame& frame, CoreOption option) {
    const auto coreAspect = coreDisplayAspect(frame, option);
    if (!coreAspect) return std::nullopt;
    // The result is dereferenced unchecked, so shippedVirtualDisplaySize must stay a text that
    // parseDisplaySize accepts.
    const double shippedAspect = *aspect(shippedVirtualDisplaySize);
    return Mismatch{std::string(shippedVirtualDisplaySize),
                    shippedAspect,
                    *coreAspect,
                    fit(*coreAspect, shippedAspect, 0.005),
                    shippedAspect / *coreAspect,
                    sessionOverrideIndex == static_cast<int64_t>(RetroArchIndex::custom)};
}

}  // namespace vantle::GenesisAspect
