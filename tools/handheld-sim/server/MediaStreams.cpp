// The video and audio sockets: H.264 from libx264 of the drawn picture, and a raw PCM tone.
#include "../src/Picture.hpp"
#include "StreamServer.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

extern "C" {
#include <x264.h>
}

namespace sim::stream {

namespace {

constexpr uint32_t kCodecH264 = 0x68323634;  // "h264"
constexpr uint32_t kCodecRaw = 0x00726177;   // "\0raw"
constexpr uint32_t kCodecDisabled = 0;
constexpr uint64_t kSessionPacket = 1ull << 63;
constexpr uint64_t kConfigPacket = 1ull << 62;
constexpr uint64_t kKeyFrame = 1ull << 61;
constexpr int kKeyFrameSeconds = 10;

void putBE32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void putBE64(uint8_t* out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
}

bool sendCodec(int fd, uint32_t codec) {
    uint8_t bytes[4];
    putBE32(bytes, codec);
    return sendAll(fd, bytes, sizeof bytes);
}

// One header (when frame meta is on) and its payload.
bool sendPacket(int fd, bool frameMeta, uint64_t word, const uint8_t* payload, size_t size) {
    if (frameMeta) {
        uint8_t header[12];
        putBE64(header, word);
        putBE32(header + 8, static_cast<uint32_t>(size));
        if (!sendAll(fd, header, sizeof header)) return false;
    }
    return size == 0 || sendAll(fd, payload, size);
}

class Encoder {
public:
    Encoder(int width, int height, int fps, long bitRate) {
        x264_param_t param;
        x264_param_default_preset(&param, "ultrafast", "zerolatency");
        param.i_width = width;
        param.i_height = height;
        param.i_csp = X264_CSP_I420;
        param.i_fps_num = static_cast<uint32_t>(fps);
        param.i_fps_den = 1;
        param.i_timebase_num = 1;
        param.i_timebase_den = 1000000;
        param.b_vfr_input = 0;
        param.i_keyint_max = fps * kKeyFrameSeconds;
        param.i_keyint_min = fps * kKeyFrameSeconds;
        param.b_repeat_headers = 0;  // the parameter sets travel once, in the configuration packet
        param.b_annexb = 1;
        param.i_threads = 1;
        param.i_log_level = X264_LOG_NONE;
        param.rc.i_rc_method = X264_RC_ABR;
        param.rc.i_bitrate = static_cast<int>(std::max(100L, bitRate / 1000));
        param.rc.i_vbv_max_bitrate = param.rc.i_bitrate;
        param.rc.i_vbv_buffer_size = param.rc.i_bitrate / std::max(1, fps) * 2;
        x264_param_apply_profile(&param, "baseline");
        encoder_ = x264_encoder_open(&param);
        if (encoder_ == nullptr) throw std::runtime_error("x264_encoder_open failed");
        x264_picture_alloc(&picture_, X264_CSP_I420, width, height);
        width_ = width;
        height_ = height;
    }
    ~Encoder() {
        x264_picture_clean(&picture_);
        x264_encoder_close(encoder_);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    std::vector<uint8_t> headers() {
        x264_nal_t* nals = nullptr;
        int count = 0;
        if (x264_encoder_headers(encoder_, &nals, &count) <= 0) return {};
        // The parameter sets only, as a hardware encoder gives them (x264 adds an SEI of its own).
        std::vector<uint8_t> config;
        for (int i = 0; i < count; ++i) {
            if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS) {
                config.insert(config.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
            }
        }
        return config;
    }

    PlaneView planes() {
        return PlaneView{picture_.img.plane[0], picture_.img.i_stride[0], picture_.img.plane[1], picture_.img.i_stride[1],
                         picture_.img.plane[2], picture_.img.i_stride[2], width_, height_};
    }

    // Encodes the picture; the access unit's bytes and whether it is a key frame.
    std::vector<uint8_t> encode(int64_t pts, bool forceKeyFrame, bool* keyFrame) {
        picture_.i_pts = pts;
        picture_.i_type = forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
        x264_picture_t out;
        x264_nal_t* nals = nullptr;
        int count = 0;
        int size = x264_encoder_encode(encoder_, &nals, &count, &picture_, &out);
        if (size < 0) throw std::runtime_error("x264_encoder_encode failed");
        *keyFrame = out.b_keyframe != 0;
        if (size == 0) return {};
        return std::vector<uint8_t>(nals[0].p_payload, nals[0].p_payload + size);
    }

private:
    x264_t* encoder_ = nullptr;
    x264_picture_t picture_{};
    int width_ = 0;
    int height_ = 0;
};

// Bytes no H.264 decoder makes a picture of: start codes of NAL units with the forbidden bit set.
std::vector<uint8_t> undecodable(std::mt19937& random, size_t size) {
    std::vector<uint8_t> bytes(std::max<size_t>(size, 64));
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    for (size_t at = 0; at + 5 <= bytes.size(); at += 32) {
        bytes[at] = 0;
        bytes[at + 1] = 0;
        bytes[at + 2] = 0;
        bytes[at + 3] = 1;
        bytes[at + 4] = 0xE5;
    }
    for (size_t at = 5; at < bytes.size(); ++at) {
        if (bytes[at] <= 3) bytes[at] = 0x80;  // no accidental start code
        if (at % 32 == 31) at += 5;
    }
    return bytes;
}

}  // namespace

void runVideo(Session& session, int fd) {
    const ServerOptions& options = session.options();
    const StreamFaults& faults = session.faults();
    int fps = options.maxFps > 0 ? static_cast<int>(std::lround(options.maxFps)) : 60;
    fps = std::max(1, fps);
    if (options.sendStreamMeta && !sendCodec(fd, kCodecH264)) {
        session.requestEnd(0);
        return;
    }
    std::unique_ptr<Encoder> encoder;
    std::pair<int, int> size{0, 0};
    std::mt19937 random(options.scid);
    uint64_t start = monotonicMicros();
    uint64_t interval = 1000000u / static_cast<uint64_t>(fps);
    uint64_t next = start;
    long frame = 0;
    bool forceKeyFrame = false;
    bool resized = false;
    while (!session.ending()) {
        DisplayView view = session.view();
        if (!view.exists) {
            // The display went away (its server removed it, or the handheld lost it): the stream ends.
            session.requestEnd(0);
            return;
        }
        auto wanted = videoSize(view.width, view.height, options.maxSize);
        if (wanted != size) {
            size = wanted;
            encoder = std::make_unique<Encoder>(size.first, size.second, fps, options.videoBitRate);
            if (options.sendStreamMeta && options.sendFrameMeta) {
                // A session packet: the width in the word's low half, the height where a media
                // packet has its length, and no payload.
                uint8_t header[12];
                putBE64(header, kSessionPacket | (resized ? 1ull << 32 : 0) | static_cast<uint32_t>(size.first));
                putBE32(header + 8, static_cast<uint32_t>(size.second));
                if (!sendAll(fd, header, sizeof header)) {
                    session.requestEnd(0);
                    return;
                }
            }
            resized = true;
            std::vector<uint8_t> config = encoder->headers();
            if (!sendPacket(fd, options.sendFrameMeta, kConfigPacket, config.data(), config.size())) {
                session.requestEnd(0);
                return;
            }
        }
        sleepUntilMicros(next);
        uint64_t now = monotonicMicros();
        next += interval;
        if (now > next + interval) next = now + interval;  // fell behind: no burst to catch up

        if (faults.killAfterFrames >= 0 && frame >= faults.killAfterFrames) ::raise(SIGKILL);
        if (faults.closeVideoAfterFrames >= 0 && frame >= faults.closeVideoAfterFrames) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            return;
        }
        if (faults.stallAfterFrames >= 0 && frame >= faults.stallAfterFrames) continue;

        if (view.black) {
            drawBlack(encoder->planes());
        } else {
            drawPicture(encoder->planes(), view.label, static_cast<uint64_t>(frame));
        }
        bool keyFrame = false;
        uint64_t pts = now - start;
        std::vector<uint8_t> unit = encoder->encode(static_cast<int64_t>(pts), forceKeyFrame, &keyFrame);
        forceKeyFrame = false;
        bool broken = faults.undecodableAfterFrames >= 0 && frame >= faults.undecodableAfterFrames &&
                      (faults.undecodableFrames <= 0 || frame < faults.undecodableAfterFrames + faults.undecodableFrames);
        if (broken) {
            unit = undecodable(random, unit.size());
            keyFrame = false;
            // The decoder has lost its references: the first good packet after the run is a key frame.
            forceKeyFrame = true;
        }
        ++frame;
        if (unit.empty()) continue;
        uint64_t word = (pts & ((1ull << 61) - 1)) | (keyFrame ? kKeyFrame : 0);
        if (!sendPacket(fd, options.sendFrameMeta, word, unit.data(), unit.size())) {
            session.requestEnd(0);
            return;
        }
    }
}

void runAudio(Session& session, int fd, int sdk) {
    const ServerOptions& options = session.options();
    bool locked = false;
    try {
        locked = session.device().load().value("locked", false);
    } catch (const std::exception&) {
        // An unreadable device file is an unlocked handheld, the default of device.json.
    }
    bool disabled = sdk < 30;
    if (disabled && session.logs("warn")) {
        std::fprintf(stderr, "[server] WARN: Audio disabled: it is not supported before Android 11\n");
        std::fflush(stderr);
    }
    if (sdk == 30 && locked) {
        // Android 11 lets the shell capture sound only from the foreground, which a locked handheld
        // never gives it: five tries 100 ms apart, then the stream goes on without sound.
        for (int attempt = 1; attempt <= 5 && !session.ending(); ++attempt) {
            sleepUntilMicros(monotonicMicros() + 100000u);
            if (attempt < 5 && session.logs("debug")) {
                std::fprintf(stdout, "[server] DEBUG: Failed to start audio capture, retrying...\n");
                std::fflush(stdout);
            }
        }
        if (session.logs("error")) {
            std::fprintf(stderr,
                         "[server] ERROR: Failed to start audio capture\n"
                         "[server] ERROR: On Android 11, audio capture must be started in the foreground, make sure "
                         "that the device is unlocked when starting scrcpy.\n");
            std::fflush(stderr);
        }
        disabled = true;
    }
    if (disabled) {
        // No sound is captured: the stream says so, and the socket stays open, silent, until the
        // server ends.
        sendCodec(fd, kCodecDisabled);
        pollfd wake{session.wakeFd(), POLLIN, 0};
        while (!session.ending() && ::poll(&wake, 1, -1) < 0 && errno == EINTR) {
        }
        return;
    }
    if (options.sendStreamMeta && !sendCodec(fd, kCodecRaw)) {
        session.requestEnd(0);
        return;
    }
    constexpr int kRate = 48000;
    constexpr int kFrames = 1024;  // 21.3 ms: the most the server reads from Android's recorder at a time
    constexpr double kTone = 440.0;
    std::vector<uint8_t> payload(kFrames * 4);
    uint64_t start = monotonicMicros();
    uint64_t sample = 0;
    while (!session.ending()) {
        uint64_t pts = sample * 1000000u / kRate;
        sleepUntilMicros(start + pts);
        for (int i = 0; i < kFrames; ++i) {
            double t = static_cast<double>(sample + static_cast<uint64_t>(i)) / kRate;
            auto value = static_cast<int16_t>(std::lround(std::sin(2 * M_PI * kTone * t) * 8000));
            auto bits = static_cast<uint16_t>(value);
            for (int channel = 0; channel < 2; ++channel) {
                payload[static_cast<size_t>(i) * 4 + static_cast<size_t>(channel) * 2] = static_cast<uint8_t>(bits & 0xFF);
                payload[static_cast<size_t>(i) * 4 + static_cast<size_t>(channel) * 2 + 1] = static_cast<uint8_t>(bits >> 8);
            }
        }
        sample += kFrames;
        if (!sendPacket(fd, options.sendFrameMeta, pts, payload.data(), payload.size())) {
            session.requestEnd(0);
            return;
        }
    }
}

}  // namespace sim::stream
