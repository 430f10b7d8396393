#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "VantleNativeStream/AudioPlayer.hpp"
#include "VantleSupport/Clock.hpp"
#include "VantleSupport/Log.hpp"

using namespace vantle;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

// SDL's disk driver writes what the device plays into a file, at a faster pace than real time.
class DiskAudio {
public:
    // The device plays one buffer of 1024 frames every `delayMs`.
    explicit DiskAudio(int delayMs = 2) {
        path_ = std::filesystem::temp_directory_path() /
                ("vantle-audio-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".raw");
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
        ::setenv("SDL_DISKAUDIODELAY", std::to_string(delayMs).c_str(), 1);
    }
    ~DiskAudio() { std::filesystem::remove(path_); }

    Bytes played() const {
        std::ifstream in(path_, std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Silence before the first and after the last packet is the device idling.
        while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
        std::size_t first = 0;
        while (first < bytes.size() && bytes[first] == 0) ++first;
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end());
    }

private:
    std::filesystem::path path_;
};

// Sound whose bytes are never zero, so played bytes stand out from silence; by default as long
// as one buffer of the device.
Bytes packet(std::uint8_t tag, std::size_t size = 4096) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(1 + (i + tag) % 200);
    bytes[0] = tag;
    return bytes;
}

bool waitFor(const std::function<bool()>& condition) {
    return waitUntil(condition, 20s, 5ms, SystemClock::shared(), SystemSleeper::shared()) == WaitOutcome::satisfied;
}

}  // namespace

TEST(AudioPlayer, PlaysTheBytesFedAndDropsThe13thOutstandingPacket) {
    DiskAudio disk;
    AudioPlayer player;
    // Held, the device takes nothing: however fast it runs, the thirteen packets are all outstanding
    // together. The first one opens the device.
    player.holdPlayback(true);
    Bytes expected;
    for (int i = 1; i <= 13; ++i) {
        const auto bytes = packet(static_cast<std::uint8_t>(i));
        player.feed(bytes);
        if (i <= 12) expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    player.sync();
    ASSERT_TRUE(player.isPlaying());
    EXPECT_EQ(player.queuedBuffers(), AudioPlayer::maxQueuedBuffers);
    player.holdPlayback(false);

    ASSERT_TRUE(waitFor([&] { return player.queuedBuffers() == 0; }));
    // Once buffers have finished, packets are taken again.
    const auto late = packet(99, 4096 * 3);
    player.feed(late);
    player.sync();
    ASSERT_TRUE(waitFor([&] { return player.queuedBuffers() == 0; }));
    player.stop();

    // The twelve packets back to back, the device idling in silence, then the late packet.
    const auto played = disk.played();
    ASSERT_GE(played.size(), expected.size() + late.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin())) << "the bytes played differ from the bytes fed";
    EXPECT_TRUE(std::equal(late.begin(), late.end(), played.end() - static_cast<std::ptrdiff_t>(late.size())));
    EXPECT_TRUE(std::all_of(played.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                            played.end() - static_cast<std::ptrdiff_t>(late.size()), [](auto b) { return b == 0; }))
        << "more than the twelve packets and the late one was played";
}

TEST(AudioPlayer, VolumeIsClampedAndScalesTheSamples) {
    DiskAudio disk;
    AudioPlayer player;
    struct Case {
        float in, stored;
    };
    for (const auto& c : {Case{1.5f, 1.0f}, Case{-0.2f, 0.0f}, Case{std::nanf(""), 1.0f}, Case{0.35f, 0.35f}}) {
        player.setVolume(c.in);
        player.sync();
        EXPECT_FLOAT_EQ(player.volume(), c.stored);
    }
    player.setVolume(0.5f);
    Bytes samples;
    for (int i = 0; i < 4800; ++i) {  // 0x1002 and -0x1002 as left and right samples
        samples.insert(samples.end(), {0x02, 0x10, 0xFE, 0xEF});
    }
    samples.push_back(0x7F);  // a partial frame at the end is not played
    player.feed(samples);
    player.sync();
    ASSERT_TRUE(waitFor([&] { return player.queuedBuffers() == 0; }));
    player.stop();
    Bytes expected;
    for (int i = 0; i < 4800; ++i) expected.insert(expected.end(), {0x01, 0x08, 0xFF, 0xF7});
    EXPECT_TRUE(disk.played() == expected);
}

TEST(AudioPlayer, StopIsFinalAndShortPacketsPlayNothing) {
    DiskAudio disk;
    AudioPlayer player;
    player.feed(Bytes{});
    player.feed(Bytes{1, 2, 3});
    player.sync();
    EXPECT_EQ(player.queuedBuffers(), 0);
    player.stop();
    EXPECT_FALSE(player.isPlaying());
    player.feed(packet(5));
    player.sync();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.queuedBuffers(), 0);
    EXPECT_TRUE(disk.played().empty());
}

TEST(AudioPlayer, NoSoundDeviceIsLoggedAndRetried) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    std::vector<std::string> lines;
    std::mutex mutex;
    setLogSink([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    AudioPlayer player;
    player.feed(packet(1));
    player.feed(packet(2));
    player.sync();
    setLogSink({});
    EXPECT_FALSE(player.isPlaying());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[audio] engine start failed: ", 0), 0u) << lines[0];
    player.stop();
}

TEST(AudioPlayer, StartingSoundLeavesTheProcesssSignalHandlingAlone) {
    DiskAudio disk;
    AudioPlayer player;
    player.feed(packet(1));
    player.sync();
    ASSERT_TRUE(player.isPlaying());
    // SIGTERM and SIGINT must still end the application rather than become SDL quit events.
    for (int signal : {SIGTERM, SIGINT}) {
        struct sigaction action {};
        ASSERT_EQ(::sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << "signal " << signal;
    }
}
