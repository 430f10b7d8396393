#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace vantle {

// Plays the game's sound of a native stream: raw PCM, 16-bit signed little-endian samples, two
// interleaved channels, 48000 Hz, one buffer per audio packet. At most 12 buffers wait to be
// played; packets arriving beyond that are dropped, which bounds how far sound lags behind.
// The output device opens with the first packet; when there is none (a machine without sound),
// that is logged and the next packet tries again.
class AudioPlayer {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;
    static constexpr int bytesPerFrame = 4;
    static constexpr int maxQueuedBuffers = 12;

    AudioPlayer();
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // One audio packet. Returns at once; the packets are handled in order on the player's own
    // thread. An empty packet is ignored.
    void feed(std::span<const std::uint8_t> packet);
    // 0 to 1: above 1 (or not a number) becomes 1, below 0 becomes 0. Returns at once; a volume set
    // before the device opens applies when it opens.
    void setVolume(float volume);
    // Silences the player for good. Returns once done: no packet is played after it.
    void stop();
    // Waits until everything posted so far by feed() and setVolume() has been handled.
    void sync();
    // While held, the device plays silence and takes nothing from the waiting buffers: packets fed
    // meanwhile queue up (to the limit) and play in order once released. Takes effect at once, also
    // before the device opens.
    void holdPlayback(bool held);

    float volume() const;
    // Buffers handed to the device and not yet played to their end.
    int queuedBuffers() const;
    // Whether an output device is open and playing.
    bool isPlaying() const { return playing_; }

private:
    struct Shared;
    static void fill(void* shared, std::uint8_t* stream, int length);
    void post(std::function<void()> work);
    void run();
    void startLocked();
    void closeDevice();

    // Fields of the player's thread.
    std::uint32_t device_ = 0;
    std::atomic<bool> playing_{false};
    bool stopped_ = false;
    float volume_ = 1.0f;

    std::shared_ptr<Shared> shared_;  // buffers, shared with the device's callback

    mutable std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<std::function<void()>> work_;
    bool quitting_ = false;
    std::thread thread_;
};

}  // namespace vantle
