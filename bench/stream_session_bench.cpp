// The stream session's own costs:
// - start to first decoded frame against the simulated handheld (push, forward, launch, three
//   sockets, the server's first key frame through the decoder), median of 10 starts;
// - per frame, the session's video path (socket read, parser, decoder, mailbox) at 720p60 and
//   1080p60, fed by a loopback peer as fast as it goes, next to bare libavcodec decoding the same
//   packets from memory.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../tests/VantleNativeStream/H264TestStream.hpp"
#include "../tests/VantleNativeStream/LoopbackStreamPeer.hpp"
#include "BenchHandheld.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleNativeStream/FrameMailbox.hpp"
#include "VantleNativeStream/NativeStreamSession.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"
#include "BenchFigures.hpp"

using namespace vantle;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Times a stream session in two ways, both by counting decoded frames in a Counter that the
// decoder's callback raises while the benchmark waits. The first runs a whole start against the
// simulated handheld until one frame is out. The second encodes a test stream once, then in each
// round decodes it with bare libavcodec and sends it through a session that PeerClient leads to a
// loopback peer. The callbacks refer to locals, so they are set before the session starts, and the
// session is stopped before those locals go.
constexpr int frameCount = 180;  // three seconds at 60 frames per second

// Waits for a count to reach a target.
class Counter {
public:
    // Raises the count and wakes the waiter under the same lock waitFor checks it with, so no step
    // falls between its check and its sleep.
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    // Returns whether the target was reached within the limit. The count never falls, so frames
    // that came before the call still count: with 3 already added, waiting for 1 returns true at
    // once.
    bool waitFor(int target, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count_ >= target; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// ---- start to first decoded frame, against the simulated handheld ----

void BM_StartToFirstDecodedFrame(benchmark::State& state) {
    bench::BenchHandheld handheld(state);
    if (!handheld.ready()) return;
    ADB adb(handheld.adbPath, handheld.runner);
    auto client = adb.client("RP5SIM0001");
    setLogSink([](std::string_view) {});

    for (auto _ : state) {
        NativeStreamSession::Options options;
        options.serverPath = handheld.serverPath;
        auto session = NativeStreamSession::create(client, true, options);
        Counter frames;
        // Set before start, so that the first frame cannot pass uncounted.
        session->decoder().setOnFrame([&](const VideoFrame&) { frames.add(); });
        NativeStreamSession::StartParameters parameters;
        parameters.maxSize = 1280;
        parameters.bitRate = 8'000'000;
        // Taken after the session is built, so only the start itself is timed; the stop below
        // likewise falls after the end is read.
        const auto begin = SteadyClock::now();
        session->start(parameters);
        const bool decoded = frames.waitFor(1, std::chrono::seconds(60));
        const auto end = SteadyClock::now();
        // Stopped on the failing path too, and while the counter that the callback refers to still
        // exists.
        session->stop(false);
        if (!decoded) {
            state.SkipWithError("no frame decoded");
            // Leaves the loop before an iteration time is set, yet still passes the line that
            // resets the log sink.
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    setLogSink({});
}
// One start per repetition, so the median is taken over ten separate runs, each with its own
// BenchHandheld outside the measured time.
BENCHMARK(BM_StartToFirstDecodedFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// ---- the video path per frame ----

// A handheld client for a session whose server is the loopback peer: commands succeed with no
// output, the server's launch command lasts until it is ended (as a running server's does), and
// the forward leads to the peer.
class PeerClient final : public ADBClientProtocol {
public:
    explicit PeerClient(int port) : port_(port) {}
    const std::string& serial() const override { return serial_; }
    // Only a command with " app_process " between spaces blocks; others return empty text at once.
    // The blocked call has a predicate that is never true, so a stop request alone ends the wait,
    // and it then leaves by CancellationError rather than by a normal return.
    std::string shell(const std::string& command, std::stop_token stop) override {
        if (command.find(" app_process ") == std::string::npos) return {};
        std::mutex waitMutex;
        // The plain condition_variable has no wait that takes a stop token; this one does.
        std::condition_variable_any ended;
        std::unique_lock lock(waitMutex);
        ended.wait(lock, stop, [] { return false; });
        throw CancellationError();
    }
    std::vector<RemoteFile> listFiles(const std::string&, std::stop_token) override { return {}; }
    RemoteFileStat stat(const std::string&, std::stop_token) override { return {}; }
    std::vector<std::string> installedPackages(std::stop_token) override { return {}; }
    void startActivity(const std::string&, const std::map<std::string, std::string>&, std::optional<int>, bool,
                       const std::optional<std::string>&, const std::optional<std::string>&,
                       const std::optional<std::string>&, std::stop_token) override {}
    void sendKey(const std::string&, std::optional<int>, std::stop_token) override {}
    void focusDisplay(int, std::stop_token) override {}
    // Whatever port and socket name are asked for, the answer is the loopback peer's port, so the
    // session connects there.
    int forward(int, const std::string&, std::stop_token) override { return port_; }
    void removeForward(int, std::stop_token) override {}
    void pull(const std::string&, const std::string&, std::stop_token) override {}
    void push(const std::string&, const std::string&, std::stop_token) override {}
    std::optional<std::int64_t> pidof(const std::string&, std::stop_token) override { return std::nullopt; }
    bool isReachable(std::stop_token) override { return true; }

private:
    // A member because serial() returns a reference to it.
    std::string serial_ = "bench";
    int port_;
};

// Both streams are encoded on the first call, whichever height is asked for, and live until the
// program ends, so the returned reference stays valid. A height other than 720 gets the 1080p
// stream.
const testing::EncodedStream& stream(int height) {
    static const auto hd = testing::encodeTestStream(1280, 720, frameCount, 60, "veryfast", 8'000'000, true);
    static const auto fullHD = testing::encodeTestStream(1920, 1080, frameCount, 60, "veryfast", 16'000'000, true);
    return height == 720 ? hd : fullHD;
}

// Decodes the whole stream on the calling thread's loop and divides by the frames that came out.
// Opening and freeing the decoder lie inside the timed span, so their cost is spread over the
// frames too.
double bareSecondsPerFrame(const testing::EncodedStream& s) {
    const auto start = SteadyClock::now();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // libavcodec may read past the end of the extradata, hence the zeroed padding. It has to come
    // from FFmpeg's allocator because avcodec_free_context frees it.
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(s.config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, s.config.data(), s.config.size());
    context->extradata_size = static_cast<int>(s.config.size());
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Slice threads split the work within one picture; frame threads would hold pictures back and
    // add delay.
    context->thread_type = FF_THREAD_SLICE;
    // hardware_concurrency may return 0 when it does not know, which becomes 1 here; a machine
    // with 32 threads gets 8.
    context->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    for (const auto& unit : s.units) {
        av_new_packet(packet, static_cast<int>(unit.data.size()));
        std::memcpy(packet->data, unit.data.data(), unit.data.size());
        avcodec_send_packet(context, packet);
        // The decoder keeps its own reference to the data, so the packet can be emptied and reused
        // for the next unit.
        av_packet_unref(packet);
        // Drains the decoder until it asks for more input, since one packet need not yield exactly
        // one frame.
        while (avcodec_receive_frame(context, frame) == 0) {
            ++frames;
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    // At least 1, so that a stream yielding no frame does not divide by zero.
    return std::chrono::duration<double>(SteadyClock::now() - start).count() / std::max(1, frames);
}

// From the stream's first bytes (the device name reaching the owner) to the last frame in the
// mailbox, divided by the frames.
double sessionSecondsPerFrame(const testing::EncodedStream& s, int& framesOut) {
    testing::LoopbackStreamPeer::Script script;
    script.video = testing::videoSocketBytes(s);
    script.audioSocket = false;
    script.largestPiece = 256 * 1024;
    testing::LoopbackStreamPeer peer(script);

    ManualClock pauses;
    NativeStreamSession::Options options;
    options.sleeper = &pauses;  // no settle pause: the peer listens already
    options.timings.livenessWait = std::chrono::milliseconds(1);
    options.serverPath = "/proc/self/exe";  // any readable file: the peer client pushes nothing
    auto session = NativeStreamSession::create(std::make_shared<PeerClient>(peer.port()), false, options);

    FrameMailbox mailbox;
    Counter frames;
    // Guards the two time points, which the session's callbacks write while this thread waits.
    std::mutex mutex;
    SteadyClock::time_point first{}, last{};
    session->setOnEvent([&](const StreamEvent& event) {
        if (!std::holds_alternative<ScrcpyWire::DeviceMeta>(event)) return;
        std::lock_guard lock(mutex);
        first = SteadyClock::now();
    });
    session->decoder().setOnFrame([&](const VideoFrame& frame) {
        // Posted before the clock is read, so the hand-off into the mailbox is part of the
        // measured time.
        mailbox.post(frame);
        {
            std::lock_guard lock(mutex);
            last = SteadyClock::now();
        }
        // Counted only after the time is stored: once the wait below sees the final frame, its
        // time is already in place.
        frames.add();
    });
    session->start({});
    // One frame is expected per encoded unit. If some never come, the wait gives up after 120
    // seconds and the shortfall shows in framesOut, which the caller checks.
    const int expected = static_cast<int>(s.units.size());
    frames.waitFor(expected, std::chrono::seconds(120));
    session->stop(false);
    framesOut = static_cast<int>(mailbox.postedCount());
    std::lock_guard lock(mutex);
    // For example, 180 frames posted over 0.36 seconds give 0.002, that is 2 ms per frame.
    return std::chrono::duration<double>(last - first).count() / std::max<std::uint64_t>(1, mailbox.postedCount());
}

void BM_SessionVideoPathPerFrame(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0));
    // Fetched before the loop, so encoding is not part of any round.
    const auto& s = stream(height);
    setLogSink([](std::string_view) {});
    double bare = 0, ours = 0;
    int frames = 0, iterations = 0;
    for (auto _ : state) {
        // The bare pass and the session pass alternate within a round, so a slow spell of the
        // machine is more likely to touch both.
        bare += bareSecondsPerFrame(s);
        int decoded = 0;
        ours += sessionSecondsPerFrame(s, decoded);
        frames += decoded;
        ++iterations;
    }
    // Reset before the check below, whose early return would otherwise leave the log silenced.
    setLogSink({});
    // Five rounds of 180 frames must give exactly 900; otherwise the two sides would have done
    // different work and the ratio would mean nothing.
    if (frames != iterations * frameCount) {
        state.SkipWithError("the session decoded fewer frames than were sent");
        return;
    }
    state.counters["bare_ms_per_frame"] = 1000.0 * bare / iterations;
    state.counters["session_ms_per_frame"] = 1000.0 * ours / iterations;
    // Both sums cover the same rounds, so the round count cancels out: 0.012 over 0.010 gives 1.2.
    state.counters["ratio"] = ours / bare;
    state.counters["bytes_per_frame"] = static_cast<double>(testing::videoSocketBytes(s).size()) / frameCount;
}
BENCHMARK(BM_SessionVideoPathPerFrame)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

namespace {
// What these figures are measured against.
const bool bareSide = vantle::bench::describeBareSide(
    "bare libavcodec decoding the same packets from memory, beside each round of the per-frame path. The start to the first decoded frame has none: it is read against play_bench's stream step.");
}  // namespace

int main(int argc, char** argv) { return vantle::bench::runBenchmarks(argc, argv); }
