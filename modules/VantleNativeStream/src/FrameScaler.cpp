#include "VantleNativeStream/FrameScaler.hpp"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "ConvertedPictureBuffer.hpp"
#include "Libav.hpp"
#include "VantleNativeStream/PlayerChromeLayout.hpp"
#include "VideoFrameStorage.hpp"

namespace vantle {

namespace {

// Picture buffers handed back when their picture is let go (on any thread), so a stream reuses the
// same few buffers instead of asking the system for fresh pages every frame. Only buffers of the
// current size are kept, and only a few: a picture being painted, one waiting and one converting.
struct BufferPool {
    static constexpr std::size_t kept = 4;
    std::mutex mutex;
    std::size_t size = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> free;

    static std::shared_ptr<std::uint8_t[]> take(const std::shared_ptr<BufferPool>& pool, std::size_t size) {
        std::unique_ptr<std::uint8_t[]> buffer;
        {
            std::lock_guard lock(pool->mutex);
            if (pool->size != size) {
                pool->free.clear();
                pool->size = size;
            } else if (!pool->free.empty()) {
                buffer = std::move(pool->free.back());
                pool->free.pop_back();
            }
        }
        if (!buffer) buffer.reset(new std::uint8_t[size]);
        return std::shared_ptr<std::uint8_t[]>(buffer.release(), [pool, size](std::uint8_t* pixels) {
            std::unique_ptr<std::uint8_t[]> back(pixels);
            std::lock_guard lock(pool->mutex);
            if (pool->size == size && pool->free.size() < kept) pool->free.push_back(std::move(back));
        });
    }
};

}  // namespace

struct FrameScaler::Context {
    std::shared_ptr<BufferPool> buffers = std::make_shared<BufferPool>();
    SwsContext* sws = nullptr;
    int srcWidth = 0, srcHeight = 0, srcFormat = -1, dstWidth = 0, dstHeight = 0;
    bool sharp = false;
    std::vector<std::uint8_t> planes;  // the three planes scaled to the picture's size
    ~Context() {
        if (sws) libav().sws_freeContext(sws);
    }
};

namespace {

// One pass on the calling thread. Slice threads bought nothing measurable for a 1080p frame (the
// conversion takes about 2 ms either way) and cost a wake-up of every helper per frame, which a busy
// machine delays by several milliseconds. Smooth scaling uses the fast bilinear filter: the picture
// is at most a little smaller than the stream, where it looks the same and costs a fifth less.
SwsContext* makeContext(int srcW, int srcH, int srcFormat, int dstW, int dstH, bool sharp) {
    SwsContext* sws = libav().sws_alloc_context();
    if (!sws) return nullptr;
    const int threads = 1;
    libav().av_opt_set_int(sws, "srcw", srcW, 0);
    libav().av_opt_set_int(sws, "srch", srcH, 0);
    libav().av_opt_set_int(sws, "src_format", srcFormat, 0);
    libav().av_opt_set_int(sws, "dstw", dstW, 0);
    libav().av_opt_set_int(sws, "dsth", dstH, 0);
    libav().av_opt_set_int(sws, "dst_format", AV_PIX_FMT_BGR0, 0);
    libav().av_opt_set_int(sws, "sws_flags", sharp ? SWS_POINT : SWS_FAST_BILINEAR, 0);
    libav().av_opt_set_int(sws, "threads", threads, 0);
    if (libav().sws_init_context(sws, nullptr, nullptr) < 0) {
        libav().sws_freeContext(sws);
        return nullptr;
    }
    return sws;
}

// Y'CbCr 4:2:0 planes (BT.601 coefficients, as the general converter uses; full range when
// `fullRange`) of `width` × `height` to the picture's pixels, scaled on the way when the sizes differ.
bool convertPlanar(FrameScaler::Context& c, const std::uint8_t* const source[4], const int stride[4], int width,
                   int height, bool fullRange, bool sharp, DisplayPicture& picture) {
    const auto toPixels = fullRange ? libyuv::J420ToARGB : libyuv::I420ToARGB;
    if (width == picture.width && height == picture.height) {
        return toPixels(source[0], stride[0], source[1], stride[1], source[2], stride[2], picture.pixels.get(),
                        picture.stride, width, height) == 0;
    }
    const int lumaStride = ConvertedPictureBuffer::stride(picture.width);
    const int chromaWidth = (picture.width + 1) / 2, chromaHeight = (picture.height + 1) / 2;
    const int chromaStride = ConvertedPictureBuffer::stride(chromaWidth);
    const std::size_t lumaSize = ConvertedPictureBuffer::size(lumaStride, picture.height);
    const std::size_t chromaSize = ConvertedPictureBuffer::size(chromaStride, chromaHeight);
    c.planes.resize(lumaSize + 2 * chromaSize);
    std::uint8_t* y = c.planes.data();
    std::uint8_t* u = y + lumaSize;
    std::uint8_t* v = u + chromaSize;
    if (libyuv::I420Scale(source[0], stride[0], source[1], stride[1], source[2], stride[2], width, height, y, lumaStride, u,
                          chromaStride, v, chromaStride, picture.width, picture.height,
                          sharp ? libyuv::kFilterNone : libyuv::kFilterBilinear) != 0) {
        return false;
    }
    return toPixels(y, lumaStride, u, chromaStride, v, chromaStride, picture.pixels.get(), picture.stride, picture.width,
                    picture.height) == 0;
}

}  // namespace

FrameScaler::FrameScaler() : context_(std::make_unique<Context>()) {}
FrameScaler::~FrameScaler() = default;

std::optional<DisplayPicture> FrameScaler::convert(const VideoFrame& frame, const Target& target) {
    const AVFrame* f = frame.storage().frame;
    if (!f || f->width <= 0 || f->height <= 0) return std::nullopt;
    const auto* descriptor = libav().av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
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

    Context& c = *context_;
    DisplayPicture picture;
    picture.width = dstW;
    picture.height = dstH;
    picture.stride = ConvertedPictureBuffer::stride(dstW * 4);
    picture.pts = frame.pts();
    picture.sourceWidth = f->width;
    picture.sourceHeight = f->height;

    // The decoder's own layout (8-bit Y'CbCr 4:2:0) takes the vectorised road: scale the three planes
    // to the picture's size, then turn them into pixels, about three times faster than the general
    // converter below, whose scaled output to packed pixels is plain C.
    if (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) {
        picture.pixels = BufferPool::take(c.buffers, ConvertedPictureBuffer::size(picture.stride, dstH));
        if (convertPlanar(c, source, sourceStride, cropW, cropH, f->format == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG,
                          target.sharp, picture)) {
            return picture;
        }
    }

    if (!c.sws || c.srcWidth != cropW || c.srcHeight != cropH || c.srcFormat != f->format || c.dstWidth != dstW ||
        c.dstHeight != dstH || c.sharp != target.sharp) {
        if (c.sws) libav().sws_freeContext(c.sws);
        c.sws = makeContext(cropW, cropH, f->format, dstW, dstH, target.sharp);
        c.srcWidth = cropW;
        c.srcHeight = cropH;
        c.srcFormat = f->format;
        c.dstWidth = dstW;
        c.dstHeight = dstH;
        c.sharp = target.sharp;
        if (!c.sws) return std::nullopt;
    }

    picture.pixels = BufferPool::take(c.buffers, ConvertedPictureBuffer::size(picture.stride, dstH));
    // Both frames only point at existing pixels.
    AVFrame* src = libav().av_frame_alloc();
    AVFrame* dst = libav().av_frame_alloc();
    if (!src || !dst) {
        libav().av_frame_free(&src);
        libav().av_frame_free(&dst);
        return std::nullopt;
    }
    src->format = f->format;
    src->width = cropW;
    src->height = cropH;
    src->color_range = f->color_range;
    src->colorspace = f->colorspace;
    for (int i = 0; i < 4; ++i) {
        src->data[i] = const_cast<std::uint8_t*>(source[i]);
        src->linesize[i] = sourceStride[i];
    }
    src->buf[0] = libav().av_buffer_ref(f->buf[0]);
    dst->format = AV_PIX_FMT_BGR0;
    dst->width = dstW;
    dst->height = dstH;
    dst->data[0] = picture.pixels.get();
    dst->linesize[0] = picture.stride;
    dst->buf[0] = libav().av_buffer_create(picture.pixels.get(), ConvertedPictureBuffer::size(picture.stride, dstH),
                                   [](void*, std::uint8_t*) {}, nullptr, 0);
    const int status = dst->buf[0] && src->buf[0] ? libav().sws_scale_frame(c.sws, dst, src) : -1;
    libav().av_frame_free(&src);
    libav().av_frame_free(&dst);
    if (status < 0) return std::nullopt;
    return picture;
}

}  // namespace vantle
