#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "VantleNativeStream/VideoFrame.hpp"

namespace vantle {

// Turns the H.264 video of a native stream into frames. The stream's video reader calls decode()
// for every packet, in order, from one thread. Config packets carry the parameter sets (SPS, PPS)
// and start a new decoding session; picture packets (Annex B access units) are decoded at once,
// and the frame of a packet reaches `onFrame` before decode() returns: nothing is held back.
// Three failures in a row rebuild the session from the last parameter sets that worked. A failure
// is an error from the decoder; a packet that gives no picture (a fresh session waiting for its
// first key frame) is none.
class H264Decoder {
public:
    using FrameCallback = std::function<void(const VideoFrame&)>;

    // Maps the stream's timestamps onto a timeline starting at 0; a forward jump of more than
    // 750 ms or a step below the origin starts a new timeline.
    struct PTSRebaser {
        std::optional<std::uint64_t> origin;
        std::optional<std::uint64_t> last;
        std::uint64_t rebase(std::uint64_t pts);
    };

    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // Never throws; failures become "[dec] " lines and are counted.
    void decode(std::span<const std::uint8_t> packet, bool isConfig, std::uint64_t pts);

    // Set before packets flow; called on the decoding thread, outside the decoder's lock. The last
    // frame is kept only while a callback is installed.
    void setOnFrame(FrameCallback callback) { onFrame_ = std::move(callback); }

    std::optional<VideoFrame> lastFrame() const;
    // PNG of the last frame; none before the first frame or when encoding fails.
    std::optional<std::vector<std::uint8_t>> lastFramePNG() const;

    // A new session from the last parameter sets that made one; nothing without them.
    void rebuildSession();
    // Whether a session was ever made, so that rebuildSession() has something to rebuild from.
    bool hasGoodParameterSets() const;
    std::int64_t consecutiveDecodeFailures() const;
    // Sessions made so far (each config packet, each rebuild).
    std::int64_t sessionsCreated() const;

    // The NAL units of Annex B bytes, each without its start code. Bytes before the first start
    // code are dropped; emulation-prevention bytes stay.
    static std::vector<std::span<const std::uint8_t>> annexBNALs(std::span<const std::uint8_t> bytes);

    struct ParameterSets;
    struct Session;

private:
    void buildParameterSets(std::span<const std::uint8_t> packet);
    void createSession(const std::shared_ptr<const ParameterSets>& parameterSets);
    void decodePicture(std::span<const std::uint8_t> packet, std::uint64_t pts);
    void noteDecodeFailure(int status);
    void deliver(VideoFrame frame);

    FrameCallback onFrame_;
    PTSRebaser rebaser_;  // touched only by decode()

    mutable std::mutex mutex_;  // guards the fields below; never held while decoding or calling out
    std::optional<VideoFrame> lastFrame_;
    std::shared_ptr<Session> session_;
    std::shared_ptr<const ParameterSets> parameterSets_;
    std::shared_ptr<const ParameterSets> goodParameterSets_;
    std::int64_t consecutiveDecodeFailures_ = 0;
    std::int64_t sessionsCreated_ = 0;
};

}  // namespace vantle
