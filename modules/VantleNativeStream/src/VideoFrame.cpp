/*
 * Gives read access to a decoded picture and converts it to an RGBA image on request. The planes
 * aren't copied: the accessors point into the frame held by the shared storage, so a plane pointer
 * is good only while something still holds that storage. Only toImage() makes pixels of its own.
 */
#include "VantleNativeStream/VideoFrame.hpp"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <stdexcept>

#include "ConvertedPictureBuffer.hpp"
#include "Libav.hpp"
#include "VideoFrameStorage.hpp"

namespace vantle {

VideoFrame::VideoFrame(std::shared_ptr<const Storage> storage) : storage_(std::move(storage)) {
    // Storage clones the frame, and av_frame_clone gives null when it fails; catching that here
    // lets the accessors use the frame without a check.
    if (!storage_ || !storage_->frame) throw std::invalid_argument("video frame without a picture");
}

int VideoFrame::width() const { return storage_->frame->width; }
int VideoFrame::height() const { return storage_->frame->height; }
std::uint64_t VideoFrame::pts() const { return storage_->pts; }

VideoFrame::Layout VideoFrame::layout() const {
    switch (storage_->frame->format) {
    case AV_PIX_FMT_YUV420P:
        return Layout::yuv420p;
    case AV_PIX_FMT_YUVJ420P:
        return Layout::yuvj420p;
    default:
        return Layout::other;
    }
}

const std::uint8_t* VideoFrame::plane(int index) const {
    // An index in range can still give null, for a plane that the picture's format doesn't use.
    if (index < 0 || index >= AV_NUM_DATA_POINTERS) return nullptr;
    return storage_->frame->data[index];
}

int VideoFrame::stride(int index) const {
    if (index < 0 || index >= AV_NUM_DATA_POINTERS) return 0;
    return storage_->frame->linesize[index];
}

std::optional<Image> VideoFrame::toImage() const {
    const AVFrame* frame = storage_->frame;
    if (frame->width <= 0 || frame->height <= 0) return std::nullopt;
    // Source and destination have the same size, so only the pixel format changes.
    SwsContext* sws = libav().sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr,
                                     nullptr);
    if (!sws) return std::nullopt;
    // The converter writes into aligned, padded rows; they are then packed in place into the tight
    // rows an Image holds (shrinking the vector keeps its allocation, so nothing is copied twice).
    const int rowBytes = frame->width * 4;
    const int stride = ConvertedPictureBuffer::stride(rowBytes);
    std::vector<std::uint8_t> rgba(ConvertedPictureBuffer::size(stride, frame->height));
    std::uint8_t* destination[4] = {rgba.data(), nullptr, nullptr, nullptr};
    int destinationStride[4] = {stride, 0, 0, 0};
    const int rows = libav().sws_scale(sws, frame->data, frame->linesize, 0, frame->height, destination, destinationStride);
    libav().sws_freeContext(sws);
    // Checked after the context is freed, so a short conversion leaks nothing.
    if (rows != frame->height) return std::nullopt;
    if (stride != rowBytes) {
        // Row 0 is already in place. Going downwards, each row moves to a lower address and can't
        // overwrite one not yet moved. With 1080 bytes a row and a stride of 1088, row 1 moves
        // from 1088 to 1080; the ranges overlap, hence memmove.
        for (int y = 1; y < frame->height; ++y) {
            std::memmove(rgba.data() + static_cast<std::size_t>(y) * rowBytes,
                         rgba.data() + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(rowBytes));
        }
    }
    rgba.resize(static_cast<std::size_t>(rowBytes) * frame->height);
    return Image(frame->width, frame->height, std::move(rgba));
}

}  // namespace vantle
