#pragma once

// Display-aspect arithmetic for Genesis (Mega Drive) games streamed from a virtual display: the
// picture shape the core produces, how it fits the shipped virtual display, how much of a display a
// RetroArch custom viewport leaves unused, and "<width>x<height>" display sizes. Aspects are width
// divided by height.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "VantleModels/StoredText.hpp"

namespace vantle::GenesisAspect {

inline constexpr std::string_view shippedVirtualDisplaySize = "1440x1080";
// RetroArch aspect-ratio index taken as the session override's index.
inline constexpr int64_t sessionOverrideIndex = 23;
inline constexpr int64_t fullIndexOnCurrentRetroArch = 24;
inline constexpr std::pair<int64_t, int64_t> observedCustomViewport{1280, 720};

// RetroArch's aspect-ratio index.
enum class RetroArchIndex : int64_t { coreProvided = 22, custom = 23, full = 24 };
std::optional<RetroArchIndex> retroArchIndex(int64_t value);

// The Genesis core's aspect option. (`automatic` is the core's "auto" setting, value 0.)
enum class CoreOption : int64_t { automatic = 0, ntscPAR = 1, palPAR = 2, fourByThree = 3, uncorrected = 4 };
std::optional<CoreOption> coreOption(int64_t value);

// Where bars appear when content and display shapes differ.
enum class BarAxis { none, pillarbox, letterbox };

struct Frame {
    int64_t width = 0;   // pixels
    int64_t height = 0;  // lines
    bool pal = false;

    bool operator==(const Frame&) const = default;
};
inline constexpr Frame ntscH40{320, 224, false};
inline constexpr Frame ntscH32{256, 224, false};
inline constexpr Frame pal224{320, 224, true};
inline constexpr Frame pal240{320, 240, true};

struct Fit {
    double contentAspect = 0;
    double displayAspect = 0;
    double barFraction = 0;  // share of the display's width or height the bars take
    BarAxis axis = BarAxis::none;

    bool operator==(const Fit&) const = default;
};

struct ViewportInset {
    int64_t unusedWidth = 0;
    int64_t unusedHeight = 0;

    bool fills() const { return unusedWidth == 0 && unusedHeight == 0; }
    bool operator==(const ViewportInset&) const = default;
};

struct Mismatch {
    std::string shippedSize{};
    double shippedAspect = 0;
    double coreAspect = 0;
    Fit fit{};
    double fullToCoreRatio = 0;
    bool sessionIndexIsCustom = false;

    bool operator==(const Mismatch&) const = default;
};

// The picture shape the core produces; absent for `uncorrected`.
std::optional<double> coreDisplayAspect(const Frame& frame, CoreOption option);
double pixelAspect(int64_t width, int64_t height);
// "<width>x<height>" with whole numbers of 1 or more, or absent.
std::optional<std::pair<int64_t, int64_t>> parseDisplaySize(std::string_view text);
std::optional<double> aspect(std::string_view displaySize);
// "<round(aspect × height)>x<height>". A product that is not a positive finite number gives width 0
// (the width of the nearest sensible aspect); one beyond the 64-bit range gives the largest width.
std::string sizedDisplay(double aspect, int64_t height);
Fit fit(double contentAspect, double displayAspect, double tolerance);
// How much of the display the viewport leaves unused; each side at least 0.
std::optional<ViewportInset> absoluteViewportInset(std::string_view display, int64_t viewportWidth,
                                                   int64_t viewportHeight);
std::optional<Mismatch> reportedMismatch(const Frame& frame, CoreOption option);

}  // namespace vantle::GenesisAspect

namespace vantle {
template <>
struct StoredTexts<GenesisAspect::BarAxis> {
    using E = GenesisAspect::BarAxis;
    static constexpr std::array<std::pair<E, std::string_view>, 3> table{
        {{E::none, "none"}, {E::pillarbox, "pillarbox"}, {E::letterbox, "letterbox"}}};
};
}  // namespace vantle
