#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>

#include "VantleNativeStream/VideoFrame.hpp"

namespace vantle {

// A reference to a decoded AVFrame; the pixels stay in the decoder's buffer pool.
struct VideoFrame::Storage {
    AVFrame* frame = nullptr;
    std::uint64_t pts = 0;

    Storage(const AVFrame* source, std::uint64_t presentationTime) : frame(av_frame_clone(source)), pts(presentationTime) {}
    ~Storage() { av_frame_free(&frame); }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
};

}  // namespace vantle
