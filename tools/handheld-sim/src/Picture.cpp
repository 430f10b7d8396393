/*
 * Paints a synthetic test picture into three-plane 4:2:0 memory, with every part placed by
 * arithmetic on the picture size and the frame number. pictureLayout does that arithmetic without
 * touching pixels, so a reader of a decoded frame can ask it where each part should be.
 * drawPicture takes the layout and paints back to front through fillLuma and fillChroma, later
 * parts covering earlier ones. renderPicture allocates a tightly packed buffer and hands it to
 * drawPicture. No state is kept between calls, so equal arguments give equal pixels.
 */
#include "Picture.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace sim {
namespace {

// A 5 x 7 bitmap font: each glyph is seven rows of five columns, '#' set.
struct Glyph {
    char character;
    // drawPicture indexes all seven rows and the first five characters of each, so a new glyph
    // needs the full 7 by 5 pattern.
    const char* rows[7];
};

// Searched from the front by glyphFor, so order matters only for the first entry, the blank, which
// is the last fallback. Letters are held in upper case only.
const Glyph kFont[] = {
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'_', {".....", ".....", ".....", ".....", ".....", ".....", "#####"}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}},
    {'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}},
    {')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}},
    {'[', {".###.", ".#...", ".#...", ".#...", ".#...", ".#...", ".###."}},
    {']', {".###.", "...#.", "...#.", "...#.", "...#.", "...#.", ".###."}},
    {'\'', {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}},
    {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {'&', {".##..", "#..#.", "#.#..", ".#...", "#.#.#", "#..#.", ".##.#"}},
    {'#', {".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
};

const Glyph& glyphFor(char character) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 become where char is signed.
    char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    for (const auto& glyph : kFont) {
        if (glyph.character == wanted) return glyph;
    }
    // A character without a glyph is drawn as a question mark, so it still takes up its place in
    // the label.
    for (const auto& glyph : kFont) {
        if (glyph.character == '?') return glyph;
    }
    return kFont[0];
}

constexpr uint8_t kBackgroundLuma = 48;
// 235 and 16 are white and black in limited-range video, where luma does not use the full 0 to
// 255.
constexpr uint8_t kInk = 235;
constexpr uint8_t kOff = 16;
// The moving mark: teal, about RGB (20, 140, 110).
constexpr uint8_t kMarkLuma = 102;
constexpr uint8_t kMarkU = 133;
constexpr uint8_t kMarkV = 77;

void fillLuma(const PlaneView& p, int x, int y, int w, int h, uint8_t value) {
    x = std::max(0, x);
    y = std::max(0, y);
    // The size is cut to what remains right of and below the start. A rectangle that begins past
    // the edge ends up with a size of zero or less and must return here, since the cast to size_t
    // below would turn a negative width into a huge count.
    w = std::min(w, p.width - x);
    h = std::min(h, p.height - y);
    if (w <= 0 || h <= 0) return;
    for (int row = y; row < y + h; ++row) std::memset(p.y + static_cast<size_t>(row) * p.yStride + x, value, static_cast<size_t>(w));
}

// Fills the chroma of a rectangle whose corners lie on even coordinates.
void fillChroma(const PlaneView& p, int x, int y, int w, int h, uint8_t u, uint8_t v) {
    // Each chroma sample covers 2 by 2 pixels, so position and size are halved. Only the rows are
    // limited below; the caller must keep x and w inside the picture.
    int cx = x / 2, cy = y / 2, cw = w / 2, ch = h / 2;
    for (int row = cy; row < cy + ch && row < p.height / 2; ++row) {
        std::memset(p.u + static_cast<size_t>(row) * p.uStride + cx, u, static_cast<size_t>(cw));
        std::memset(p.v + static_cast<size_t>(row) * p.vStride + cx, v, static_cast<size_t>(cw));
    }
}

}  // namespace

PictureLayout pictureLayout(int width, int height, uint64_t frame) {
    PictureLayout layout{};
    // Clearing the lowest bit with & ~1 rounds down to an even number, here and below, so that the
    // square and the mark cover whole chroma samples.
    layout.stripHeight = std::max(4, (height / 24) & ~1);
    layout.cellWidth = width / 16;
    layout.squareSize = std::max(8, (height / 6) & ~1);
    layout.squareY = std::max(layout.stripHeight, (height - layout.squareSize - height / 16) & ~1);
    // The lower bound of 2 keeps the modulo below from dividing by zero when the square is as wide
    // as the picture.
    int track = std::max(2, width - layout.squareSize);
    int step = std::max(2, (width / 90) & ~1);
    // At 1280 x 720 the square is 120 wide, the track 1160 and the step 14, so frame 100 gives
    // 1400 % 1160 = 240. The product is taken in 64 bits because frame numbers may grow large; the
    // remainder always fits an int.
    layout.squareX = static_cast<int>((frame * static_cast<uint64_t>(step)) % static_cast<uint64_t>(track)) & ~1;

    // The mark keeps to the square of the shorter side around the middle, where a picture of any
    // game's shape lies whichever way the screen stands.
    const int side = std::min(width, height);
    layout.markSize = std::max(4, (side / 12) & ~1);
    const int trackWidth = std::max(layout.markSize, side * 4 / 5);
    const int travel = std::max(2, (trackWidth - layout.markSize) & ~1);
    const int markStep = std::max(2, (side / 120) & ~1);
    // A triangle wave: swing runs from 0 to just under twice the travel, and its second half is
    // mirrored into the way back. At 1280 x 720 travel is 516 and the step 6, so frame 100 has
    // swing 600 and offset 1032 - 600 = 432, which puts markX at 352 + 432 = 784.
    const auto swing = static_cast<int>((frame * static_cast<uint64_t>(markStep)) % static_cast<uint64_t>(2 * travel));
    const int offset = swing <= travel ? swing : 2 * travel - swing;
    layout.markX = ((width - trackWidth) / 2 + offset) & ~1;
    layout.markY = std::min(height - layout.markSize, height / 2 + side * 3 / 20) & ~1;
    return layout;
}

void drawPicture(const PlaneView& p, const std::string& label, uint64_t frame) {
    PictureLayout layout = pictureLayout(p.width, p.height, frame);
    fillLuma(p, 0, 0, p.width, p.height, kBackgroundLuma);
    fillChroma(p, 0, 0, p.width, p.height, 128, 128);

    fillLuma(p, layout.markX, layout.markY, layout.markSize, layout.markSize, kMarkLuma);
    fillChroma(p, layout.markX, layout.markY, layout.markSize, layout.markSize, kMarkU, kMarkV);

    for (int cell = 0; cell < 16; ++cell) {
        // Cell 0 shows bit 15 and cell 15 shows bit 0, so frame 5 lights cells 13 and 15. The
        // pattern repeats after 65536 frames.
        bool one = ((frame >> (15 - cell)) & 1u) != 0;
        int x = cell * layout.cellWidth;
        // At width 1000 a cell is 62 wide and the last starts at 930, so it takes 70 to reach the
        // edge.
        int w = cell == 15 ? p.width - x : layout.cellWidth;
        fillLuma(p, x, 0, w, layout.stripHeight, one ? kInk : kOff);
    }

    if (!label.empty()) {
        // Each glyph takes five columns plus one of spacing, with none after the last: five
        // characters need 29.
        int columns = static_cast<int>(label.size()) * 6 - 1;
        // The largest whole scale that fits nine tenths of the width and a quarter of the height,
        // but at least 1. Five characters at 1280 x 720 give min(1152 / 29, 180 / 7) = min(39, 25)
        // = 25.
        int scale = std::max(1, std::min(p.width * 9 / 10 / columns, p.height / 4 / 7));
        int textWidth = columns * scale;
        int left = (p.width - textWidth) / 2;
        int top = (p.height - 7 * scale) / 2;
        for (size_t i = 0; i < label.size(); ++i) {
            // The label is read byte by byte, so a character of two UTF-8 bytes shows as two
            // question marks.
            const Glyph& glyph = glyphFor(label[i]);
            int x0 = left + static_cast<int>(i) * 6 * scale;
            for (int row = 0; row < 7; ++row) {
                for (int column = 0; column < 5; ++column) {
                    // Only luma is written, so the ink keeps whatever chroma lies beneath: neutral
                    // over the background, teal where the mark passes.
                    if (glyph.rows[row][column] == '#') fillLuma(p, x0 + column * scale, top + row * scale, scale, scale, kInk);
                }
            }
        }
    }

    // Painted last, so the square hides whatever it overlaps.
    fillLuma(p, layout.squareX, layout.squareY, layout.squareSize, layout.squareSize, 82);
    fillChroma(p, layout.squareX, layout.squareY, layout.squareSize, layout.squareSize, 90, 240);
}

void drawBlack(const PlaneView& p) {
    fillLuma(p, 0, 0, p.width, p.height, kOff);
    // 128 is neutral chroma; zeroed chroma planes would show as green instead of black.
    fillChroma(p, 0, 0, p.width, p.height, 128, 128);
}

std::vector<uint8_t> renderPicture(int width, int height, const std::string& label, uint64_t frame) {
    // Y takes width x height bytes, and U and V a quarter of that each, hence the factor 3 / 2.
    // The cast comes first so that the product is not computed in int.
    std::vector<uint8_t> buffer(static_cast<size_t>(width) * height * 3 / 2);
    uint8_t* y = buffer.data();
    uint8_t* u = y + static_cast<size_t>(width) * height;
    uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
    drawPicture(PlaneView{y, width, u, width / 2, v, width / 2, width, height}, label, frame);
    return buffer;
}

}  // namespace sim
