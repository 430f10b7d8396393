#include "VantleNativeStream/FrameScaler.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

#include "VantleNativeStream/PlayerChromeLayout.hpp"
#include "VideoFrameStorage.hpp"

namespace vantle {

struct FrameScaler::Context {
    SwsContext* sws = nullptr;
    int srcWidth = 0, srcHeight = 0, srcFormat = -1, dstWidth = 0, dstHeight = 0;
    bool sharp = false;
    ~Context() { sws_freeContext(sws); }
};

FrameScaler::FrameScaler() : context_(std::make_unique<Context>()) {}
FrameScaler::~FrameScaler() = default;

std::optional<DisplayPicture> FrameScaler::convert(const VideoFrame& frame, const Target& target) {
    const AVFrame* f = frame.storage().frame;
    if (!f || f->width <= 0 || f->height <= 0) return std::nullopt;
    const auto* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    if (!descriptor) return std::nullopt;

    // The crop starts on a whole chroma sample so that every plane's pointer moves by whole samples.
    const PlayerChromeLayout::Rect crop = PlayerChromeLayout::gameCrop({double(f->width), double(f->height)}, target.cropAspect);
    const int alignX = 1 << descriptor->log2_chroma_w, alignY = 1 << descriptor->log2_chroma_h;
    int cropX = static_cast<int>(std::lround(crop.x)) / alignX * alignX;
    int cropY = static_cast<int>(std::lround(crop.y)) / alignY * alignY;
    int cropW = std::clamp(static_cast<int>(std::lround(crop.width)), 1, f->width - cropX);
    int cropH = std::clamp(static_cast<int>(std::lround(crop.height)), 1, f->height - cropY);

    const int dstW = target.width > 0 ? target.width : cropW;
    const int dstH = target.height > 0 ? target.height : cropH;
    Context& c = *context_;
    if (!c.sws || c.srcWidth != cropW || c.srcHeight != cropH || c.srcFormat != f->format || c.dstWidth != dstW ||
        c.dstHeight != dstH || c.sharp != target.sharp) {
        sws_freeContext(c.sws);
        c.sws = sws_getContext(cropW, cropH, static_cast<AVPixelFormat>(f->format), dstW, dstH, AV_PIX_FMT_BGR0,
                               target.sharp ? SWS_POINT : SWS_BILINEAR, nullptr, nullptr, nullptr);
        c.srcWidth = cropW;
        c.srcHeight = cropH;
        c.srcFormat = f->format;
        c.dstWidth = dstW;
        c.dstHeight = dstH;
        c.sharp = target.sharp;
        if (!c.sws) return std::nullopt;
    }

    const bool planar = (descriptor->flags & AV_PIX_FMT_FLAG_PLANAR) != 0;
    if (!planar && (cropX != 0 || cropY != 0)) {
        // Packed layouts (not what the decoder gives) are converted whole rather than cut wrongly.
        return convert(frame, Target{target.width, target.height, std::nullopt, target.sharp});
    }
    const int bytesPerSample = std::max(1, static_cast<int>(descriptor->comp[0].step));
    const std::uint8_t* source[4] = {};
    int sourceStride[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (!f->data[i]) continue;
        const bool chroma = i == 1 || i == 2;
        const int x = chroma ? cropX >> descriptor->log2_chroma_w : cropX;
        const int y = chroma ? cropY >> descriptor->log2_chroma_h : cropY;
        source[i] = f->data[i] + static_cast<std::ptrdiff_t>(y) * f->linesize[i] + x * bytesPerSample;
        sourceStride[i] = f->linesize[i];
    }

    DisplayPicture picture;
    picture.width = dstW;
    picture.height = dstH;
    picture.stride = (dstW * 4 + 63) / 64 * 64;
    picture.pixels = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[static_cast<std::size_t>(picture.stride) * dstH]);
    picture.pts = frame.pts();
    picture.sourceWidth = f->width;
    picture.sourceHeight = f->height;
    std::uint8_t* destination[4] = {picture.pixels.get(), nullptr, nullptr, nullptr};
    int destinationStride[4] = {picture.stride, 0, 0, 0};
    const int rows = sws_scale(c.sws, source, sourceStride, 0, cropH, destination, destinationStride);
    if (rows != dstH) return std::nullopt;
    return picture;
}

}  // namespace vantle
