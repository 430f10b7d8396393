#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "VantleSupport/Error.hpp"

namespace vantle {

// The modules of a QR code for a text, over libqrencode: byte mode, error correction level M, the
// smallest version that holds the text. Views draw it (dark modules on a light ground, with a quiet
// zone of four modules around it).
struct QRCodeMatrix {
    int size = 0;                    // modules per side
    std::vector<std::uint8_t> dark;  // size × size, row by row; 1 for a dark module

    bool isDark(int x, int y) const { return dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)] != 0; }

    // Throws vantle::Error when the text does not fit in any QR code.
    static QRCodeMatrix encode(std::string_view text);
};

}  // namespace vantle
