#pragma once

#include <cstdint>

#include "Libav.hpp"
#include "VantleNativeStream/VideoFrame.hpp"

namespace vantle {

// A reference to a decoded AVFrame; the pixels stay in the decoder's buffer pool.
struct VideoFrame::Storage {
    AVFrame* frame = nullptr;
    std::uint64_t pts = 0;

    Storage(const AVFrame* source, std::uint64_t presentationTime) : frame(libav().av_frame_clone(source)), pts(presentationTime) {}
    ~Storage() { libav().av_frame_free(&frame); }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
};

}  // namespace vantle
