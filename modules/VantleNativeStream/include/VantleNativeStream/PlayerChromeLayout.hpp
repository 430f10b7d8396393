#pragma once

#include <optional>
#include <string>

// The geometry of the game window, as pure arithmetic: where the picture sits in the content area
// (fitted to the game's aspect, or scaled by whole pixels), the picture-scale readout, when a new
// stream size may reshape the window, the content's minimum size, how the window follows a new
// content shape without leaving the screen, and how a still is cut down to the game's picture.
// Sizes and rectangles are in logical pixels (points); a stream size counts stream pixels, and one
// stream pixel per point is scale 1.
namespace vantle::PlayerChromeLayout {

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
    bool positive() const { return width > 0 && height > 0; }
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
    double midX() const { return x + width * 0.5; }
    double midY() const { return y + height * 0.5; }
    Size size() const { return {width, height}; }
};

// The largest whole-number scaling of `stream` that fits in `in`, centred; none below scale 1 or
// for a side that is not above 0.
std::optional<Rect> integerPixelFrame(Size stream, Rect in);

// The largest rectangle of width ÷ height = `aspect` inside `in`, centred; `in` unchanged for an
// aspect that is not a finite number above 0 or for an empty `in`.
Rect aspectFitFrame(double aspect, Rect in);

// "1.7×", "12×", "3×" (integer scaling at scale 3.7) or "—" when a size is empty.
std::string pictureReadout(Size stream, Size content, bool integer);

// Whether a new stream size may reshape the window: never for an empty size, always when the shape
// is not locked or nothing is known yet; otherwise only for the same shape (within 2 %) and at least
// half the area.
bool shouldReshapeWindow(Size current, Size incoming, bool aspectLocked);

// The content's minimum size for a content shape: 240 high for shapes at least 4:3 wide, else 320
// wide; 320 × 240 for a size without two sides above 1.
Size contentMinimumSize(Size content);

// A game aspect ratio worth using: finite and above 0.
std::optional<double> validAspect(std::optional<double> ratio);

// The part of a stream (or still) of `size` that a game of aspect `gameAspect` covers, centred: the
// whole size without a valid aspect or for an empty size.
Rect gameCrop(Size size, std::optional<double> gameAspect);

// Where the picture goes in the content `bounds`: the integer frame when integer scaling is on and
// one fits, else the game's aspect fitted in, else the whole bounds.
Rect pictureFrame(Rect bounds, Size streamPixels, std::optional<double> gameAspect, bool integerScale);

// The content size a window of content size `current` takes for the new shape `requested`: none when
// the shapes agree within 0.01 (no resize). Otherwise the width stays (1 when it is not above 1) and
// the height follows the new shape; the result is then shrunk, keeping its shape, so that it fits in
// `available` (the screen's available area less the window frame), and never below `minimum` unless
// the screen itself is smaller.
std::optional<Size> reshapedContent(Size current, Size requested, Size available, Size minimum);

// `size` shrunk, keeping its shape, to fit in `available`; unchanged when it fits or when `available`
// is empty.
Size fitWithin(Size size, Size available);

}  // namespace vantle::PlayerChromeLayout
