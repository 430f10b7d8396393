// The stream session end to end against the simulated handheld: its adb, its real forwards and its
// stream server (H.264 from libx264, raw audio, a control log), each test on a handheld of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <mutex>

#include "StreamSimSupport.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleNativeStream/FrameMailbox.hpp"
#include "VantleNativeStream/NativeStreamSession.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleStream/GamepadVerdicts.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Preferences.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace simulated_stream_tests {

using namespace vantle;
using namespace vantle::testing;
using ScrcpyWire::ControlMessage;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// Host processes whose command line holds `needle` (the simulated handheld's processes are ours).
std::vector<int> processesWith(const std::string& needle) {
    std::vector<int> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::stoi(name) == ::getpid()) continue;
        std::string cmdline;
        try {
            cmdline = readWhole(entry.path() / "cmdline");
        } catch (const std::exception&) {
            continue;  // the process ended while it was being read
        }
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(needle) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

// The stream server itself among them (not the shell that started it): its program is app_process.
std::vector<int> serverProcessesWith(const std::string& needle) {
    std::vector<int> found;
    for (const int pid : processesWith(needle)) {
        std::string program;
        try {
            program = readWhole(fs::path("/proc") / std::to_string(pid) / "cmdline");
        } catch (const std::exception&) {
            continue;  // it ended while it was being read
        }
        program = program.substr(0, program.find('\0'));
        if (fs::path(program).filename() == "app_process") found.push_back(pid);
    }
    return found;
}

// The frame number the simulated server wrote into the strip along the top of a picture.
int frameNumber(const VideoFrame& frame) {
    const int strip = std::max(4, (frame.height() / 24) & ~1);
    const int cell = frame.width() / 16;
    int number = 0;
    for (int i = 0; i < 16; ++i) {
        const int x = i * cell + cell / 2;
        number = number << 1 | (frame.plane(0)[(strip / 2) * frame.stride(0) + x] > 128 ? 1 : 0);
    }
    return number;
}

class SimulatedStreamTest : public StreamServerSimTest {
protected:
    // Someone else's stream server (pushed to /data/local/tmp/other-server.jar) running with `scid`
    // until it is killed.
    auto startForeignServer(const std::string& scid) {
        return std::async(std::launch::async, [this, scid] {
            return runner_->run(simADB_,
                                {"-s", serial, "shell",
                                 "CLASSPATH=/data/local/tmp/other-server.jar app_process / com.genymobile.scrcpy.Server 4.1 "
                                 "scid=" + scid + " video=true audio=false control=false tunnel_forward=true"},
                                120);
        });
    }
    bool hasCall(const std::vector<std::string>& call) {
        const auto calls = argvLog();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // `fault`: the server's fault switches; `setup`: handheld-sim-ctl commands before the starts;
    // `newDisplay`: the stream's new display.
    void refusedGamepadStreamsOnWithoutIt(const std::string& fault, const std::vector<std::vector<std::string>>& setup = {},
                                          const std::optional<std::string>& newDisplay = std::nullopt);
};

TEST_F(SimulatedStreamTest, StartStreamsTheHandheldsScreenAndStopEndsOnlyThisServer) {
    // Someone else's stream server on the same handheld, on a forward of its own.
    const std::string foreign = "7e57c0de";
    ASSERT_EQ(runner_->run(simADB_, {"-s", serial, "push", serverFile_, "/data/local/tmp/other-server.jar"}, 60).exitCode, 0);
    const auto foreignSocket = home_ / "devices" / "rp5" / "abstract" / ("scrcpy_" + foreign);
    auto foreignServer = startForeignServer(foreign);
    ASSERT_TRUE(eventually([&] { return fs::exists(foreignSocket); }));
    const std::size_t fdsBefore = openDescriptorCount();
    const auto threadsBefore = threadIDs();
    std::string scid;
    {
        auto session = NativeStreamSession::create(client_, true, sessionOptions());
        std::mutex mutex;
        std::vector<StreamEvent> videoEvents;
        std::optional<VideoFrame> sample;
        std::atomic<int> frames{0};
        session->setOnEvent([&](const StreamEvent& event) {
            const auto* codec = std::get_if<ScrcpyWire::CodecMeta>(&event);
            if (codec && codec->codecID == ScrcpyWire::CodecID::raw) return;
            std::lock_guard lock(mutex);
            videoEvents.push_back(event);
        });
        session->decoder().setOnFrame([&](const VideoFrame& frame) {
            if (++frames == 30) {
                std::lock_guard lock(mutex);
                sample = frame;
            }
        });

        // Held, the sound device takes nothing: the sound waiting to be played reaches its bound.
        session->audio().holdPlayback(true);
        NativeStreamSession::StartParameters parameters;
        parameters.maxSize = 1280;
        parameters.bitRate = 8'000'000;
        session->start(parameters);
        scid = hex8(session->scid());

        ASSERT_TRUE(eventually([&] { return frames.load() >= 30 && session->audioPacketCount() > 0; }));
        // The server sends up to 1024 frames a packet; at most 120 ms of sound wait, however many
        // packets that is.
        ASSERT_TRUE(eventually([&] { return session->audioPacketCount() >= 20; }));
        session->audio().sync();
        EXPECT_TRUE(session->audio().isPlaying());
        EXPECT_LE(session->audio().queuedSound(), AudioPlayer::maxQueuedSound);
        EXPECT_GE(session->audio().queuedSound(), AudioPlayer::maxQueuedSound - AudioPlayer::soundLength(4096));
        // The server keeps the handheld awake while it streams.
        EXPECT_EQ(device()["settings"]["global"]["stay_on_while_plugged_in"], "7");
        {
            std::lock_guard lock(mutex);
            ASSERT_GE(videoEvents.size(), 3u);
            EXPECT_EQ(videoEvents[0], StreamEvent(ScrcpyWire::DeviceMeta{"Retroid Pocket 5"}));
            EXPECT_EQ(videoEvents[1], StreamEvent(ScrcpyWire::CodecMeta{ScrcpyWire::CodecID::h264, 0, 0}));
            EXPECT_EQ(videoEvents[2], StreamEvent(ScrcpyWire::SessionMeta{720, 1280, false}));
            ASSERT_TRUE(sample.has_value());
            EXPECT_EQ(sample->width(), 720);
            EXPECT_EQ(sample->height(), 1280);
        }
        EXPECT_EQ(session->videoSize(), std::make_pair(720, 1280));
        EXPECT_TRUE(session->launchToFirstFrame().has_value());

        // The decoded picture is the one the handheld drew for that frame: the home screen's label.
        const int number = frameNumber(*sample);
        const auto expectedFile = root_ / "expected.yuv";
        ctl({"stream-frame", "--size", "720x1280", "--label", "com.android.launcher3", "--frame", std::to_string(number),
             "--out", expectedFile.string()});
        const auto expected = readWhole(expectedFile);
        ASSERT_EQ(expected.size(), 720u * 1280u * 3 / 2);
        double difference = 0;
        for (int y = 0; y < 1280; ++y) {
            for (int x = 0; x < 720; ++x)
                difference += std::abs(int(sample->plane(0)[y * sample->stride(0) + x]) -
                                       int(static_cast<std::uint8_t>(expected[static_cast<std::size_t>(y) * 720 + x])));
        }
        EXPECT_LT(difference / (720.0 * 1280.0), 4.0) << "frame " << number;

        // The handheld side: push, forward with this scid, and the exact launch line (the server's
        // standard error joined to its output, which is read as it comes).
        const auto calls = argvLog();
        const auto at = [&](const std::vector<std::string>& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
        const std::vector<std::string> push = {"-s", serial, "push", serverFile_, "/data/local/tmp/scrcpy-server-vantle.jar"};
        const std::vector<std::string> forward = {"-s", serial, "forward", "tcp:0", "localabstract:scrcpy_" + scid};
        const std::vector<std::string> launch = {
            "-s", serial, "shell",
            "CLASSPATH=/data/local/tmp/scrcpy-server-vantle.jar app_process / com.genymobile.scrcpy.Server 4.1 scid=" + scid +
                " log_level=warn max_size=1280 max_fps=60 tunnel_forward=true clipboard_autosync=false stay_awake=true"
                " audio_codec=raw 2>&1"};
        ASSERT_LT(at(push), at(forward));
        ASSERT_LT(at(forward), at(launch));
        ASSERT_LT(at(launch), static_cast<long>(calls.size()));
        ASSERT_EQ(forwards().size(), 1u);
        session->stop(false);

        EXPECT_TRUE(forwards().empty());
        EXPECT_TRUE(eventually([&] { return processesWith("scid=" + scid).empty(); }));
        EXPECT_EQ(logLinesStartingWith("[control] socket ended (complete="), 1u);
        // Ended, it gave the handheld back its own setting.
        EXPECT_EQ(device()["settings"]["global"]["stay_on_while_plugged_in"], "0");
    }
    EXPECT_EQ(openDescriptorCount(), fdsBefore);
    EXPECT_TRUE(eventually([&] { return threadsLeftSince(threadsBefore).empty(); })) << threadsLeftSince(threadsBefore);

    // The foreign server was left alone.
    EXPECT_TRUE(fs::exists(foreignSocket));
    runner_->run(simADB_, {"-s", serial, "shell", "pkill -f 'scid[=]" + foreign + "'"}, 30);
    foreignServer.wait();
}

TEST_F(SimulatedStreamTest, WithoutReplacingARunningServerIsFoundBeforeAnythingIsPushed) {
    const std::string foreign = "0dd5e7ee";
    ASSERT_EQ(runner_->run(simADB_, {"-s", serial, "push", serverFile_, "/data/local/tmp/other-server.jar"}, 60).exitCode, 0);
    auto foreignServer = startForeignServer(foreign);
    ASSERT_TRUE(eventually([&] { return fs::exists(home_ / "devices" / "rp5" / "abstract" / ("scrcpy_" + foreign)); }));
    const auto before = argvLog().size();

    auto session = NativeStreamSession::create(client_, true, sessionOptions());
    NativeStreamSession::StartParameters parameters;
    parameters.replaceExistingServer = false;
    try {
        session->start(parameters);
        ADD_FAILURE() << "started beside a running server";
    } catch (const StreamError& error) {
        EXPECT_EQ(error.reason(), "scrcpy server already running");
    }
    const auto calls = argvLog();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"-s", serial, "shell", "ps -A -o ARGS"}));
    session->stop(false);
    EXPECT_TRUE(forwards().empty());
    runner_->run(simADB_, {"-s", serial, "shell", "pkill -f 'scid[=]" + foreign + "'"}, 30);
    foreignServer.wait();
}

TEST_F(SimulatedStreamTest, ControlLogHoldsTheGamepadAndTheScreenRestoredAtStop) {
    auto session = NativeStreamSession::create(client_, false, sessionOptions());
    session->start({});
    ASSERT_TRUE(eventually([&] { return device().contains("hidDevices") && device()["hidDevices"].size() == 1; }));
    EXPECT_EQ(device()["hidDevices"][0]["kind"], "gamepad");
    session->setDisplayPower(false);
    ASSERT_TRUE(eventually([&] { return device().value("screenOn", true) == false; }));

    ScrcpyWire::GamepadReport pressed;
    pressed.buttons = ScrcpyWire::GamepadReport::Button::a;
    session->sendGamepad(pressed);
    session->sendGamepad(ScrcpyWire::GamepadReport());
    session->stop(true);
    ASSERT_TRUE(eventually([&] { return device().value("screenOn", false); }));

    const Bytes create = ScrcpyWire::GamepadReport::createMessage().serialized();
    const Bytes expected = [&] {
        Bytes out = create;
        for (const Bytes& part : std::vector<Bytes>{
                 {0x0A, 0x00},
                 {0x0D, 0x00, 0x01, 0x00, 0x0F, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00},
                 {0x0D, 0x00, 0x01, 0x00, 0x0F, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                 {0x0A, 0x01},
                 {0x0E, 0x00, 0x01},
             })
            out.insert(out.end(), part.begin(), part.end());
        return out;
    }();
    EXPECT_EQ(controlBytes(), expected);
    EXPECT_TRUE(forwards().empty());
    EXPECT_TRUE(eventually([&] { return processesWith("scid=" + hex8(session->scid())).empty(); }));
}

struct ServerFaultCase {
    std::string name;
    std::string fault;       // faults.stream
    std::string startError;  // the start's reason; empty: the start succeeds
    bool videoEnds;
    bool killedOnceStreaming = false;  // SIGKILL to the server once the start has returned and pictures come
};

void PrintTo(const ServerFaultCase& c, std::ostream* os) { *os << c.name; }

// One test per fault, so that each runs beside the others and within its own time-out.
class SimulatedStreamFaultTest : public SimulatedStreamTest, public ::testing::WithParamInterface<ServerFaultCase> {};

TEST_P(SimulatedStreamFaultTest, EndsTheStreamAndStopLeavesNothing) {
    const ServerFaultCase& c = GetParam();
    ctl({"set", "rp5", "/faults/stream", c.fault});
    const std::size_t fdsBefore = openDescriptorCount();
    const auto threadsBefore = threadIDs();
    std::string scid;
    {
        auto o = sessionOptions();
        // A server that never talks: the outcome is the same however long each attempt waits.
        if (!c.startError.empty()) {
            o.timings.firstBytesTimeout = std::chrono::milliseconds(200);
            o.timings.connectAttempts = 6;
        }
        auto session = NativeStreamSession::create(client_, true, o);
        std::atomic<int> ends{0};
        session->setOnVideoEnd([&] { ++ends; });
        try {
            session->start({});
            EXPECT_TRUE(c.startError.empty());
            EXPECT_TRUE(eventually([&] { return session->packetCount() >= 5; }));
            if (c.killedOnceStreaming) {
                const auto servers = serverProcessesWith("scid=" + hex8(session->scid()));
                ASSERT_EQ(servers.size(), 1u);
                ::kill(servers.front(), SIGKILL);
            }
            if (c.videoEnds) {
                EXPECT_TRUE(eventually([&] { return ends.load() == 1; }));
            }
        } catch (const StreamError& error) {
            EXPECT_EQ(error.silentSeconds() ? std::string("silent") : error.reason(), c.startError);
        }
        scid = hex8(session->scid());
        session->stop(false);
        EXPECT_LE(ends.load(), 1);
        EXPECT_TRUE(forwards().empty());
        EXPECT_TRUE(eventually([&] { return processesWith("scid=" + scid).empty(); }));
    }
    EXPECT_EQ(openDescriptorCount(), fdsBefore);
    EXPECT_TRUE(eventually([&] { return threadsLeftSince(threadsBefore).empty(); })) << threadsLeftSince(threadsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    EachServerFault, SimulatedStreamFaultTest,
    ::testing::Values(ServerFaultCase{"NoFirstByte", R"({"noFirstByte": true})", "silent", false},
                      ServerFaultCase{"Stall", R"({"stallAfterFrames": 5})", "", false},
                      ServerFaultCase{"UndecodablePackets", R"({"undecodableAfterFrames": 3, "undecodableFrames": 4})", "", false},
                      ServerFaultCase{"VideoClosedMidStream", R"({"closeVideoAfterFrames": 5})", "", true},
                      // Killed once streaming, after the start has returned however long it took.
                      ServerFaultCase{"ServerKilled", "{}", "", true, true}),
    [](const ::testing::TestParamInfo<ServerFaultCase>& info) { return info.param.name; });

TEST_F(SimulatedStreamTest, StopRacingEachStartStepLeavesNoForwardServerOrThread) {
    using Step = NativeStreamSession::StartStep;
    for (const auto at : {Step::staleServers, Step::push, Step::forward, Step::launch, Step::settle, Step::video,
                          Step::audio}) {
        SCOPED_TRACE(static_cast<int>(at));
        const std::size_t fdsBefore = openDescriptorCount();
        const auto threadsBefore = threadIDs();
        std::string scid;
        {
            auto o = sessionOptions();
            std::shared_ptr<NativeStreamSession> session;
            o.onStep = [&](Step step) {
                if (step == at) std::thread([&] { session->stop(false); }).join();
            };
            session = NativeStreamSession::create(client_, true, o);
            EXPECT_THROW(session->start({}), CancellationError);
            scid = hex8(session->scid());
        }
        EXPECT_TRUE(forwards().empty());
        EXPECT_TRUE(eventually([&] { return processesWith("scid=" + scid).empty(); }));
        EXPECT_EQ(openDescriptorCount(), fdsBefore);
        EXPECT_TRUE(eventually([&] { return threadsLeftSince(threadsBefore).empty(); })) << threadsLeftSince(threadsBefore);
    }
}

// The audio socket's liveness wait does not hold the control socket back: the server streams
// nothing until it has all three sockets, and by the time the audio socket has passed its check the
// stream already flows (the control socket was connected right after it).
TEST_F(SimulatedStreamTest, TheControlSocketIsConnectedWhileTheAudioSocketIsWatched) {
    using Step = NativeStreamSession::StartStep;
    auto o = sessionOptions();
    std::shared_ptr<NativeStreamSession> session;
    std::atomic<bool> checked{false}, flowing{false};
    o.onStep = [&](Step step) {
        if (step != Step::audio) return;
        checked = true;
        // The limit only ends the wait of a start that connects control after this step.
        flowing = eventually([&] { return session->packetCount() > 0; }, std::chrono::seconds(20));
    };
    session = NativeStreamSession::create(client_, true, o);
    NativeStreamSession::StartParameters parameters;
    parameters.maxSize = 1280;
    session->start(parameters);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(flowing) << "nothing streamed until the control socket came after the audio socket's check";
    EXPECT_TRUE(eventually([&] { return session->audioPacketCount() > 0; }));
    session->stop(false);
    EXPECT_TRUE(forwards().empty());
}

}  // namespace

// A real server is a Java program: on a slow or busy handheld it takes seconds before it listens.
// With the session's own timings the start waits for it as long as the scrcpy client does.
TEST_F(SimulatedStreamTest, AServerThatTakesSecondsToListenIsWaitedForWithTheSessionsOwnTimings) {
    ctl({"set", "rp5", "/streamServerStartMs", "3000"});
    NativeStreamSession::Options o;
    o.serverPath = serverFile_;
    auto session = NativeStreamSession::create(client_, true, o);
    session->start({});
    EXPECT_TRUE(eventually([&] { return session->packetCount() >= 5 && session->audioPacketCount() > 0; }));
    EXPECT_FALSE(session->launchEnded().has_value());
    session->stop(false);
    EXPECT_TRUE(forwards().empty());
}

// A server that refuses to run ends the start as soon as its launch command ends, however many
// connection attempts were left, with the server's own words: a server file of another version
// is a version mismatch, known for that file from then on.
TEST_F(SimulatedStreamTest, AServerThatRefusesToRunEndsTheStartAtOnceInItsOwnWords) {
    const auto otherVersion = root_ / "scrcpy-server-4.0";
    {
        std::string content = readWhole(serverFile_);
        content = "SIMSCRCPY-SERVER version=4.0" + content.substr(content.find('\n'));
        writeWhole(otherVersion, content);
        fs::permissions(otherVersion, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
    }
    EXPECT_EQ(StreamServerFile::knownVersion(otherVersion), std::nullopt);
    using Step = NativeStreamSession::StartStep;
    auto o = sessionOptions();
    o.serverPath = otherVersion.string();
    o.timings.connectAttempts = 300;  // far more than any server needs: the server's end ends this start
    std::vector<Step> steps;
    o.onStep = [&](Step step) { steps.push_back(step); };
    InMemoryPreferences kept;
    o.preferences = &kept;
    auto session = NativeStreamSession::create(client_, true, o);
    try {
        session->start({});
        ADD_FAILURE() << "started";
    } catch (const StreamError& error) {
        EXPECT_EQ(error.errorCase(), StreamError::Case::versionMismatch) << error.what();
        EXPECT_EQ(error.found(), "4.0");
        EXPECT_EQ(error.expected(), "4.1");
        // Where the person looks: which file, what to put in its place, every sentence ended.
        EXPECT_EQ(std::string(error.what()),
                  "The stream server file " + otherVersion.string() +
                      " is from scrcpy 4.0, but Vantle needs the one from scrcpy 4.1. Download scrcpy-server-v4.1 from "
                      "github.com/Genymobile/scrcpy/releases/tag/v4.1, check its SHA-256 against the one published there, "
                      "and save it as /usr/local/share/scrcpy/scrcpy-server (or name it in VANTLE_SCRCPY_SERVER); then "
                      "press Play again.");
    }
    EXPECT_EQ(std::find(steps.begin(), steps.end(), Step::video), steps.end());
    const auto ended = session->launchEnded();
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->status, 1);
    EXPECT_EQ(NativeStreamSession::serverErrorLine(ended->output),
              std::optional<std::string>("The server version (4.0) does not match the client (4.1)"));
    session->stop(false);
    EXPECT_TRUE(forwards().empty());
    // The file's version is known now; the right file's is not. It is kept in the preferences by
    // the file's digest, so that a later run knows it before anything is pushed.
    EXPECT_EQ(StreamServerFile::knownVersion(otherVersion), std::optional<std::string>("4.0"));
    EXPECT_EQ(StreamServerFile::knownVersion(serverFile_), std::nullopt);
    EXPECT_EQ(kept.text(StreamServerFile::notedVersionKeyPrefix + StreamServerFile::checkedDigest(otherVersion, nullptr)),
              std::optional<std::string>("4.0"));
}

// A new display below Android 10: the real server refuses it before it listens, says why on
// standard error only and ends with status 0. The start ends at once with those words.
TEST_F(SimulatedStreamTest, ANewDisplayRefusedBelowAndroid10EndsTheStartWithTheServersReason) {
    ctl({"set", "rp5", "/sdk", "28"});
    auto o = sessionOptions();
    o.timings.connectAttempts = 300;  // the server's end ends this start, not the attempts
    auto session = NativeStreamSession::create(client_, true, o);
    NativeStreamSession::StartParameters parameters;
    parameters.newDisplaySize = "640x480";
    try {
        session->start(parameters);
        ADD_FAILURE() << "started";
    } catch (const StreamError& error) {
        EXPECT_EQ(error.errorCase(), StreamError::Case::serverStartFailed) << error.what();
        EXPECT_EQ(error.reason(), "New virtual display is not supported before Android 10");
    }
    const auto ended = session->launchEnded();
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->status, 0);
    session->stop(false);
    EXPECT_TRUE(forwards().empty());
}

// A ROM that keeps /dev/uhid from the shell: the server dies as the gamepad is created. The start
// makes the stream again without it, tells nobody of the first server's end, and the handheld is
// remembered: a later stream on it never offers the gamepad. Input then goes as key events.
// `exitLingerMs`: each server's process exits that long after its stream closed.
void SimulatedStreamTest::refusedGamepadStreamsOnWithoutIt(const std::string& fault,
                                                           const std::vector<std::vector<std::string>>& setup,
                                                           const std::optional<std::string>& newDisplay) {
    ctl({"set", "rp5", "/uhid", "false"});
    ctl({"set", "rp5", "/faults/stream", fault});
    for (const auto& command : setup) ctl(command);
    NativeStreamSession::StartParameters parameters;
    parameters.newDisplaySize = newDisplay;
    using Step = NativeStreamSession::StartStep;
    std::vector<Step> steps;
    auto o = sessionOptions();
    o.onStep = [&](Step step) { steps.push_back(step); };
    GamepadVerdicts verdicts;
    o.onGamepadVerdict = [&](bool refused) { verdicts.note(serial, refused); };
    std::vector<std::string> scids;
    {
        auto session = NativeStreamSession::create(client_, true, o);
        std::atomic<int> ends{0};
        session->setOnVideoEnd([&] { ++ends; });
        session->start(parameters);
        scids.push_back(hex8(session->scid()));
        EXPECT_FALSE(session->gamepadAvailable());
        EXPECT_EQ(verdicts.refused(serial), std::optional<bool>(true));
        EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::gamepadRefused), 1);
        EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::launch), 2);
        // The second server streams on.
        const auto before = session->packetCount();
        EXPECT_TRUE(eventually([&] { return session->packetCount() > before + 30; }));
        EXPECT_FALSE(session->launchEnded().has_value());
        ScrcpyWire::GamepadReport pressed;
        pressed.buttons = ScrcpyWire::GamepadReport::Button::a;
        session->sendGamepad(pressed);
        // Nor is the virtual keyboard offered: it would end this server as the gamepad ended the first.
        session->ensureKeyboard();
        session->sendKeyboard(ScrcpyWire::KeyboardReport({ScrcpyWire::KeyboardReport::Usage::escape}));
        session->sendKey(96);  // KEYCODE_BUTTON_A
        EXPECT_TRUE(eventually([&] {
            const auto d = device();
            if (!d.contains("inputLog")) return false;
            for (const auto& entry : d["inputLog"])
                if (entry.value("source", "") == "scrcpy" && entry["args"][0] == "96" && entry.value("action", "") == "up") return true;
            return false;
        }));
        EXPECT_EQ(ends.load(), 0);
        EXPECT_FALSE(session->launchEnded().has_value());
        session->stop(false);
        EXPECT_EQ(ends.load(), 1);  // the stream's own end, at stop
    }
    steps.clear();
    {
        auto again = NativeStreamSession::create(client_, true, o);
        NativeStreamSession::StartParameters known = parameters;
        known.gamepadRefused = verdicts.refused(serial);
        again->start(known);
        scids.push_back(hex8(again->scid()));
        EXPECT_FALSE(again->gamepadAvailable());
        EXPECT_TRUE(eventually([&] { return again->packetCount() > 5; }));
        again->stop(false);
        EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::launch), 1);
    }
    // Only the first server ever saw a virtual device's creation (the gamepad's); none is left.
    const auto creates = ScrcpyWire::GamepadReport::createMessage().serialized();
    const auto bytes = controlBytes();
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), std::uint8_t{0x0C}), 1) << "a second UHID create";
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), creates.begin(), creates.end()), bytes.begin());
    EXPECT_EQ(std::search(bytes.begin() + 1, bytes.end(), creates.begin(), creates.end()), bytes.end());
    EXPECT_TRUE(!device().contains("hidDevices") || device()["hidDevices"].empty());
    EXPECT_TRUE(forwards().empty());
    for (const auto& scid : scids) EXPECT_TRUE(eventually([&] { return processesWith("scid=" + scid).empty(); }));
}

TEST_F(SimulatedStreamTest, AHandheldThatRefusesTheGamepadStreamsOnWithoutItAndIsRememberedAsSuch) {
    refusedGamepadStreamsOnWithoutIt("{}");
}

// The server's controller reads the gamepad's creation only once it is ready: half a second after
// the first picture when it found the handheld's screen off, up to a second later on Android 15
// with a new display; a handheld without /dev/uhid refuses it as one that keeps it closed does.
TEST_F(SimulatedStreamTest, ARefusalThatComesLateAfterTheFirstPictureStillStreamsOnWithoutIt) {
    struct Case {
        const char* what;
        std::string fault;
        std::vector<std::vector<std::string>> setup;
        std::optional<std::string> newDisplay;
    };
    const Case cases[] = {
        {"the screen off: half a second", "{}", {{"set", "rp5", "/screenOn", "false"}}, std::nullopt},
        {"Android 15, a new display: a second", R"({"displayUnannounced": true})", {{"set", "rp5", "/sdk", "35"}}, "640x480"},
        {"no /dev/uhid at all", "{}", {{"set", "rp5", "/uhid", "\"ENOENT\""}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        refusedGamepadStreamsOnWithoutIt(c.fault, c.setup, c.newDisplay);
        fs::remove(home_ / "devices" / "rp5" / "control.bin");
        ctl({"unset", "rp5", "/sdk"});
    }
}

// The refusal is read from the server's words as they come, also when its process ends well after
// its stream closed (a slow handheld's runtime, a loaded PC): longer than the grace after the first
// picture, and longer than the wait for a closed server's end.
TEST_F(SimulatedStreamTest, AGamepadRefusalWhoseServerExitsLateStillStreamsOnWithoutIt) {
    const auto& timings = sessionOptions().timings;
    for (const int linger : {1500, 3000, 6000}) {
        SCOPED_TRACE(linger);
        ASSERT_GT(std::chrono::milliseconds(linger), timings.gamepadGrace);
        if (linger > 1500) ASSERT_GT(std::chrono::milliseconds(linger), timings.gamepadGrace + timings.serverEndWait);
        refusedGamepadStreamsOnWithoutIt(R"({"exitLingerMs": )" + std::to_string(linger) + "}");
        fs::remove(home_ / "devices" / "rp5" / "control.bin");
    }
}

}  // namespace simulated_stream_tests
