// Converts decoded frames of many widths, odd and even, through the conversions the player and the
// last-frame capture use, with every C++ allocation of this program followed by a fence of canary
// bytes. A conversion that writes past the buffer it was given breaks the fence; the program reports
// which conversion and size did it and fails. Built optimised and without the sanitizers, so the
// libraries' vector code runs as it does in the shipped program.

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "VantleNativeStream/FrameScaler.hpp"
#include "VantleNativeStream/VideoFrame.hpp"
#include "VideoFrameStorage.hpp"

namespace {

// Every block: a header holding its size, the caller's bytes, then the fence.
constexpr std::size_t headerBytes = 32;  // keeps the caller's bytes 16-byte aligned, as malloc's are
constexpr std::size_t fenceBytes = 256;
constexpr std::uint64_t liveMark = 0x6c69766566656e63ULL;
constexpr unsigned char canary = 0xA5;

struct Header {
    std::uint64_t mark;
    std::size_t size;
};

Header* headerOf(const void* pointer) {
    return reinterpret_cast<Header*>(static_cast<unsigned char*>(const_cast<void*>(pointer)) - headerBytes);
}

// The offset of the first damaged fence byte after `pointer`'s block, or -1 when the fence is whole.
long damagedFenceOffset(const void* pointer) {
    const Header* header = headerOf(pointer);
    const auto* fence = static_cast<const unsigned char*>(pointer) + header->size;
    for (std::size_t i = 0; i < fenceBytes; ++i) {
        if (fence[i] != canary) return static_cast<long>(i);
    }
    return -1;
}

// Rewrites a damaged fence once its damage is reported, so that one overrun does not stop the run
// at the block's release and the remaining shapes are still checked.
void restoreFence(const void* pointer) {
    std::memset(static_cast<unsigned char*>(const_cast<void*>(pointer)) + headerOf(pointer)->size, canary, fenceBytes);
}

void* fencedAllocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(headerBytes + size + fenceBytes));
    if (!block) return nullptr;
    auto* header = reinterpret_cast<Header*>(block);
    header->mark = liveMark;
    header->size = size;
    std::memset(block + headerBytes + size, canary, fenceBytes);
    return block + headerBytes;
}

void fencedRelease(void* pointer) noexcept {
    if (!pointer) return;
    Header* header = headerOf(pointer);
    if (header->mark != liveMark) {
        std::fprintf(stderr, "FENCE: a block's header was overwritten (or freed twice) at %p\n", pointer);
        std::abort();
    }
    if (const long offset = damagedFenceOffset(pointer); offset >= 0) {
        std::fprintf(stderr, "FENCE: %zu-byte block written past its end (fence byte %ld) when freed\n", header->size,
                     offset);
        std::abort();
    }
    header->mark = 0;
    std::free(header);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = fencedAllocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = fencedAllocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return fencedAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return fencedAllocate(size); }
void operator delete(void* p) noexcept { fencedRelease(p); }
void operator delete[](void* p) noexcept { fencedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { fencedRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { fencedRelease(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { fencedRelease(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { fencedRelease(p); }

namespace {

using vantle::FrameScaler;
using vantle::VideoFrame;

int failures = 0;

void fail(const std::string& what) {
    ++failures;
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
}

// A frame laid out as the decoder's buffer pool lays one out, each luma row one grey level and the
// chroma neutral, so every converted row must be one flat colour, lighter as the rows go down.
std::shared_ptr<VideoFrame::Storage> makeFrame(AVPixelFormat format, int width, int height) {
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    for (int y = 0; y < height; ++y) {
        std::memset(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                    16 + (y * 200) / std::max(1, height - 1), static_cast<std::size_t>(width));
    }
    const int chromaHeight = -((-height) >> descriptor->log2_chroma_h);
    for (int plane = 1; plane < 4 && frame->data[plane]; ++plane) {
        for (int y = 0; y < chromaHeight; ++y) {
            std::memset(frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane], 128,
                        static_cast<std::size_t>(frame->linesize[plane]));
        }
    }
    auto storage = std::make_shared<VideoFrame::Storage>(frame, 0);
    av_frame_free(&frame);
    return storage;
}

std::string describe(const char* road, AVPixelFormat format, int width, int height, int toWidth = 0, int toHeight = 0) {
    std::string text = std::string(road) + " " + av_get_pix_fmt_name(format) + " " + std::to_string(width) + "x" +
                       std::to_string(height);
    if (toWidth > 0) text += " -> " + std::to_string(toWidth) + "x" + std::to_string(toHeight);
    return text;
}

// The last-frame capture: a tight RGBA picture whose rows are each one flat grey, in order.
void checkImage(AVPixelFormat format, int width, int height) {
    const auto storage = makeFrame(format, width, height);
    if (!storage) return fail(describe("allocate", format, width, height));
    const VideoFrame frame(storage);
    const auto image = frame.toImage();
    const std::string what = describe("toImage", format, width, height);
    if (!image) return fail(what + ": no picture");
    if (const long offset = damagedFenceOffset(image->rgba().data()); offset >= 0) {
        restoreFence(image->rgba().data());
        return fail(what + ": wrote past its buffer (fence byte " + std::to_string(offset) + ")");
    }
    if (image->width() != width || image->height() != height) return fail(what + ": wrong size");
    int previous = -1;
    for (int y = 0; y < height; ++y) {
        const auto first = image->pixel(0, y);
        for (int x = 1; x < width; ++x) {
            if (!(image->pixel(x, y) == first)) {
                return fail(what + ": row " + std::to_string(y) + " is not one colour (rows packed wrongly)");
            }
        }
        if (first.g + 2 < previous) return fail(what + ": row " + std::to_string(y) + " is out of order");
        previous = first.g;
    }
}

// The player's conversion: same size, scaled up and down to odd sizes, cropped, crisp.
void checkScaled(AVPixelFormat format, int width, int height) {
    const auto storage = makeFrame(format, width, height);
    if (!storage) return fail(describe("allocate", format, width, height));
    const VideoFrame frame(storage);
    const FrameScaler::Target targets[] = {
        {},
        {width / 2 + 1, height / 2 + 1, std::nullopt, false},
        {width + 7, height + 3, std::nullopt, false},
        {width * 3 / 2 + 5, height * 3 / 2 + 1, std::nullopt, true},
        {0, 0, 4.0 / 3.0, false},
        {width / 3 + 2, height / 3 + 2, 4.0 / 3.0, true},
    };
    FrameScaler scaler;
    for (const auto& target : targets) {
        const auto picture = scaler.convert(frame, target);
        const std::string what = describe("FrameScaler", format, width, height, target.width, target.height);
        if (!picture) {
            fail(what + ": no picture");
            continue;
        }
        if (const long offset = damagedFenceOffset(picture->pixels.get()); offset >= 0) {
            restoreFence(picture->pixels.get());
            fail(what + ": wrote past its buffer (fence byte " + std::to_string(offset) + ")");
        }
        // Every row's pixels are one colour (each source row is): a row shifted by a wrong stride
        // would mix two greys or the padding's bytes.
        for (int y = 0; y < picture->height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(picture->pixels.get() +
                                                                     static_cast<std::ptrdiff_t>(y) * picture->stride);
            for (int x = 1; x < picture->width; ++x) {
                if ((row[x] & 0xFFFFFF) != (row[0] & 0xFFFFFF)) {
                    fail(what + ": row " + std::to_string(y) + " is not one colour");
                    y = picture->height;
                    break;
                }
            }
        }
    }
}

}  // namespace

int main() {
    av_log_set_level(AV_LOG_ERROR);
    // Widths of every remainder modulo 16 and 64 (8 mod 16 is where the converters overran: 1080,
    // 1000, 1240), the demo handheld's screen and common phone screens.
    const int widths[] = {1,   2,   3,   7,   8,   15,  16,  17,  24,   31,   33,   40,   63,   64,  65,
                          72,  100, 120, 127, 129, 200, 360, 562, 719,  720,  1000, 1016, 1079, 1080};
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV444P};
    int checked = 0;
    for (const AVPixelFormat format : formats) {
        for (const int width : widths) {
            for (const int height : {1, 2, 9, 30}) {
                checkImage(format, width, height);
                checkScaled(format, width, height);
                ++checked;
            }
        }
    }
    // Whole screens of real handhelds and of the demo handheld, both orientations.
    const int screens[][2] = {{1080, 1920}, {1920, 1080}, {1080, 2400}, {1240, 1080}, {1000, 562}, {640, 480}};
    for (const auto& screen : screens) {
        for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}) {
            checkImage(format, screen[0], screen[1]);
            checkScaled(format, screen[0], screen[1]);
            ++checked;
        }
    }
    std::printf("%d frame shapes converted, %d failures\n", checked, failures);
    return failures == 0 ? 0 : 1;
}
