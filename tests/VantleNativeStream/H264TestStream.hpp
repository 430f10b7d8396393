#pragma once

// Real H.264 for tests and benchmarks: a test pattern encoded by libx264 (through libavcodec) the
// way the handheld's stream server sends it: one config packet with the SPS and PPS, then one
// Annex B packet per access unit, no B-frames.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle::testing {

struct EncodedAccessUnit {
    std::vector<std::uint8_t> data;
    std::uint64_t pts = 0;  // microseconds
    bool keyframe = false;
};

struct EncodedStream {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> config;  // Annex B SPS and PPS
    std::vector<EncodedAccessUnit> units;
};

// Quadrants red, green, blue and white (in limited-range Y'CbCr), with a grey square that moves a
// little every frame so that every picture differs. With `textured`, a grain that scrolls sideways
// and a finer one that changes every frame cover the picture, so that the encoder spends its bit
// rate as on a game's busy scene.
inline void paintTestPattern(AVFrame* frame, int index, bool textured = false) {
    struct YUV {
        std::uint8_t y, u, v;
    };
    const YUV quadrant[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
    const int w = frame->width, h = frame->height;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int q = (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0);
            int luma = quadrant[q].y;
            if (textured) {
                const unsigned cell = static_cast<unsigned>((x + index * 4) / 4) * 2654435761u ^
                                      static_cast<unsigned>(y / 4) * 40503u;
                luma += static_cast<int>((cell >> 13) % 48) - 24;
                // Fine grain that changes every frame: detail no motion search can predict.
                const unsigned speck = (static_cast<unsigned>(x / 2) * 73856093u) ^
                                       (static_cast<unsigned>(y / 2) * 19349663u) ^
                                       (static_cast<unsigned>(index) * 83492791u);
                luma += static_cast<int>((speck * 2654435761u >> 28) % 9) - 4;
            }
            frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(std::clamp(luma, 16, 235));
        }
    }
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            const int q = (y >= h / 4 ? 2 : 0) + (x >= w / 4 ? 1 : 0);
            frame->data[1][y * frame->linesize[1] + x] = quadrant[q].u;
            frame->data[2][y * frame->linesize[2] + x] = quadrant[q].v;
        }
    }
    const int box = h / 10;
    const int left = (index * 8) % (w - box), top = h / 2 - box / 2;
    for (int y = top; y < top + box; ++y) {
        for (int x = left; x < left + box; ++x) frame->data[0][y * frame->linesize[0] + x] = 128;
    }
}

// A key frame every `keyframeInterval` frames (0: every ten seconds). With `singleSlice` each
// picture is one slice, as a handheld's hardware encoder sends it; otherwise libx264 cuts each
// picture into one slice per encoding thread.
inline EncodedStream encodeTestStream(int width, int height, int frames, int fps = 60,
                                      const char* preset = "veryfast", std::int64_t bitRate = 8'000'000,
                                      bool textured = false, int keyframeInterval = 0, bool singleSlice = false) {
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) throw std::runtime_error("libavcodec has no libx264 encoder");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 1'000'000};
    context->framerate = AVRational{fps, 1};
    context->bit_rate = bitRate;
    context->gop_size = keyframeInterval > 0 ? keyframeInterval : fps * 10;
    context->max_b_frames = 0;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // SPS and PPS come apart, as a config packet
    av_opt_set(context->priv_data, "preset", preset, 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    if (singleSlice) av_opt_set(context->priv_data, "x264-params", "sliced-threads=0:slices=1", 0);
    if (avcodec_open2(context, codec, nullptr) < 0) throw std::runtime_error("libx264 did not open");

    EncodedStream stream;
    stream.width = width;
    stream.height = height;
    stream.config.assign(context->extradata, context->extradata + context->extradata_size);

    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            stream.units.push_back({std::vector<std::uint8_t>(packet->data, packet->data + packet->size),
                                    static_cast<std::uint64_t>(packet->pts), (packet->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(packet);
        }
    };
    for (int i = 0; i < frames; ++i) {
        av_frame_make_writable(frame);
        paintTestPattern(frame, i, textured);
        frame->pts = 5'000'000 + static_cast<std::int64_t>(i) * 1'000'000 / fps;
        avcodec_send_frame(context, frame);
        drain();
    }
    avcodec_send_frame(context, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    if (static_cast<int>(stream.units.size()) != frames) throw std::runtime_error("encoder held frames back");
    return stream;
}

inline void appendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

inline void appendMediaHeader(std::vector<std::uint8_t>& out, std::uint64_t word, std::uint32_t length) {
    appendU32(out, static_cast<std::uint32_t>(word >> 32));
    appendU32(out, static_cast<std::uint32_t>(word));
    appendU32(out, length);
}

inline void appendMediaPacket(std::vector<std::uint8_t>& out, std::uint64_t pts, bool config, bool keyframe,
                              const std::vector<std::uint8_t>& payload) {
    std::uint64_t word = pts;
    if (config) word |= std::uint64_t{1} << 62;
    if (keyframe) word |= std::uint64_t{1} << 61;
    appendMediaHeader(out, word, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

// The start of a video socket: dummy byte, 64-byte device name, codec id.
inline std::vector<std::uint8_t> videoSocketPreamble(const std::string& name, std::uint32_t codecID = 0x68323634) {
    std::vector<std::uint8_t> out{0};
    std::vector<std::uint8_t> block(64, 0);
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 64), block.begin());
    out.insert(out.end(), block.begin(), block.end());
    appendU32(out, codecID);
    return out;
}

// The whole video socket of a stream: preamble, a session packet with the size, the config
// packet, then every access unit.
inline std::vector<std::uint8_t> videoSocketBytes(const EncodedStream& stream, const std::string& name = "Retroid Pocket 5") {
    auto out = videoSocketPreamble(name);
    appendMediaHeader(out, (std::uint64_t{1} << 63) | static_cast<std::uint32_t>(stream.width),
                      static_cast<std::uint32_t>(stream.height));
    appendMediaPacket(out, 0, true, false, stream.config);
    for (const auto& unit : stream.units) appendMediaPacket(out, unit.pts, false, unit.keyframe, unit.data);
    return out;
}

}  // namespace vantle::testing
