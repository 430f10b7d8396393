#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "VantleNativeStream/AudioPlayer.hpp"
#include "VantleSupport/Clock.hpp"
#include "../support/LogCapture.hpp"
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

// The bound is time, whatever the packets' size: 12 packets of 10 ms, or 5 of a real handheld's
// 1024 frames (21.3 ms), wait together; the next one is dropped.
TEST(AudioPlayer, PlaysTheBytesFedAndDropsWhatComesBeyond120msOfWaitingSound) {
    struct Case {
        std::size_t packetBytes;
        int kept;
    };
    for (const Case c : {Case{1920, 12}, Case{4096, 5}}) {
        SCOPED_TRACE(c.packetBytes);
        DiskAudio disk;
        AudioPlayer player;
        // Held, the device takes nothing: however fast it runs, the packets are all outstanding
        // together. The first one opens the device.
        player.holdPlayback(true);
        Bytes expected;
        for (int i = 1; i <= c.kept + 1; ++i) {
            const auto bytes = packet(static_cast<std::uint8_t>(i), c.packetBytes);
            player.feed(bytes);
            if (i <= c.kept) expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        player.sync();
        ASSERT_TRUE(player.isPlaying());
        EXPECT_EQ(player.queuedBuffers(), c.kept);
        EXPECT_EQ(player.queuedSound(), AudioPlayer::soundLength(expected.size()));
        EXPECT_LE(player.queuedSound(), AudioPlayer::maxQueuedSound);
        player.holdPlayback(false);

        ASSERT_TRUE(waitFor([&] { return player.queuedBuffers() == 0; }));
        EXPECT_EQ(player.queuedSound().count(), 0);
        // Once buffers have finished, packets are taken again; one longer than the bound on its own
        // is taken when nothing waits.
        const auto late = packet(99, 4096 * 8);
        ASSERT_GT(AudioPlayer::soundLength(late.size()), AudioPlayer::maxQueuedSound);
        player.feed(late);
        player.sync();
        ASSERT_TRUE(waitFor([&] { return player.queuedBuffers() == 0; }));
        player.stop();
        player.sync();  // the device closed: its file is complete

        // The kept packets back to back, the device idling in silence, then the late packet.
        const auto played = disk.played();
        ASSERT_GE(played.size(), expected.size() + late.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin())) << "the bytes played differ from the bytes fed";
        EXPECT_TRUE(std::equal(late.begin(), late.end(), played.end() - static_cast<std::ptrdiff_t>(late.size())));
        EXPECT_TRUE(std::all_of(played.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                                played.end() - static_cast<std::ptrdiff_t>(late.size()), [](auto b) { return b == 0; }))
            << "more than the kept packets and the late one was played";
    }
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
    player.sync();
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

// The log lines of the player while it lives, and the availability it reports.
class AudioWatch {
public:
    void attach(AudioPlayer& player) {
        player.setOnAvailabilityChange([this](bool available) {
            std::lock_guard lock(mutex_);
            reports_.push_back(available);
        });
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> audio;
        for (const auto& line : log_.lines())
            if (line.rfind("[audio] ", 0) == 0) audio.push_back(line);
        return audio;
    }
    std::vector<bool> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    testsupport::LogCapture log_;
    mutable std::mutex mutex_;
    std::vector<bool> reports_;
};

// A PC where sound does not start: no such SDL driver, or a device SDL cannot open (the disk
// driver's file in a folder that does not exist).
struct NoOutput {
    const char* what;
    const char* driver;
    const char* file;
};

TEST(AudioPlayer, AnOutputThatDoesNotOpenIsTriedOnceThenOnlyAfterEachPauseAndThenLeftSilent) {
    for (const auto& c : {NoOutput{"no driver", "no-such-driver", nullptr},
                          NoOutput{"no device", "disk", "/nonexistent-vantle-folder/audio.raw"}}) {
        SCOPED_TRACE(c.what);
        ::setenv("SDL_AUDIODRIVER", c.driver, 1);
        if (c.file) ::setenv("SDL_DISKAUDIOFILE", c.file, 1);
        AudioWatch watch;
        AudioPlayer::Options options;
        // The first pause outlasts the burst below however slow the machine; the second is short.
        options.reopenDelays = {std::chrono::seconds(5), std::chrono::milliseconds(100)};
        AudioPlayer player(options);
        watch.attach(player);
        // A stream's worth of packets at once: one attempt, one line, whatever their number.
        for (int i = 0; i < 400; ++i) player.feed(packet(static_cast<std::uint8_t>(i)));
        player.sync();
        EXPECT_EQ(player.openAttempts(), 1);
        ASSERT_EQ(watch.lines().size(), 1u);
        EXPECT_EQ(watch.lines()[0].rfind("[audio] engine start failed: ", 0), 0u) << watch.lines()[0];
        EXPECT_TRUE(player.soundUnavailable());
        EXPECT_FALSE(player.isPlaying());
        EXPECT_EQ(player.queuedBuffers(), 0);

        // Packets keep coming: one more attempt after each pause, then none.
        ASSERT_TRUE(waitFor([&] {
            player.feed(packet(1));
            std::this_thread::sleep_for(5ms);
            return player.openAttempts() == 3;
        }));
        for (int i = 0; i < 100; ++i) {
            player.feed(packet(2));
            std::this_thread::sleep_for(5ms);
        }
        player.sync();
        EXPECT_EQ(player.openAttempts(), 3);
        const auto lines = watch.lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(lines.back().find("no sound for the rest of this stream"), std::string::npos) << lines.back();
        // Told once.
        EXPECT_EQ(watch.reports(), std::vector<bool>{false});
        player.stop();
        player.sync();
    }
}

// An output that opens and then fails while it plays (SDL's disk driver writing into /dev/full):
// the player notices, closes it, tries again after its pauses and then stays silent.
TEST(AudioPlayer, AnOutputThatFailsWhilePlayingIsClosedAndTriedAgainAfterItsPauses) {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);
    ::setenv("SDL_DISKAUDIODELAY", "2", 1);
    AudioWatch watch;
    AudioPlayer::Options options;
    options.reopenDelays = {std::chrono::milliseconds(100), std::chrono::milliseconds(100)};
    AudioPlayer player(options);
    watch.attach(player);
    player.feed(packet(1));
    player.sync();
    EXPECT_EQ(player.openAttempts(), 1);
    ASSERT_TRUE(waitFor([&] {
        player.feed(packet(2));
        std::this_thread::sleep_for(5ms);
        return !player.isPlaying() && player.soundUnavailable() && player.openAttempts() == 3;
    })) << "attempts " << player.openAttempts() << ", playing " << player.isPlaying();
    // The third failure is the last: the player stays closed, however many packets come.
    ASSERT_TRUE(waitFor([&] {
        player.feed(packet(3));
        std::this_thread::sleep_for(5ms);
        const auto lines = watch.lines();
        return !lines.empty() && lines.back().find("no sound for the rest of this stream") != std::string::npos;
    }));
    for (int i = 0; i < 60; ++i) {
        player.feed(packet(4));
        std::this_thread::sleep_for(5ms);
    }
    player.sync();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.openAttempts(), 3);
    const auto lines = watch.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_EQ(line.rfind("[audio] output device failed", 0), 0u) << line;
    // Sound went, came back with each reopening, and went for good.
    EXPECT_EQ(watch.reports(), (std::vector<bool>{false, true, false, true, false}));
}

// SDL's disk driver opening a FIFO nobody reads yet: the device's opening hangs in the system until
// a reader comes, as a sound server that does not answer does.
TEST(AudioPlayer, StopAndReleaseDoNotWaitForAnOutputThatHangsWhileOpening) {
    const auto fifo = std::filesystem::temp_directory_path() / ("vantle-audio-fifo-" + std::to_string(::getpid()));
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "2", 1);
    auto player = std::make_unique<AudioPlayer>();
    // Packets pile up behind the hanging opening.
    for (int i = 0; i < 300; ++i) player->feed(packet(static_cast<std::uint8_t>(i)));
    std::this_thread::sleep_for(50ms);
    auto stopped = std::async(std::launch::async, [&] {
        const auto begun = std::chrono::steady_clock::now();
        player->stop();
        return std::chrono::steady_clock::now() - begun;
    });
    // The limit only ends a hung test.
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready) << "stop waited for the device";
    std::printf("[ stop took %.1f ms while the device was opening ]\n",
                std::chrono::duration<double, std::milli>(stopped.get()).count());
    EXPECT_FALSE(player->isPlaying());
    auto released = std::async(std::launch::async, [&] { player.reset(); });
    ASSERT_EQ(released.wait_for(30s), std::future_status::ready) << "releasing the player waited for the device";
    // The reader lets the opening finish; the player's thread closes what it opened and ends.
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        char buffer[4096];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        }
    });
    reader.join();
    std::filesystem::remove(fifo);
}

TEST(AudioPlayer, SoundComesBackAfterStopWhenResumed) {
    DiskAudio disk;
    AudioPlayer player;
    player.feed(packet(1));
    player.sync();
    ASSERT_TRUE(player.isPlaying());
    player.stop();
    player.sync();
    EXPECT_FALSE(player.isPlaying());
    const auto whileStopped = packet(2);
    player.feed(whileStopped);  // dropped while stopped
    player.sync();
    EXPECT_FALSE(player.isPlaying());
    player.resume();
    const auto late = packet(3);
    player.feed(late);
    player.sync();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(player.openAttempts(), 2);
    ASSERT_TRUE(waitFor([&] { return player.queuedBuffers() == 0; }));
    player.stop();
    player.sync();
    const auto played = disk.played();
    ASSERT_GE(played.size(), late.size());
    EXPECT_TRUE(std::equal(late.begin(), late.end(), played.end() - static_cast<std::ptrdiff_t>(late.size())));
    EXPECT_EQ(std::search(played.begin(), played.end(), whileStopped.begin(), whileStopped.end()), played.end())
        << "a packet fed while stopped was played";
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

// A stop and a resume that the player's thread takes in one turn: the device it has open stays open
// and plays, and the player says so. The thread is held inside its report that sound came back
// (after a first opening failed) while both are handed in, so it takes them together.
TEST(AudioPlayer, AStopAndAResumeTakenTogetherLeaveItPlayingAndSayingSo) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    AudioPlayer::Options options;
    options.reopenDelays = {std::chrono::milliseconds(0)};
    AudioPlayer player(options);
    std::promise<void> reopened;
    std::promise<void> release;
    auto released = release.get_future().share();
    player.setOnAvailabilityChange([&, released](bool available) {
        if (!available) return;
        reopened.set_value();
        released.wait();
    });
    player.feed(packet(1));
    player.sync();
    ASSERT_TRUE(player.soundUnavailable());

    DiskAudio disk;  // the next opening succeeds
    player.feed(packet(2));
    // The limit only ends a hung test.
    ASSERT_EQ(reopened.get_future().wait_for(30s), std::future_status::ready) << "the device never opened";
    player.stop();
    player.resume();
    release.set_value();
    player.sync();
    EXPECT_TRUE(player.isPlaying()) << "the device is open and takes packets, yet the player says it is not playing";
    EXPECT_EQ(player.openAttempts(), 2);

    const auto late = packet(3);
    player.feed(late);
    player.sync();
    EXPECT_EQ(player.openAttempts(), 2) << "the device was opened again";
    ASSERT_TRUE(waitFor([&] { return player.queuedBuffers() == 0; }));
    player.stop();
    player.sync();
    EXPECT_FALSE(player.isPlaying());
    const auto played = disk.played();
    ASSERT_GE(played.size(), late.size());
    EXPECT_TRUE(std::equal(late.begin(), late.end(), played.end() - static_cast<std::ptrdiff_t>(late.size())));
}
