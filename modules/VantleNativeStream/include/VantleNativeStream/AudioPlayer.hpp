#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace vantle {

// Plays the game's sound of a native stream: raw PCM, 16-bit signed little-endian samples, two
// interleaved channels, 48000 Hz, one buffer per audio packet. At most maxQueuedSound of sound waits
// to be played, whatever the size of the packets (a handheld's server sends up to 1024 frames at a
// time); a packet that would go beyond it is dropped, which bounds how far sound lags behind. A
// packet longer than the bound on its own is still taken when nothing waits.
//
// The output device opens with the first packet. When it does not open (a PC without sound, a
// sound server that refuses), or an open device fails while it plays, the packets meanwhile are
// dropped and the device is tried again with a later packet, after the pauses of
// Options::reopenDelays; once they are used up the player stays silent for the rest of the stream.
// Each failure is one log line. Nothing that the device does makes a caller wait: packets are
// handed over without waiting, and stop() silences the player at once, while the device is closed
// on the player's own thread.
class AudioPlayer {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;
    static constexpr int bytesPerFrame = 4;
    static constexpr std::chrono::milliseconds maxQueuedSound{120};

    struct Options {
        // The pause before each further attempt to open the device after a failure; the number of
        // pauses is the number of further attempts.
        std::vector<std::chrono::milliseconds> reopenDelays{std::chrono::seconds(1), std::chrono::seconds(2),
                                                            std::chrono::seconds(4), std::chrono::seconds(8)};
    };

    AudioPlayer();
    explicit AudioPlayer(Options options);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // One audio packet. Returns at once; the packets are handled in order on the player's own
    // thread. An empty packet is ignored.
    void feed(std::span<const std::uint8_t> packet);
    // 0 to 1: above 1 (or not a number) becomes 1, below 0 becomes 0. Returns at once; a volume set
    // before the device opens applies when it opens.
    void setVolume(float volume);
    // Silences the player: no packet is played after it returns, and packets fed afterwards are
    // dropped until resume(). Never waits for the device, which is closed on the player's thread.
    void stop();
    // Takes packets again after stop(): the device opens again with the next packet, unless the
    // stream has used up its attempts.
    void resume();
    // Ends the player's thread and waits for it (the device is closed there), as its end does: for
    // a process that leaves without destroying what it holds. Nothing is played afterwards.
    void end();
    // Waits until everything handed in so far (packets, volume, stop, resume) has been handled on
    // the player's thread, including an attempt to open the device that it started.
    void sync();
    // While held, the device plays silence and takes nothing from the waiting buffers: packets fed
    // meanwhile queue up (to the limit) and play in order once released. Takes effect at once, also
    // before the device opens.
    void holdPlayback(bool held);
    // Called on the player's thread each time sound comes or goes: false when the device did not
    // open or failed, true when it opened after that. Must return at once.
    void setOnAvailabilityChange(std::function<void(bool available)> handler);

    float volume() const;
    // Buffers handed to the device and not yet played to their end.
    int queuedBuffers() const;
    // The sound in those buffers not yet played.
    std::chrono::microseconds queuedSound() const;
    // The playing time of `bytes` bytes of sound.
    static std::chrono::microseconds soundLength(std::size_t bytes);
    // Whether an output device is open and playing.
    bool isPlaying() const;
    // Whether the last attempt to open the device failed or the device failed since.
    bool soundUnavailable() const;
    // Attempts to open the device so far, successful or not.
    int openAttempts() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

}  // namespace vantle
