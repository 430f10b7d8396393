#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "VantleNativeStream/NativeStreamSession.hpp"
#include "VantleNativeStream/VirtualDisplayHost.hpp"

namespace vantle {

// The virtual display host over a stream session of the stream server: audio off, at most 1440
// pixels on the longer side, 4 Mbit/s, 30 frames per second, log level "info", never replacing a
// server someone else runs. Frames are decoded and kept as the decoder's last frame, shown nowhere.
//
// Threads: any; one small mutex guards the session pointer and is never held while the session
// starts, stops or decodes. A teardown that runs while open() is still starting cancels that start.
class ScrcpyVirtualDisplayHost final : public VirtualDisplayHost {
public:
    static constexpr int maxSize = 1440;
    static constexpr int bitRate = 4'000'000;
    static constexpr int maxFPS = 30;

    // `sessionOptions` are handed to every stream session the host makes (server file, timings).
    explicit ScrcpyVirtualDisplayHost(NativeStreamSession::Options sessionOptions = {});
    ~ScrcpyVirtualDisplayHost() override;

    std::int64_t open(std::shared_ptr<ADBClientProtocol> client, const std::string& size,
                      bool preserveContentOnTeardown) override;
    std::optional<std::string> decoderSampleSHA256() override;
    bool contentPreservationLatched() override;
    void teardown() override;

private:
    std::shared_ptr<NativeStreamSession> takeSession();

    NativeStreamSession::Options sessionOptions_;
    mutable std::mutex mutex_;
    std::shared_ptr<NativeStreamSession> session_;
};

}  // namespace vantle
