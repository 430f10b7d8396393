#include "VantleNativeStream/AudioPlayer.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <string>

#include "VantleSupport/Log.hpp"

namespace vantle {

// What the device's callback reads: the waiting buffers and the volume.
struct AudioPlayer::Shared {
    std::mutex mutex;
    std::deque<std::vector<std::uint8_t>> buffers;
    std::size_t offset = 0;  // bytes of the front buffer already played
    float volume = 1.0f;
    bool held = false;  // the device takes nothing while set
};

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

}  // namespace

// Runs on SDL's audio thread: plays the waiting buffers in order, silence when none is left or
// playback is held. A buffer played to its end leaves the queue, which frees a place for the next
// packet.
void AudioPlayer::fill(void* userdata, std::uint8_t* stream, int length) {
    auto& shared = *static_cast<Shared*>(userdata);
    std::size_t written = 0;
    const std::size_t wanted = static_cast<std::size_t>(std::max(length, 0));
    std::lock_guard lock(shared.mutex);
    while (!shared.held && written < wanted && !shared.buffers.empty()) {
        const auto& front = shared.buffers.front();
        const std::size_t chunk = std::min(wanted - written, front.size() - shared.offset);
        copyScaled(stream + written, front.data() + shared.offset, chunk, shared.volume);
        written += chunk;
        shared.offset += chunk;
        if (shared.offset == front.size()) {
            shared.buffers.pop_front();
            shared.offset = 0;
        }
    }
    if (written < wanted) std::memset(stream + written, 0, wanted - written);
}

AudioPlayer::AudioPlayer() : shared_(std::make_shared<Shared>()), thread_([this] { run(); }) {}

AudioPlayer::~AudioPlayer() {
    {
        std::lock_guard lock(queueMutex_);
        quitting_ = true;
    }
    queueChanged_.notify_all();
    thread_.join();
    // The device's callback reads `shared_`: close the device before it goes.
    closeDevice();
}

void AudioPlayer::post(std::function<void()> work) {
    {
        std::lock_guard lock(queueMutex_);
        work_.push_back(std::move(work));
    }
    queueChanged_.notify_one();
}

void AudioPlayer::run() {
    while (true) {
        std::function<void()> work;
        {
            std::unique_lock lock(queueMutex_);
            queueChanged_.wait(lock, [this] { return quitting_ || !work_.empty(); });
            // A player being released drops what is still waiting rather than opening a device for it.
            if (quitting_) return;
            work = std::move(work_.front());
            work_.pop_front();
        }
        work();
    }
}

void AudioPlayer::sync() {
    std::promise<void> done;
    auto future = done.get_future();
    post([&done] { done.set_value(); });
    future.wait();
}

void AudioPlayer::feed(std::span<const std::uint8_t> packet) {
    if (packet.empty()) return;
    // Only whole frames are played; a trailing partial frame is left out.
    const std::size_t frameBytes = packet.size() / bytesPerFrame * bytesPerFrame;
    post([this, bytes = std::vector<std::uint8_t>(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(frameBytes))]() mutable {
        if (stopped_) return;
        if (device_ == 0) startLocked();
        if (device_ == 0) return;
        if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) return;
        if (bytes.empty()) return;
        std::lock_guard lock(shared_->mutex);
        if (static_cast<int>(shared_->buffers.size()) >= maxQueuedBuffers) return;
        shared_->buffers.push_back(std::move(bytes));
    });
}

void AudioPlayer::startLocked() {
    std::lock_guard sdl(sdlMutex());
    // Starting audio starts SDL's event system, which would otherwise take over SIGINT and SIGTERM
    // and turn them into quit events nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        logLine(logtag::audio, std::string("engine start failed: ") + SDL_GetError());
        return;
    }
    {
        std::lock_guard lock(shared_->mutex);
        shared_->volume = volume_;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = sampleRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = channels;
    wanted.samples = 1024;
    wanted.callback = &AudioPlayer::fill;
    wanted.userdata = shared_.get();
    SDL_AudioSpec obtained{};
    // No allowed changes: SDL converts to whatever the device really plays.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        logLine(logtag::audio, std::string("engine start failed: ") + SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    device_ = device;
    SDL_PauseAudioDevice(device_, 0);
    playing_ = true;
}

void AudioPlayer::closeDevice() {
    if (device_ == 0) return;
    std::lock_guard sdl(sdlMutex());
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device_ = 0;
    playing_ = false;
}

void AudioPlayer::setVolume(float volume) {
    float value = std::isnan(volume) ? 1.0f : std::min(volume, 1.0f);
    if (value < 0.0f) value = 0.0f;
    post([this, value] {
        volume_ = value;
        std::lock_guard lock(shared_->mutex);
        shared_->volume = value;
    });
}

void AudioPlayer::stop() {
    std::promise<void> done;
    auto future = done.get_future();
    post([this, &done] {
        stopped_ = true;
        closeDevice();
        {
            std::lock_guard lock(shared_->mutex);
            shared_->buffers.clear();
            shared_->offset = 0;
        }
        done.set_value();
    });
    future.wait();
}

void AudioPlayer::holdPlayback(bool held) {
    std::lock_guard lock(shared_->mutex);
    shared_->held = held;
}

float AudioPlayer::volume() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->volume;
}

int AudioPlayer::queuedBuffers() const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<int>(shared_->buffers.size());
}

}  // namespace vantle
