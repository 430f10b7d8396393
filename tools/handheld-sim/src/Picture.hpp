// The picture the simulated stream server shows: drawn the same way by the server and by the control
// tool (`handheld-sim-ctl stream-frame`), so a test can compare a decoded frame with the original.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// One planar 4:2:0 picture (I420): Y plane of width x height, U and V planes of half width and height.
struct PlaneView {
    uint8_t* y;
    int yStride;
    uint8_t* u;
    int uStride;
    uint8_t* v;
    int vStride;
    int width;   // even
    int height;  // even
};

// Geometry of the picture's parts, for tests that read a decoded frame.
struct PictureLayout {
    int stripHeight;  // the frame-number strip along the top edge
    int cellWidth;    // each of its 16 cells (the last one takes the remainder)
    int squareSize;   // the moving square
    int squareY;      // its top edge
    int squareX;      // its left edge in this frame
    int markSize;     // the mark that moves through the middle of the picture
    int markY;        // its top edge
    int markX;        // its left edge in this frame
};

PictureLayout pictureLayout(int width, int height, uint64_t frame);

// Draws frame number `frame` showing `label`:
// - a strip along the top edge of 16 cells holding the frame number's low 16 bits, most significant
//   first (luma 235 for a one, 16 for a zero);
// - the label in capital letters, white, centred on a dark grey background (luma 48);
// - a red square that moves along the bottom from left to right by a fixed step each frame;
// - a teal mark that sweeps to and fro just below the middle, inside the part of the screen any
//   game's picture covers (a game window cut to 4:3, 3:2 or 16:9 shows it move); it lies under the
//   label and is dark and low in red, so the label still reads the same in every frame.
void drawPicture(const PlaneView& picture, const std::string& label, uint64_t frame);

// A black picture: what a display whose top task shows nothing sends.
void drawBlack(const PlaneView& picture);

// The same picture as one contiguous I420 buffer (Y, then U, then V).
std::vector<uint8_t> renderPicture(int width, int height, const std::string& label, uint64_t frame);

}  // namespace sim
