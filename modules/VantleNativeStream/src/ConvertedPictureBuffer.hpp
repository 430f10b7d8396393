#pragma once

#include <cstddef>

namespace vantle {

// The shape of every buffer that libswscale or libyuv writes a converted picture into. Their vector
// code stores whole SIMD blocks: a row can be written up to a block past its last pixel, and so the
// last row past the end of a buffer that holds exactly width × height pixels. AddressSanitizer does
// not see stores made from assembly, so such an overrun silently corrupts the heap. Rows therefore
// start on 64-byte boundaries and every buffer ends with a spare block of 64 bytes (the widest
// vector, AVX-512), the same room FFmpeg leaves after its own frame buffers.
struct ConvertedPictureBuffer {
    static constexpr int rowAlignment = 64;
    static constexpr std::size_t tailPadding = 64;

    // Bytes from one row to the next for rows of `rowBytes` bytes.
    static constexpr int stride(int rowBytes) { return (rowBytes + rowAlignment - 1) / rowAlignment * rowAlignment; }
    // Bytes to allocate for `rows` rows `stride` bytes apart.
    static constexpr std::size_t size(int stride, int rows) {
        return static_cast<std::size_t>(stride) * static_cast<std::size_t>(rows) + tailPadding;
    }
};

}  // namespace vantle
