#include "VantleNativeStream/H264Decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "Libav.hpp"
#include "VantleSupport/Log.hpp"
#include "VideoFrameStorage.hpp"

namespace vantle {

// The parameter sets a session is made from, each whole with its one-byte NAL header.
struct H264Decoder::ParameterSets {
    std::vector<std::uint8_t> sps;
    std::vector<std::uint8_t> pps;
};

// One libavcodec decoding context. Only the decoding thread feeds it; other threads only swap the
// pointer to it, and the last holder closes it.
struct H264Decoder::Session {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    ~Session() {
        // Made only with the libraries open (see createSession()).
        if (!libav().loaded) return;
        libav().av_frame_free(&frame);
        libav().av_packet_free(&packet);
        libav().avcodec_free_context(&context);
    }
};

namespace {

void log(const std::string& message) { logLine(logtag::decoder, message); }

const std::uint8_t startCode[4] = {0, 0, 0, 1};

// Slice threads only: they split one picture across cores without holding any frame back, which
// frame threads would (one frame per extra thread).
int sliceThreadCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 8u));
}

}  // namespace

std::uint64_t H264Decoder::PTSRebaser::rebase(std::uint64_t pts) {
    if (!origin || !last || pts < *origin || (pts > *last && pts - *last >= 750001)) {
        origin = pts;
        last = pts;
        return 0;
    }
    last = pts;
    return pts - *origin;
}

H264Decoder::H264Decoder() {
    // libavcodec's own messages would duplicate the decoder's "[dec] " lines in a less useful form.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (libav().loaded) libav().av_log_set_level(AV_LOG_QUIET);
        else log(libav().error);
    });
}

H264Decoder::~H264Decoder() = default;

std::vector<std::span<const std::uint8_t>> H264Decoder::annexBNALs(std::span<const std::uint8_t> bytes) {
    std::vector<std::span<const std::uint8_t>> units;
    const std::size_t n = bytes.size();
    std::optional<std::size_t> mark;
    std::size_t i = 0;
    while (i + 2 < n) {
        std::size_t codeLength = 0;
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            codeLength = 3;
        } else if (bytes[i] == 0 && bytes[i + 1] == 0 && i + 3 < n && bytes[i + 2] == 0 && bytes[i + 3] == 1) {
            codeLength = 4;
        } else {
            ++i;
            continue;
        }
        if (mark && *mark < i) units.push_back(bytes.subspan(*mark, i - *mark));
        i += codeLength;
        mark = i;
    }
    if (mark && *mark < n) units.push_back(bytes.subspan(*mark));
    return units;
}

void H264Decoder::decode(std::span<const std::uint8_t> packet, bool isConfig, std::uint64_t pts) {
    if (isConfig) {
        buildParameterSets(packet);
    } else {
        decodePicture(packet, pts);
    }
}

void H264Decoder::buildParameterSets(std::span<const std::uint8_t> packet) {
    const auto units = annexBNALs(packet);
    std::optional<std::span<const std::uint8_t>> sps;
    std::optional<std::span<const std::uint8_t>> pps;
    for (const auto& unit : units) {
        if (unit.empty()) continue;
        const int type = unit[0] & 0x1F;
        if (type == 7) sps = unit;
        if (type == 8) pps = unit;
    }
    if (!sps || !pps) {
        log("no SPS/PPS in config packet (" + std::to_string(units.size()) + " nals)");
        return;
    }
    auto sets = std::make_shared<ParameterSets>();
    sets->sps.assign(sps->begin(), sps->end());
    sets->pps.assign(pps->begin(), pps->end());
    log("formatDesc created sps=" + std::to_string(sets->sps.size()) + "B pps=" + std::to_string(sets->pps.size()) +
        "B");
    createSession(sets);
}

void H264Decoder::createSession(const std::shared_ptr<const ParameterSets>& sets) {
    auto session = std::make_shared<Session>();
    int status = 0;
    const AVCodec* codec = libav().loaded ? libav().avcodec_find_decoder(AV_CODEC_ID_H264) : nullptr;
    if (!codec) status = AVERROR_DECODER_NOT_FOUND;
    if (status == 0) {
        session->context = libav().avcodec_alloc_context3(codec);
        session->packet = libav().av_packet_alloc();
        session->frame = libav().av_frame_alloc();
        if (!session->context || !session->packet || !session->frame) status = AVERROR(ENOMEM);
    }
    if (status == 0) {
        AVCodecContext* context = session->context;
        // The parameter sets go in as Annex B extradata; the decoder reads them when it opens.
        const std::size_t size = 8 + sets->sps.size() + sets->pps.size();
        context->extradata = static_cast<std::uint8_t*>(libav().av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata) {
            status = AVERROR(ENOMEM);
        } else {
            std::uint8_t* out = context->extradata;
            std::memcpy(out, startCode, 4);
            std::memcpy(out + 4, sets->sps.data(), sets->sps.size());
            std::memcpy(out + 4 + sets->sps.size(), startCode, 4);
            std::memcpy(out + 8 + sets->sps.size(), sets->pps.data(), sets->pps.size());
            context->extradata_size = static_cast<int>(size);
            context->flags |= AV_CODEC_FLAG_LOW_DELAY;
            context->thread_type = FF_THREAD_SLICE;
            context->thread_count = sliceThreadCount();
            // Broken input is reported as an error rather than concealed, so that it is counted.
            context->err_recognition |= AV_EF_EXPLODE;
            status = libav().avcodec_open2(context, codec, nullptr);
        }
    }
    std::shared_ptr<Session> old;
    {
        std::unique_lock lock(mutex_);
        if (status < 0) {
            lock.unlock();
            log("VTDecompressionSessionCreate status=" + std::to_string(status) + " \u2014 keeping previous session");
            return;
        }
        old = std::move(session_);
        session_ = std::move(session);
        parameterSets_ = sets;
        goodParameterSets_ = sets;
        consecutiveDecodeFailures_ = 0;
        ++sessionsCreated_;
    }
    // The old session closes when its last user lets go of it, outside the lock.
    old.reset();
    log("session created");
}

void H264Decoder::decodePicture(std::span<const std::uint8_t> bytes, std::uint64_t pts) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        if (!session_ || !parameterSets_) return;
        session = session_;
    }
    // Without a single NAL unit (no start code, or nothing but start codes) there is nothing to decode.
    if (annexBNALs(bytes).empty()) return;

    AVPacket* packet = session->packet;
    // The one copy of the picture: into a padded packet buffer, as libavcodec requires.
    if (libav().av_new_packet(packet, static_cast<int>(bytes.size())) < 0) return;
    std::memcpy(packet->data, bytes.data(), bytes.size());
    const std::uint64_t rebased = rebaser_.rebase(pts);
    packet->pts = static_cast<std::int64_t>(rebased);
    packet->dts = AV_NOPTS_VALUE;

    int status = libav().avcodec_send_packet(session->context, packet);
    libav().av_packet_unref(packet);
    if (status < 0) {
        noteDecodeFailure(status);
        return;
    }
    // A packet may give no picture without being broken: a fresh session (after a rebuild in the
    // middle of a group of pictures) shows nothing until the next key frame. Only an error counts.
    while (true) {
        status = libav().avcodec_receive_frame(session->context, session->frame);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
        if (status < 0) {
            noteDecodeFailure(status);
            return;
        }
        const std::uint64_t framePts =
            session->frame->pts == AV_NOPTS_VALUE ? rebased : static_cast<std::uint64_t>(session->frame->pts);
        if (onFrame_) deliver(VideoFrame(std::make_shared<const VideoFrame::Storage>(session->frame, framePts)));
        libav().av_frame_unref(session->frame);
    }
}

void H264Decoder::deliver(VideoFrame frame) {
    {
        std::lock_guard lock(mutex_);
        lastFrame_ = frame;
        consecutiveDecodeFailures_ = 0;
    }
    onFrame_(frame);
}

void H264Decoder::noteDecodeFailure(int status) {
    std::int64_t count;
    bool rebuild = false;
    {
        std::lock_guard lock(mutex_);
        count = ++consecutiveDecodeFailures_;
        if (count >= 3 && goodParameterSets_) {
            consecutiveDecodeFailures_ = 0;
            rebuild = true;
        }
    }
    log("VT decode status=" + std::to_string(status) + " consecutive=" + std::to_string(count));
    if (rebuild) rebuildSession();
}

void H264Decoder::rebuildSession() {
    std::shared_ptr<const ParameterSets> sets;
    {
        std::lock_guard lock(mutex_);
        sets = goodParameterSets_;
    }
    if (!sets) return;
    log("rebuilding session");
    createSession(sets);
}

std::optional<VideoFrame> H264Decoder::lastFrame() const {
    std::lock_guard lock(mutex_);
    return lastFrame_;
}

std::optional<std::vector<std::uint8_t>> H264Decoder::lastFramePNG() const {
    const auto frame = lastFrame();
    if (!frame) return std::nullopt;
    const auto image = frame->toImage();
    if (!image) return std::nullopt;
    return image->encodedPNG();
}

bool H264Decoder::hasGoodParameterSets() const {
    std::lock_guard lock(mutex_);
    return goodParameterSets_ != nullptr;
}

std::int64_t H264Decoder::consecutiveDecodeFailures() const {
    std::lock_guard lock(mutex_);
    return consecutiveDecodeFailures_;
}

std::int64_t H264Decoder::sessionsCreated() const {
    std::lock_guard lock(mutex_);
    return sessionsCreated_;
}

}  // namespace vantle
