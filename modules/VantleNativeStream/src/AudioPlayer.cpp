#include "VantleNativeStream/AudioPlayer.hpp"

#include "SDLFunctions.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "VantleSupport/Log.hpp"

namespace vantle {

namespace {

// SDL's subsystem start and device opening are not safe to run on two threads at once.
std::mutex& sdlMutex() {
    static std::mutex m;
    return m;
}

void copyScaled(std::uint8_t* out, const std::uint8_t* in, std::size_t bytes, float volume) {
    if (volume >= 1.0f) {
        std::memcpy(out, in, bytes);
        return;
    }
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(in[i] | (in[i + 1] << 8)));
        const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(sample * volume)));
        out[i] = static_cast<std::uint8_t>(bits & 0xFF);
        out[i + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
}

using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;

// The bytes of sound the bound allows to wait.
constexpr std::size_t maxQueuedBytes = static_cast<std::size_t>(AudioPlayer::maxQueuedSound.count()) *
                                       AudioPlayer::sampleRate / 1000 * AudioPlayer::bytesPerFrame;

// Whether a packet of `size` bytes may join `queued` waiting bytes.
bool fits(std::size_t queued, std::size_t size) { return queued == 0 || queued + size <= maxQueuedBytes; }

}  // namespace

// Everything the player's thread works with. The thread holds it too, so a player released while
// the thread still waits for the system to open a device leaves the thread to finish on its own.
struct AudioPlayer::Core {
    explicit Core(Options o) : options(std::move(o)) {}

    // What the device's callback reads: the waiting buffers and the volume.
    struct Device {
        std::mutex mutex;
        std::deque<Bytes> buffers;
        std::size_t offset = 0;  // bytes of the front buffer already played
        std::size_t queuedBytes = 0;  // bytes in `buffers` not yet played
        float volume = 1.0f;
        bool held = false;      // the device takes nothing while set
        bool silenced = false;  // stopped: nothing is taken or handed in
    };

    const Options options;
    Device device;

    // Handed in by callers, taken by the thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Bytes> incoming;
    std::size_t incomingBytes = 0;
    float volume = 1.0f;
    bool stopped = false;
    bool quitting = false;
    bool opening = false;  // the thread is inside the system's device opening
    std::uint64_t posted = 0;
    std::uint64_t handled = 0;
    std::function<void(bool)> onAvailability;

    std::atomic<bool> playing{false};
    std::atomic<bool> unavailable{false};
    std::atomic<int> attempts{0};

    // The thread's own.
    std::uint32_t deviceID = 0;
    int failures = 0;
    SteadyClock::time_point nextAttempt{};

    static void fill(void* userdata, std::uint8_t* stream, int length);
    void run();
    void takeVolume();
    void checkDevice();
    void tryOpen();
    bool openDevice(std::string& error);
    void closeDevice();
    void noteFailure(const std::string& what);
    void report(bool available);
    void enqueue(std::deque<Bytes> packets);
    void post(const std::function<void()>& change);
};

// Runs on SDL's audio thread: plays the waiting buffers in order, silence when none is left or
// playback is held. A buffer played to its end leaves the queue, which frees a place for the next
// packet.
void AudioPlayer::Core::fill(void* userdata, std::uint8_t* stream, int length) {
    auto& shared = *static_cast<Device*>(userdata);
    std::size_t written = 0;
    const std::size_t wanted = static_cast<std::size_t>(std::max(length, 0));
    std::lock_guard lock(shared.mutex);
    while (!shared.held && !shared.silenced && written < wanted && !shared.buffers.empty()) {
        const auto& front = shared.buffers.front();
        const std::size_t chunk = std::min(wanted - written, front.size() - shared.offset);
        copyScaled(stream + written, front.data() + shared.offset, chunk, shared.volume);
        written += chunk;
        shared.offset += chunk;
        shared.queuedBytes -= chunk;
        if (shared.offset == front.size()) {
            shared.buffers.pop_front();
            shared.offset = 0;
        }
    }
    if (written < wanted) std::memset(stream + written, 0, wanted - written);
}

void AudioPlayer::Core::post(const std::function<void()>& change) {
    {
        std::lock_guard lock(mutex);
        change();
        ++posted;
    }
    changed.notify_all();
}

void AudioPlayer::Core::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return quitting || handled != posted; });
        if (quitting) break;
        const std::uint64_t target = posted;
        auto packets = std::exchange(incoming, {});
        incomingBytes = 0;
        const bool stop = stopped;
        lock.unlock();
        takeVolume();
        if (stop) {
            closeDevice();
        } else {
            checkDevice();
            if (deviceID == 0 && !packets.empty()) tryOpen();
            // Without a device the packets are dropped: sound that cannot play now is not kept.
            if (deviceID != 0) enqueue(std::move(packets));
        }
        lock.lock();
        // Whether it plays is read off the device, under the lock stop() clears it under: a stop
        // and a resume both taken in this turn leave the device open and playing.
        playing = deviceID != 0 && !stopped;
        handled = target;
        changed.notify_all();
    }
    lock.unlock();
    closeDevice();
}

void AudioPlayer::Core::takeVolume() {
    float value = 1.0f;
    {
        std::lock_guard lock(mutex);
        value = volume;
    }
    std::lock_guard lock(device.mutex);
    device.volume = value;
}

// A device that stopped playing on its own (unplugged, its sound server gone) is closed; the next
// attempt waits its pause like a failed opening.
void AudioPlayer::Core::checkDevice() {
    if (deviceID == 0) return;
    SDL_AudioStatus status = SDL_AUDIO_STOPPED;
    {
        std::lock_guard sdlLock(sdlMutex());
        status = sdl().SDL_GetAudioDeviceStatus(deviceID);
    }
    if (status == SDL_AUDIO_PLAYING) return;
    closeDevice();
    noteFailure("output device failed");
}

void AudioPlayer::Core::tryOpen() {
    if (failures > static_cast<int>(options.reopenDelays.size())) return;  // attempts used up
    if (failures > 0 && SteadyClock::now() < nextAttempt) return;
    {
        std::lock_guard lock(mutex);
        if (stopped || quitting) return;
        opening = true;
    }
    std::string error;
    const bool opened = openDevice(error);
    ++attempts;
    bool keep = true;
    {
        std::lock_guard lock(mutex);
        opening = false;
        keep = !stopped && !quitting;
    }
    changed.notify_all();
    if (!opened) {
        noteFailure("engine start failed: " + error);
        return;
    }
    if (!keep) {
        closeDevice();
        return;
    }
    if (unavailable.exchange(false)) report(true);
}

bool AudioPlayer::Core::openDevice(std::string& error) {
    if (!sdl().loaded) {
        error = sdl().error;
        return false;
    }
    std::lock_guard sdlLock(sdlMutex());
    // Starting audio starts SDL's event system, which would otherwise take over SIGINT and SIGTERM
    // and turn them into quit events nobody reads.
    sdl().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (sdl().SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = sdl().SDL_GetError();
        return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = sampleRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = channels;
    wanted.samples = 1024;
    wanted.callback = &Core::fill;
    wanted.userdata = &device;
    SDL_AudioSpec obtained{};
    // No allowed changes: SDL converts to whatever the device really plays.
    const SDL_AudioDeviceID opened = sdl().SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (opened == 0) {
        error = sdl().SDL_GetError();
        sdl().SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    deviceID = opened;
    sdl().SDL_PauseAudioDevice(deviceID, 0);
    return true;
}

void AudioPlayer::Core::closeDevice() {
    playing = false;
    if (deviceID == 0) return;
    std::lock_guard sdlLock(sdlMutex());
    sdl().SDL_CloseAudioDevice(deviceID);
    sdl().SDL_QuitSubSystem(SDL_INIT_AUDIO);
    deviceID = 0;
}

void AudioPlayer::Core::noteFailure(const std::string& what) {
    ++failures;
    const auto left = static_cast<int>(options.reopenDelays.size()) - failures + 1;
    if (left > 0) {
        nextAttempt = SteadyClock::now() + options.reopenDelays[static_cast<std::size_t>(failures - 1)];
        logLine(logtag::audio, what);
    } else {
        logLine(logtag::audio, what + "; no sound for the rest of this stream");
    }
    {
        std::lock_guard lock(device.mutex);
        device.buffers.clear();
        device.offset = 0;
        device.queuedBytes = 0;
    }
    if (!unavailable.exchange(true)) report(false);
}

void AudioPlayer::Core::report(bool available) {
    std::function<void(bool)> handler;
    {
        std::lock_guard lock(mutex);
        handler = onAvailability;
    }
    if (handler) handler(available);
}

void AudioPlayer::Core::enqueue(std::deque<Bytes> packets) {
    std::lock_guard lock(device.mutex);
    if (device.silenced) return;
    for (auto& bytes : packets) {
        if (!fits(device.queuedBytes, bytes.size())) return;
        device.queuedBytes += bytes.size();
        device.buffers.push_back(std::move(bytes));
    }
}

AudioPlayer::AudioPlayer() : AudioPlayer(Options()) {}

AudioPlayer::AudioPlayer(Options options) : core_(std::make_shared<Core>(std::move(options))) {
    thread_ = std::thread([core = core_] { core->run(); });
}

AudioPlayer::~AudioPlayer() { end(); }

void AudioPlayer::end() {
    bool opening = false;
    {
        std::lock_guard lock(core_->mutex);
        core_->quitting = true;
        core_->onAvailability = nullptr;
        opening = core_->opening;
    }
    core_->changed.notify_all();
    // A thread waiting inside the system's device opening finishes alone and closes what it opened.
    if (!thread_.joinable()) return;
    if (opening) thread_.detach();
    else thread_.join();
}

void AudioPlayer::feed(std::span<const std::uint8_t> packet) {
    // Only whole frames are played; a trailing partial frame is left out.
    const std::size_t frameBytes = packet.size() / bytesPerFrame * bytesPerFrame;
    if (frameBytes == 0) return;
    {
        std::lock_guard lock(core_->mutex);
        if (core_->stopped) return;
        // The thread takes them all at once; while it is busy they wait, to the limit, and what
        // comes beyond it is dropped as the device drops what comes while its queue is full.
        if (!fits(core_->incomingBytes, frameBytes)) return;
        core_->incomingBytes += frameBytes;
        core_->incoming.emplace_back(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(frameBytes));
        ++core_->posted;
    }
    core_->changed.notify_all();
}

void AudioPlayer::setVolume(float volume) {
    float value = std::isnan(volume) ? 1.0f : std::min(volume, 1.0f);
    if (value < 0.0f) value = 0.0f;
    core_->post([&] { core_->volume = value; });
}

void AudioPlayer::stop() {
    core_->post([&] {
        core_->stopped = true;
        core_->incoming.clear();
        core_->incomingBytes = 0;
        core_->playing = false;  // the device, silenced below, is closed on the player's thread
    });
    std::lock_guard lock(core_->device.mutex);
    core_->device.silenced = true;
    core_->device.buffers.clear();
    core_->device.offset = 0;
    core_->device.queuedBytes = 0;
}

void AudioPlayer::resume() {
    {
        std::lock_guard lock(core_->device.mutex);
        core_->device.silenced = false;
    }
    core_->post([&] { core_->stopped = false; });
}

void AudioPlayer::sync() {
    std::unique_lock lock(core_->mutex);
    const std::uint64_t target = core_->posted;
    core_->changed.wait(lock, [&] { return core_->handled >= target; });
}

void AudioPlayer::holdPlayback(bool held) {
    std::lock_guard lock(core_->device.mutex);
    core_->device.held = held;
}

void AudioPlayer::setOnAvailabilityChange(std::function<void(bool)> handler) {
    std::lock_guard lock(core_->mutex);
    core_->onAvailability = std::move(handler);
}

float AudioPlayer::volume() const {
    std::lock_guard lock(core_->device.mutex);
    return core_->device.volume;
}

int AudioPlayer::queuedBuffers() const {
    std::lock_guard lock(core_->device.mutex);
    return static_cast<int>(core_->device.buffers.size());
}

std::chrono::microseconds AudioPlayer::queuedSound() const {
    std::lock_guard lock(core_->device.mutex);
    return soundLength(core_->device.queuedBytes);
}

std::chrono::microseconds AudioPlayer::soundLength(std::size_t bytes) {
    return std::chrono::microseconds(static_cast<std::int64_t>(bytes / bytesPerFrame) * 1'000'000 / sampleRate);
}

bool AudioPlayer::isPlaying() const { return core_->playing.load(); }

bool AudioPlayer::soundUnavailable() const { return core_->unavailable.load(); }

int AudioPlayer::openAttempts() const { return core_->attempts.load(); }

}  // namespace vantle
