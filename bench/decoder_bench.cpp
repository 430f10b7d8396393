// Cost of the native stream's video path (media parser, H.264 decoder, frame mailbox) next to bare
// libavcodec decoding of the same 1080p60 packets with the same settings, and the number of frames
// the path holds back (must be zero: each packet's picture is out before the next packet goes in).
// Two streams: a busy scene at 16 Mbit/s cut into several slices per picture (what libx264 sends
// with slice threads), and one slice per picture at 8 Mbit/s (what a handheld's hardware encoder
// sends), where the decoder's slice threads cannot share a picture.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cstring>
#include <thread>

#include "../tests/VantleNativeStream/H264TestStream.hpp"
#include "SideBySide.hpp"
#include "VantleNativeStream/FrameMailbox.hpp"
#include "VantleNativeStream/H264Decoder.hpp"
#include "VantleNativeStream/MediaParser.hpp"
#include "VantleSupport/Log.hpp"
#include "BenchFigures.hpp"

using namespace vantle;

namespace {

constexpr int frameCount = 180;  // three seconds at 60 frames per second

enum StreamKind { slicedBusy = 0, singleSlice = 1 };

struct BenchStream {
    testing::EncodedStream encoded;
    std::vector<std::uint8_t> socket;
};

const BenchStream& stream(int kind) {
    static const BenchStream streams[] = {
        [] {
            BenchStream s{testing::encodeTestStream(1920, 1080, frameCount, 60, "veryfast", 16'000'000, true), {}};
            s.socket = testing::videoSocketBytes(s.encoded);
            return s;
        }(),
        [] {
            BenchStream s{testing::encodeTestStream(1920, 1080, frameCount, 60, "veryfast", 8'000'000, true, 0, true), {}};
            s.socket = testing::videoSocketBytes(s.encoded);
            return s;
        }(),
    };
    return streams[kind];
}

struct RunResult {
    double seconds = 0;
    int frames = 0;
    int maxHeldBack = 0;
};

// Bare libavcodec: one context opened from the parameter sets, each access unit sent and its
// frames received, with the decoder's flags (low delay, slice threads, errors reported).
RunResult runBare(const testing::EncodedStream& s) {
    RunResult result;
    const auto start = std::chrono::steady_clock::now();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(s.config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, s.config.data(), s.config.size());
    context->extradata_size = static_cast<int>(s.config.size());
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    context->err_recognition |= AV_EF_EXPLODE;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int pending = 0;
    for (const auto& unit : s.units) {
        av_new_packet(packet, static_cast<int>(unit.data.size()));
        std::memcpy(packet->data, unit.data.data(), unit.data.size());
        packet->pts = static_cast<std::int64_t>(unit.pts);
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        ++pending;
        while (avcodec_receive_frame(context, frame) == 0) {
            --pending;
            ++result.frames;
            av_frame_unref(frame);
        }
        result.maxHeldBack = std::max(result.maxHeldBack, pending);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// The stream's path: socket bytes in 64 KiB reads through the media parser, every packet into the
// decoder, every frame into the mailbox, which the display empties after each packet.
RunResult runVantle(const std::vector<std::uint8_t>& bytes) {
    RunResult result;
    const auto start = std::chrono::steady_clock::now();
    ScrcpyWire::MediaParser parser(ScrcpyWire::MediaParser::Role::video);
    H264Decoder decoder;
    FrameMailbox mailbox;
    decoder.setOnFrame([&](const VideoFrame& frame) { mailbox.post(frame); });
    std::vector<ScrcpyWire::Event> events;
    int pending = 0;
    constexpr std::size_t readSize = 64 * 1024;
    for (std::size_t offset = 0; offset < bytes.size(); offset += readSize) {
        events.clear();
        parser.feed(std::span(bytes).subspan(offset, std::min(readSize, bytes.size() - offset)), events);
        for (const auto& event : events) {
            const auto* packet = std::get_if<ScrcpyWire::Packet>(&event);
            if (!packet) continue;
            decoder.decode(packet->data, packet->isConfig, packet->pts);
            if (packet->isConfig) continue;
            ++pending;
            if (auto frame = mailbox.take()) {
                benchmark::DoNotOptimize(frame->width());
                --pending;
                ++result.frames;
            }
            result.maxHeldBack = std::max(result.maxHeldBack, pending);
        }
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// Both paths in turn in every iteration, alternating which goes first.
void BM_DecoderPathSideBySide(benchmark::State& state) {
    const auto& s = stream(static_cast<int>(state.range(0)));
    setLogSink([](std::string_view) {});
    int bareFrames = 0, vantleFrames = 0, heldBack = 0, bareHeldBack = 0;
    bench::sideBySide(
        state,
        [&] {
            const auto bare = runBare(s.encoded);
            bareFrames += bare.frames;
            bareHeldBack = std::max(bareHeldBack, bare.maxHeldBack);
            return bare.seconds;
        },
        [&] {
            const auto ours = runVantle(s.socket);
            vantleFrames += ours.frames;
            heldBack = std::max(heldBack, ours.maxHeldBack);
            return ours.seconds;
        });
    setLogSink({});
    if (bareFrames == 0 || vantleFrames != bareFrames) {
        state.SkipWithError("the two paths decoded different numbers of frames");
        return;
    }
    state.SetLabel(state.range(0) == singleSlice ? "1080p60 8 Mbit/s one slice per picture"
                                                 : "1080p60 16 Mbit/s sliced, busy");
    state.counters["bytes_per_frame"] = static_cast<double>(s.socket.size()) / frameCount;
    std::size_t slices = 0;
    for (const auto& unit : s.encoded.units) {
        for (const auto nal : H264Decoder::annexBNALs(unit.data)) {
            const int type = nal[0] & 0x1F;
            if (type == 1 || type == 5) ++slices;
        }
    }
    state.counters["slices_per_picture"] = static_cast<double>(slices) / frameCount;
    state.counters["added_delay_frames"] = heldBack;
    state.counters["bare_delay_frames"] = bareHeldBack;
}
BENCHMARK(BM_DecoderPathSideBySide)->Arg(slicedBusy)->Arg(singleSlice)->Unit(benchmark::kMillisecond)->Iterations(10);

// Parser alone over the same socket bytes: what the framing costs per frame.
void BM_MediaParserOnly(benchmark::State& state) {
    const auto& bytes = stream(slicedBusy).socket;
    for (auto _ : state) {
        ScrcpyWire::MediaParser parser(ScrcpyWire::MediaParser::Role::video);
        std::vector<ScrcpyWire::Event> events;
        for (std::size_t offset = 0; offset < bytes.size(); offset += 64 * 1024) {
            parser.feed(std::span(bytes).subspan(offset, std::min<std::size_t>(64 * 1024, bytes.size() - offset)), events);
        }
        benchmark::DoNotOptimize(events.size());
    }
    state.SetItemsProcessed(state.iterations() * frameCount);
}
BENCHMARK(BM_MediaParserOnly)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// What these figures are measured against.
const bool bareSide = vantle::bench::describeBareSide(
    "bare libavcodec decoding the same packets with the same settings, beside each round (BM_DecoderPathSideBySide). The parser alone has none.");
}  // namespace

BENCHMARK_MAIN();
