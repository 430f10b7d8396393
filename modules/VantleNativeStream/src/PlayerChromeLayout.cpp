/*
 * Places the stream picture inside a window and works out sizes for the window around it.
 * pictureFrame tries a whole-number scale first, then the game's aspect, then the full bounds,
 * while reshapedContent derives a new content size and passes it through fitWithin. The functions
 * keep no state and depend only on their arguments.
 */
#include "VantleNativeStream/PlayerChromeLayout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vantle::PlayerChromeLayout {

std::optional<Rect> integerPixelFrame(Size stream, Rect in) {
    if (!stream.positive() || !in.size().positive()) return std::nullopt;
    // A 160x144 stream in 1000x700 could grow 4.86 times; floored to 4 it is 640x576, centred at
    // 180, 62.
    const double scale = std::floor(std::min(in.width / stream.width, in.height / stream.height));
    if (scale < 1) return std::nullopt;
    const double width = stream.width * scale, height = stream.height * scale;
    return Rect{in.midX() - width * 0.5, in.midY() - height * 0.5, width, height};
}

Rect aspectFitFrame(double aspect, Rect in) {
    if (!std::isfinite(aspect) || aspect <= 0 || !in.size().positive()) return in;
    // The tighter side decides: a 4:3 picture in 800x450 wants 600 high, gets 450 and so is 600
    // wide.
    const double height = std::min(in.width / aspect, in.height);
    const double width = aspect * height;
    return Rect{in.midX() - width * 0.5, in.midY() - height * 0.5, width, height};
}

std::string pictureReadout(Size stream, Size content, bool integer) {
    if (!stream.positive() || !content.positive()) return "—";
    const double s = std::min(content.width / stream.width, content.height / stream.height);
    char text[64];
    // Floored like integerPixelFrame, so 4.86 reads 4× here and 4.9× otherwise. Below 1 no whole
    // scale fits, and the decimal form is used.
    if (integer && s >= 1) {
        std::snprintf(text, sizeof text, "%.0f×", std::floor(s));
    } else if (s >= 10) {
        std::snprintf(text, sizeof text, "%.0f×", s);
    } else {
        std::snprintf(text, sizeof text, "%.1f×", s);
    }
    return text;
}

bool shouldReshapeWindow(Size current, Size incoming, bool aspectLocked) {
    if (!incoming.positive()) return false;
    if (!aspectLocked) return true;
    if (!current.positive()) return true;
    const double r = current.width / current.height;
    // With the aspect locked, only a shape within 2% of the current one may reshape the window,
    // and only with at least half its area: 640x480 accepts 480x360 but not 320x240.
    if (std::abs(r - incoming.width / incoming.height) / r >= 0.02) return false;
    return incoming.width * incoming.height >= 0.5 * current.width * current.height;
}

Size contentMinimumSize(Size content) {
    if (content.width > 1 && content.height > 1) {
        const double a = content.width / content.height;
        // Pins one side so that the result is at least 320x240 in any shape: 16:9 gives 427x240, a
        // square 320x320.
        if (a >= 1.3333333333333333) return {std::max(1.0, std::round(240 * a)), 240};
        return {320, std::max(1.0, std::round(320 / a))};
    }
    return {320, 240};
}

std::optional<double> validAspect(std::optional<double> ratio) {
    if (ratio && std::isfinite(*ratio) && *ratio > 0) return ratio;
    return std::nullopt;
}

Rect gameCrop(Size size, std::optional<double> gameAspect) {
    const auto r = validAspect(gameAspect);
    if (!r || !size.positive()) return {0, 0, size.width, size.height};
    const double w = size.width, h = size.height;
    // A square game in 800x600 is narrower than the area, so it takes 600x600 starting at x 100.
    if (*r < w / h) return {(w - h * *r) * 0.5, 0, h * *r, h};
    return {0, (h - w / *r) * 0.5, w, w / *r};
}

Rect pictureFrame(Rect bounds, Size streamPixels, std::optional<double> gameAspect, bool integerScale) {
    if (integerScale) {
        if (auto frame = integerPixelFrame(streamPixels, bounds)) return *frame;
    }
    if (auto r = validAspect(gameAspect)) return aspectFitFrame(*r, bounds);
    return bounds;
}

Size fitWithin(Size size, Size available) {
    if (!available.positive() || !size.positive()) return size;
    // The 1.0 caps the scale, so a size is shrunk but never enlarged.
    const double scale = std::min({1.0, available.width / size.width, available.height / size.height});
    return {size.width * scale, size.height * scale};
}

std::optional<Size> reshapedContent(Size current, Size requested, Size available, Size minimum) {
    if (!requested.positive()) return std::nullopt;
    const double shape = requested.width / requested.height;
    if (current.height > 0 && std::abs(current.width / current.height - shape) < 0.01) {
        // Same shape: only a window that no longer fits the screen changes size.
        const Size fitted = fitWithin(current, available);
        if (fitted == current) return std::nullopt;
        return fitted;
    }
    const double width = current.width > 1 ? current.width : 1;
    Size next{width, requested.height * width / requested.width};
    // Grow back to the minimum size first (a 1-wide start), then keep the whole window on screen.
    if (next.width < minimum.width || next.height < minimum.height) {
        // A 1-wide start asked for 640x480 is 1x0.75; with a 320x240 minimum it grows 320 times to
        // 320x240.
        const double grow = std::max(minimum.width / next.width, minimum.height / next.height);
        next = {next.width * grow, next.height * grow};
    }
    // Done last, so on a small screen the available size wins over the minimum.
    return fitWithin(next, available);
}

}  // namespace vantle::PlayerChromeLayout
