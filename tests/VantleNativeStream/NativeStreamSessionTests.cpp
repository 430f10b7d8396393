// The stream session: its adb side runs against the simulated handheld (push, forward, launch and
// kill commands in the handheld's real shell); its sockets meet a loopback peer that serves real
// H.264 from libx264 and records the control bytes, standing in where no simulated server runs.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <mutex>

#include "H264TestStream.hpp"
#include "LoopbackStreamPeer.hpp"
#include "StreamSimSupport.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleNativeStream/FrameMailbox.hpp"
#include "VantleNativeStream/NativeStreamSession.hpp"
#include "VantleNativeStream/SocketError.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleStream/StreamRefusedOnPC.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Preferences.hpp"

using namespace vantle;
using namespace vantle::testing;
using ScrcpyWire::ControlMessage;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The handheld's client with its forward reaching the loopback peer: the forward is still made
// (and removed) on the simulated handheld, only the port handed back is the peer's.
class PeerForwardingClient final : public ADBClientProtocol {
public:
    PeerForwardingClient(std::shared_ptr<ADBClientProtocol> real, int peerPort) : real_(std::move(real)), peerPort_(peerPort) {}

    // Runs at the very start of forward(), on the caller's thread and before the simulated
    // handheld is asked for anything. A stop made inside it therefore lands while the session does
    // not yet have a port it could remove. Left empty, it is skipped.
    std::function<void()> beforeForward;

    const std::string& serial() const override { return real_->serial(); }
    std::string shell(const std::string& command, std::stop_token stop) override {
        // A launch is known by " app_process " with a space on both sides. Other commands, such as
        // the pkill that ends a server, go to the simulated handheld unchanged and return what its
        // shell says.
        if (command.find(" app_process ") == std::string::npos) return real_->shell(command, stop);
        // The server's launch reaches the handheld, whose shell cannot run the stand-in file; the
        // peer serves in its place, and the launch command lasts until it is ended, as a running
        // server's does.
        try {
            // The call is made for its trace in the handheld's command log, which the tests search
            // for the launch line. Its output is dropped and its failure swallowed, because the
            // wait below decides how long the launch lasts.
            real_->shell(command, stop);
        } catch (const std::exception&) {
        }
        std::mutex waitMutex;
        std::condition_variable_any ended;
        std::unique_lock lock(waitMutex);
        // The predicate is constant false and nobody notifies, so a stop request on the token is
        // the one way out; a token that can never be stopped would block here for good. The _any
        // variant is used because it is the condition variable whose wait takes a stop token.
        ended.wait(lock, stop, [] { return false; });
        throw CancellationError();
    }
    std::vector<RemoteFile> listFiles(const std::string& path, std::stop_token stop) override {
        return real_->listFiles(path, stop);
    }
    RemoteFileStat stat(const std::string& path, std::stop_token stop) override { return real_->stat(path, stop); }
    std::vector<std::string> installedPackages(std::stop_token stop) override { return real_->installedPackages(stop); }
    void startActivity(const std::string& component, const std::map<std::string, std::string>& extras,
                       std::optional<int> display, bool clearTask, const std::optional<std::string>& data,
                       const std::optional<std::string>& action, const std::optional<std::string>& mimeType,
                       std::stop_token stop) override {
        real_->startActivity(component, extras, display, clearTask, data, action, mimeType, stop);
    }
    void sendKey(const std::string& key, std::optional<int> display, std::stop_token stop) override {
        real_->sendKey(key, display, stop);
    }
    void sendKeys(const std::vector<std::string>& keys, std::optional<int> display, std::stop_token stop) override {
        real_->sendKeys(keys, display, stop);
    }
    void focusDisplay(int display, std::stop_token stop) override { real_->focusDisplay(display, stop); }
    int forward(int localPort, const std::string& remote, std::stop_token stop) override {
        if (beforeForward) beforeForward();
        // The forward is made before the lock is taken, so mutex_ guards just the map and is never
        // held across an adb call. If this throws, nothing is recorded and the caller gets no
        // port.
        const int simPort = real_->forward(localPort, remote, stop);
        std::lock_guard lock(mutex_);
        // Keyed by the port the session is given, so its later removal can be turned back into the
        // real one. With a peer on 5000 and a simulated forward on 40001, forward() returns 5000
        // and removeForward(5000) removes 40001. A client has one peer port, so a second forward
        // replaces the first entry.
        simPorts_[peerPort_] = simPort;
        return peerPort_;
    }
    void removeForward(int localPort, std::stop_token stop) override {
        int simPort = localPort;
        {
            std::lock_guard lock(mutex_);
            // A port with no entry is passed on as it is. The entry stays in the map after the
            // removal, so removing the same port again asks the handheld for the same simulated
            // port.
            if (simPorts_.count(localPort)) simPort = simPorts_[localPort];
        }
        real_->removeForward(simPort, stop);
    }
    void pull(const std::string& remotePath, const std::string& localPath, std::stop_token stop) override {
        real_->pull(remotePath, localPath, stop);
    }
    void push(const std::string& localPath, const std::string& remotePath, std::stop_token stop) override {
        real_->push(localPath, remotePath, stop);
    }
    std::optional<std::int64_t> pidof(const std::string& name, std::stop_token stop) override {
        return real_->pidof(name, stop);
    }
    bool isReachable(std::stop_token stop) override { return real_->isReachable(stop); }
    Reachability probeReachability(std::stop_token stop) override { return real_->probeReachability(stop); }

private:
    std::shared_ptr<ADBClientProtocol> real_;
    int peerPort_;
    std::mutex mutex_;
    std::map<int, int> simPorts_;
};

std::string hex8(std::uint32_t value) {
    // Eight digits and the closing zero. Short values are padded, so 0x1A2B gives "00001a2b"; the
    // text must match the scid in the session's commands digit for digit.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

const EncodedStream& smallStream() {
    // Encoded on first use and then shared by the tests of this process, since every call passes
    // the same arguments. Callers get a reference to the one copy and must not expect a fresh
    // stream.
    static const auto stream = encodeTestStream(640, 360, 45, 60, "ultrafast", 2'000'000);
    return stream;
}

Bytes audioSocketBytes(int packets) {
    Bytes out;
    // The codec id stands once at the head of the socket, before any packet. Asking for 0 packets
    // gives these four bytes alone. The packets that follow carry silence, with timestamps 0,
    // 10'000, 20'000 and so on.
    appendU32(out, ScrcpyWire::CodecID::raw);
    for (int i = 0; i < packets; ++i) appendMediaPacket(out, static_cast<std::uint64_t>(i) * 10'000, false, false, Bytes(1920, 0));
    return out;
}

// A peer's script: the bytes of each media socket, then any changes.
LoopbackStreamPeer::Script peerScript(Bytes video, Bytes audio = {},
                                      const std::function<void(LoopbackStreamPeer::Script&)>& change = {}) {
    LoopbackStreamPeer::Script script;
    script.video = std::move(video);
    script.audio = std::move(audio);
    // Runs after both byte strings are in place, so a change can override them as well as set the
    // peer's switches, for example audioSocket = false for a session started without audio.
    if (change) change(script);
    return script;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class SessionTest : public StreamSimTest {
protected:
    void SetUp() override {
        StreamSimTest::SetUp();
        // A skip raised in the base SetUp returns from that function only. Without this check the
        // rest would run on a fixture that was not fully prepared, root_ included.
        if (IsSkipped()) return;
        serverFile_ = root_ / "scrcpy-server";
        writeWhole(serverFile_, "stream server stand-in\n");
        // Sets the whole mode to rw-r--r-- whatever the umask left. The server file check refuses
        // a file that every user can write, so a loose umask would otherwise fail the tests that
        // start a session.
        fs::permissions(serverFile_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);
        // Lines can arrive from the session's own threads while a test is reading, so log_ is
        // touched under logMutex_ alone, here and in logLines().
        setLogSink([this](std::string_view line) {
            std::lock_guard lock(logMutex_);
            log_.emplace_back(line);
        });
    }
    void TearDown() override {
        // The sink captures this fixture, so it is taken away before the base class is torn down
        // and before log_ is destroyed. A line logged later would otherwise be written into a dead
        // object.
        setLogSink({});
        StreamSimTest::TearDown();
    }

    NativeStreamSession::Options options(bool fast = false) {
        NativeStreamSession::Options o;
        o.serverPath = serverFile_.string();
        // The session keeps a plain pointer to manual_, a member of the fixture, so a session made
        // with these options must end before the test does. The two short timeouts are still real
        // time: 100 ms for each read that gets no answer.
        if (fast) {
            // A fault that never clears needs no real waiting: pauses on a manual clock, short reads.
            o.sleeper = &manual_;
            o.timings.firstBytesTimeout = std::chrono::milliseconds(100);
            o.timings.livenessWait = std::chrono::milliseconds(100);
        }
        return o;
    }

    std::vector<std::string> logLines() {
        // Returns a copy made under the lock, so callers can walk the lines while other threads go
        // on logging.
        std::lock_guard lock(logMutex_);
        return log_;
    }
    std::size_t linesStartingWith(const std::string& prefix) {
        const auto lines = logLines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return text::startsWith(l, prefix); }));
    }

    // The whole argument list must be equal, not just a part of it, so one changed option in a
    // launch line makes this false.
    bool hasCall(const std::vector<std::string>& call) {
        const auto calls = argvLog();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // The command is one argument, spaces and quotes included, because it is the handheld's shell
    // and not the PC's that splits it.
    std::vector<std::string> shellCall(const std::string& command) { return {"-s", serial, "shell", command}; }

    fs::path serverFile_;
    ManualClock manual_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

TEST_F(SessionTest, StartPushesForwardsLaunchesAndStreamsDecodedVideoUntilStop) {
    // Fetched before the descriptors and threads are counted, so whatever the first encoding opens
    // or starts is not charged to the session.
    const auto& stream = smallStream();
    const std::size_t fdsBefore = openDescriptorCount();
    const std::size_t threadsBefore = threadCount();
    {
        LoopbackStreamPeer peer(peerScript(videoSocketBytes(stream), audioSocketBytes(25)));
        auto client = std::make_shared<PeerForwardingClient>(client_, peer.port());
        auto session = NativeStreamSession::create(client, true, options());

        std::mutex eventsMutex;
        std::vector<StreamEvent> events;
        std::pair<int, int> sizeSeenBySessionMeta;
        session->setOnEvent([&](const StreamEvent& event) {
            std::lock_guard lock(eventsMutex);
            // Asked for from inside the callback: the size has to be stored before the event is
            // reported, and videoSize() must not wait for a lock that the reporting thread still
            // holds.
            if (std::holds_alternative<ScrcpyWire::SessionMeta>(event)) sizeSeenBySessionMeta = session->videoSize();
            events.push_back(event);
        });
        FrameMailbox mailbox;
        std::atomic<int> frames{0};
        std::atomic<bool> rightSize{true};
        // Called from the stream's side while the test thread waits, hence the atomics. rightSize
        // can only fall from true to false, so one wrong picture among many is not covered by a
        // later right one.
        session->decoder().setOnFrame([&](const VideoFrame& frame) {
            if (frame.width() != 640 || frame.height() != 360) rightSize = false;
            mailbox.post(frame);
            ++frames;
        });
        std::atomic<int> videoEnds{0};
        session->setOnVideoEnd([&] { ++videoEnds; });

        NativeStreamSession::StartParameters parameters;
        parameters.maxSize = 1280;
        parameters.bitRate = 8'000'000;
        session->start(parameters);
        const std::string scid = hex8(session->scid());
        // The range keeps the top hex digit between 1 and 7, so the id is always eight digits
        // without padding and stays positive when read as a signed 32-bit number.
        EXPECT_GE(session->scid(), 0x10000000u);
        EXPECT_LE(session->scid(), 0x7FFFFFFFu);

        // The wait asks for 30 of the 45 pictures, so it does not depend on the decoder handing
        // out its last ones. The audio packets are not decoded here and can be counted exactly.
        ASSERT_TRUE(eventually([&] { return frames.load() >= 30 && session->audioPacketCount() == 25; }));
        EXPECT_TRUE(rightSize.load());
        EXPECT_TRUE(eventually([&] { return session->packetCount() == 46; }));  // the config packet and 45 pictures
        EXPECT_EQ(session->videoSize(), std::make_pair(640, 360));
        ASSERT_TRUE(session->launchToFirstFrame().has_value());
        EXPECT_GE(*session->launchToFirstFrame(), 0.0);
        const auto last = mailbox.take();
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(last->width(), 640);
        {
            std::lock_guard lock(eventsMutex);
            // Video's name, codec and size; audio's codec in between or after, from its own thread.
            std::vector<StreamEvent> video, audio;
            for (const auto& e : events) {
                const auto* codec = std::get_if<ScrcpyWire::CodecMeta>(&e);
                (codec && codec->codecID == ScrcpyWire::CodecID::raw ? audio : video).push_back(e);
            }
            EXPECT_EQ(video, (std::vector<StreamEvent>{ScrcpyWire::DeviceMeta{"Retroid Pocket 5"},
                                                       ScrcpyWire::CodecMeta{ScrcpyWire::CodecID::h264, 0, 0},
                                                       ScrcpyWire::SessionMeta{640, 360, false}}));
            EXPECT_EQ(audio.size(), 1u);
            EXPECT_EQ(sizeSeenBySessionMeta, std::make_pair(640, 360));
        }

        // The handheld side, in order: our own stale server only, push, forward, launch.
        const auto calls = argvLog();
        // Gives the index of the first equal call, or calls.size() when there is none. That is why
        // each position is first asserted to be below the size: a missing push would otherwise
        // count as the latest call and "kill before push" would still hold.
        const auto position = [&](const std::vector<std::string>& call) {
            return std::find(calls.begin(), calls.end(), call) - calls.begin();
        };
        // The brackets keep pkill from ending itself. As a pattern, scid[=]1234abcd matches a
        // server started with scid=1234abcd, but not the shell line holding the pattern, where a
        // bracket follows "scid". With the session's own id in it, servers of other sessions are
        // left alone.
        const auto kill = shellCall("pkill -f 'scid[=]" + scid + "'");
        const std::vector<std::string> push = {"-s", serial, "push", serverFile_.string(),
                                               "/data/local/tmp/scrcpy-server-vantle.jar"};
        const std::vector<std::string> forward = {"-s", serial, "forward", "tcp:0", "localabstract:scrcpy_" + scid};
        const auto launch = shellCall(
            "CLASSPATH=/data/local/tmp/scrcpy-server-vantle.jar app_process / com.genymobile.scrcpy.Server 4.1 scid=" +
            scid +
            " log_level=warn max_size=1280 max_fps=60 tunnel_forward=true clipboard_autosync=false stay_awake=true"
            " audio_codec=raw");
        ASSERT_LT(position(kill), static_cast<long>(calls.size()));
        ASSERT_LT(position(push), static_cast<long>(calls.size()));
        ASSERT_LT(position(forward), static_cast<long>(calls.size()));
        // Waited for, unlike the three calls before it: the launch command blocks as long as the
        // server runs, so it is issued beside start(), and the peer can already be streaming when
        // the log gets its line. Its place in the order is not compared for the same reason.
        EXPECT_TRUE(eventually([&] { return hasCall(launch); }));
        EXPECT_LT(position(kill), position(push));
        EXPECT_LT(position(push), position(forward));
        EXPECT_EQ(readWhole(handheldTmp() / "scrcpy-server-vantle.jar"), readWhole(serverFile_));
        // The session was told the peer's port, yet the forward exists on the simulated handheld
        // under its real one. After stop() the list is empty only if the port was translated back
        // on removal.
        ASSERT_EQ(forwards().size(), 1u);
        EXPECT_EQ(forwards()[0]["remote"], "localabstract:scrcpy_" + scid);
        EXPECT_EQ(peer.accepted(), 3);  // video, audio, control, each at the first attempt

        session->stop(false);
        EXPECT_TRUE(forwards().empty());
        const auto after = argvLog();
        // Once before the launch, against a leftover with this id, and once from stop(), to end
        // the server that was launched. Both use the same command text.
        EXPECT_EQ(std::count(after.begin(), after.end(), kill), 2);
        EXPECT_FALSE(session->hasControlConnection());
        EXPECT_EQ(videoEnds.load(), 1);  // the reader ended with its socket
        EXPECT_TRUE(NativeStreamSession::unreapedServers(serial).empty());
        EXPECT_EQ(linesStartingWith("[control] socket ended (complete="), 1u);
    }
    // Compared after the inner block, when session, client and peer are destroyed, so a higher
    // number means that a socket or thread outlived them all.
    EXPECT_EQ(openDescriptorCount(), fdsBefore);
    EXPECT_EQ(threadCount(), threadsBefore);
}

TEST_F(SessionTest, ControlChannelCarriesTheExactBytesOfEachOperationInOrder) {
    // The video socket sends its opening data and no picture at all. start() has to return on that
    // alone, so that the control channel can be used before a first frame.
    LoopbackStreamPeer peer(peerScript(videoSocketPreamble("Retroid Pocket 5"), {}, [](auto& p) { p.audioSocket = false; }));
    auto session = NativeStreamSession::create(std::make_shared<PeerForwardingClient>(client_, peer.port()), false,
                                               options());
    session->start({});
    EXPECT_EQ(peer.accepted(), 2);  // without audio: video and control only
    EXPECT_TRUE(hasCall(shellCall("pkill -f 'scid[=]" + hex8(session->scid()) + "'")));

    // The first report has to create the device before it can be sent, so this one call yields two
    // messages: the creation, then the report with the button down. The empty report after it
    // releases the button without a second creation. The keyboard goes the same way below.
    ScrcpyWire::GamepadReport pressed;
    pressed.buttons = ScrcpyWire::GamepadReport::Button::a;
    session->sendGamepad(pressed);
    session->sendGamepad(ScrcpyWire::GamepadReport());
    session->ensureGamepad();  // already there: nothing
    session->sendKey(ControlMessage::Keycode::back);
    session->sendKeyboard(ScrcpyWire::KeyboardReport({ScrcpyWire::KeyboardReport::Usage::escape}));
    session->sendKeyboard(ScrcpyWire::KeyboardReport());
    // 299 letters and a two-byte character: cut before the character, never inside it.
    session->send(ControlMessage::injectText(std::string(299, 'a') + "\xC3\xA9"));
    // The last three messages come from here: the screen is switched on, then both devices are
    // removed, the gamepad first. They must be written before the control socket is closed.
    session->stop(true);

    // Message fields are big-endian. In the creation, 24 counts the 23 characters of the name and
    // its closing zero, and 0x0050 announces 80 descriptor bytes. A gamepad report is 0x0D, device
    // 0x0001, size 0x000F, then 15 bytes; inside these, 00 80 is a centred stick axis, 0x8000 in
    // little-endian order. One sendKey gives two messages, action 0 for down and 1 for up. The
    // text's length 0x0000012B is 299, since the next character would need bytes 300 and 301.
    Bytes expected = concat({
        {0x0C, 0x00, 0x01, 0x04, 0x5E, 0x02, 0x8E, 24},
        Bytes{'M', 'i', 'c', 'r', 'o', 's', 'o', 'f', 't', ' ', 'X', '-', 'B', 'o', 'x', ' ', '3', '6', '0', ' ', 'P', 'a', 'd',
              0x00},
        {0x00, 0x50},
        ScrcpyWire::GamepadReport::reportDescriptor(),
        {0x0D, 0x00, 0x01, 0x00, 0x0F, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00},
        {0x0D, 0x00, 0x01, 0x00, 0x0F, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        ScrcpyWire::KeyboardReport::createMessage().serialized(),
        {0x0D, 0x00, 0x02, 0x00, 0x08, 0x00, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x0D, 0x00, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x01, 0x00, 0x00, 0x01, 0x2B},
        Bytes(299, 'a'),
        {0x0A, 0x01},        // screen back on
        {0x0E, 0x00, 0x01},  // gamepad gone
        {0x0E, 0x00, 0x02},  // keyboard gone
    });
    // The peer records on its own thread, so the bytes are compared only after the control socket
    // has ended and nothing more can arrive.
    ASSERT_TRUE(peer.waitForControlEnd());
    EXPECT_EQ(peer.control(), expected);
}

TEST_F(SessionTest, NamesAndTextsAreCutOnCharacterBoundaries) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string cut;
    };
    const std::string euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
    // The limit counts bytes. "a" and the euro sign take 1 + 3 = 4 bytes: a limit of 4 keeps both,
    // while 3 would fall inside the sign, so the cut moves back to "a". Two smiles take 8 bytes,
    // and 7 leaves room for one of 4. In the last row 253 + 2 = 255 is one over 254, so the whole
    // character goes.
    const std::vector<Case> cases = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"a" + euro, 3, "a"},
        {"a" + euro, 4, "a" + euro},
        {smile + smile, 7, smile},
        {"ab\xE2\x82", 3, "ab\xE2"},  // a broken sequence counts byte by byte
        {std::string(253, 'x') + "\xC3\xA9", 254, std::string(253, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(NativeStreamSession::utf8Prefix(c.text, c.limit), c.cut) << c.text;
}

// Only a failure of the gamepad's opening is a refusal. The scrcpy 4.1 server's controller says every
// failure of its thread as "Controller error" and the exception's stack (Controller.java:279-284,
// Ln.java:90-98); UhidManager throws the opening's from open (UhidManager.java:84) and a report's
// from writeInput (UhidManager.java:161), each with what Android's call said.
TEST_F(SessionTest, OnlyAFailedOpeningOfTheGamepadIsARefusal) {
    const auto controllerError = [](const std::string& errno_, const std::string& frame, const std::string& call) {
        return "[server] ERROR: Controller error\n"
               "java.io.IOException: android.system.ErrnoException: " + errno_ + "\n"
               "\tat com.genymobile.scrcpy.control.UhidManager." + frame + "\n"
               "\tat com.genymobile.scrcpy.control.Controller.handleEvent(Controller.java:" +
               (frame.rfind("open", 0) == 0 ? "399" : "402") + ")\n"
               "\tat com.genymobile.scrcpy.control.Controller.control(Controller.java:246)\n"
               "Caused by: android.system.ErrnoException: " + errno_ + "\n"
               "\tat libcore.io.Linux." + call + "(Native Method)\n";
    };
    struct Case {
        const char* what;
        std::string output;
        bool refusal;
    };
    // The words of the error do not decide it: "write failed" is a refusal when it is thrown from
    // open and none when it is thrown from writeInput. When the stack is cut off, "open failed"
    // after the controller's error is enough. Naming the manager in a warning, without a
    // controller error, is not.
    const Case cases[] = {
        {"/dev/uhid closed to the shell", controllerError("open failed: EACCES (Permission denied)", "open(UhidManager.java:84)", "open"), true},
        {"no /dev/uhid", controllerError("open failed: ENOENT (No such file or directory)", "open(UhidManager.java:84)", "open"), true},
        {"the creation request refused", controllerError("write failed: EINVAL (Invalid argument)", "open(UhidManager.java:84)", "write"), true},
        {"the first lines only, cut before the stack", "[server] ERROR: Controller error\njava.io.IOException: "
                                                      "android.system.ErrnoException: open failed: EACCES (Permission denied)\n", true},
        {"a report not written mid-session", controllerError("write failed: EIO (I/O error)", "writeInput(UhidManager.java:161)", "write"), false},
        {"a report to a device gone mid-session", controllerError("write failed: ENODEV (No such device)", "writeInput(UhidManager.java:161)", "write"), false},
        {"a warning naming the manager", "[server] WARN: Unknown UHID id: 3\nat com.genymobile.scrcpy.control.UhidManager.writeInput\n", false},
        {"another end", "[server] ERROR: Could not create display\n", false},
        {"nothing said", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(NativeStreamSession::isGamepadRefusal(c.output), c.refusal) << c.what;
}

TEST_F(SessionTest, VirtualDisplayIdsComeFromShellOwnedDisplaysOnly) {
    const std::string dump =
        "  Display Devices: size=3\n"
        "  DisplayDeviceInfo{\"Built-in Screen\": uniqueId=\"local:0\", 1080 x 1920, displayId 0\n"
        "  DisplayDeviceInfo{\"scrcpy\": uniqueId=\"virtual:com.android.shell,10010,scrcpy,0\", displayId=12\n"
        "  mDisplayId=7 uniqueId=\"virtual:com.android.shell:x\" displayId \"\"31\n"
        "  uniqueId=\"virtual:com.other.app\" displayId=40\n"
        "  uniqueId=\"virtual:com.android.shell\" no id here\n"
        "\n"
        "  uniqueId=\"virtual:com.android.shell\" displayId=12\n";
    // The line of the built-in screen and that of the other app give nothing, and neither does
    // mDisplayId=7, whose capital D is not the key searched for. The quotes before 31 are passed
    // over. A shell line without an id adds no entry, and 12 appears twice because repeats are
    // kept in the order of the dump.
    EXPECT_EQ(NativeStreamSession::parseVirtualDisplayIDs(dump), (std::vector<std::int64_t>{12, 31, 12}));
}

TEST_F(SessionTest, EachSocketFaultEndsTheStartWithItsErrorAndStopLeavesNothing) {
    const auto& stream = smallStream();
    // The script holds the bytes and the faults of one peer; refuse is apart from it because it
    // concerns the listener, which is closed before any connection is made.
    struct Case {
        std::string name;
        LoopbackStreamPeer::Script script;
        bool refuse;
        std::string reason;  // empty: a network error
    };
    std::vector<Case> cases;
    // A server that never answers is given up as silent, whatever its forward did with the connections.
    cases.push_back({"no first byte", peerScript({}, {}, [](auto& p) { p.silentVideo = true; }), false, "silent"});
    cases.push_back({"closed at once", peerScript({}, {}, [](auto& p) { p.closeVideoAtOnce = true; }), false, "silent"});
    cases.push_back({"nothing listening", peerScript(videoSocketBytes(stream)), true, ""});

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t fdsBefore = openDescriptorCount();
        const std::size_t threadsBefore = threadCount();
        {
            LoopbackStreamPeer peer(c.script);
            // The port number stays known to the client after the listener is gone, so the
            // session's connection is turned down by the system with ECONNREFUSED instead of
            // waiting for an answer.
            if (c.refuse) peer.closeListener();
            auto session = NativeStreamSession::create(std::make_shared<PeerForwardingClient>(client_, peer.port()),
                                                       true, options(true));
            try {
                session->start({});
                ADD_FAILURE() << "started";
            } catch (const StreamError& error) {
                // An error that carries a number of silent seconds counts as "silent"; another
                // stream error is compared by its reason, so it fails the case and shows its text.
                EXPECT_EQ(error.silentSeconds() ? std::string("silent") : error.reason(), c.reason);
            } catch (const SocketError& error) {
                EXPECT_TRUE(c.reason.empty()) << error.what();
                EXPECT_EQ(error.errorNumber(), ECONNREFUSED);
            }
            if (!c.refuse) {
                // options(true) leaves connectAttempts as it is, so a default Timings gives the
                // expected number. Each attempt opens a new connection, which the peer counts even
                // when it sends nothing or closes at once.
                EXPECT_EQ(peer.accepted(), NativeStreamSession::Timings().connectAttempts);  // every attempt
            }
            // stop() has to work after a start that threw, too. The forward is looked at after it,
            // so the case holds whichever of the two calls removed it.
            session->stop(false);
            EXPECT_TRUE(forwards().empty());
        }
        EXPECT_EQ(openDescriptorCount(), fdsBefore);
        EXPECT_EQ(threadCount(), threadsBefore);
    }
}

TEST_F(SessionTest, BrokenOrClosedVideoEndsTheStreamOnceWithItsReason) {
    const auto& stream = smallStream();
    Bytes oversized = videoSocketPreamble("Retroid Pocket 5");
    appendMediaHeader(oversized, 0, 0x7FFFFFFF);  // a payload no server sends
    Bytes truncated = videoSocketBytes(stream);
    // The last header still announces its full payload, of which 10 bytes never come. That tells
    // an end inside a packet, which is an error, from an end between two packets, which is the
    // normal close of the first case.
    truncated.resize(truncated.size() - 10);  // the last packet cut short by the server's end

    struct Case {
        std::string name;
        Bytes video;
        bool hasError;
    };
    const std::vector<Case> cases = {
        {"closed mid-stream after whole packets", videoSocketBytes(stream), false},
        {"payload over the cap", oversized, true},
        {"closed inside a packet", truncated, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackStreamPeer peer(peerScript(c.video, {}, [](auto& p) {
            p.audioSocket = false;
            p.closeVideoWhenSent = true;
        }));
        auto session = NativeStreamSession::create(std::make_shared<PeerForwardingClient>(client_, peer.port()), false,
                                                   options());
        std::atomic<int> ends{0};
        session->setOnVideoEnd([&] { ++ends; });
        session->start({});
        ASSERT_TRUE(eventually([&] { return session->videoEnded(); }));
        // Read without another wait, so the callback must already have run when videoEnded() turns
        // true.
        EXPECT_EQ(ends.load(), 1);
        EXPECT_EQ(session->videoEndError().has_value(), c.hasError) << session->videoEndError().value_or("");
        session->stop(false);
        EXPECT_EQ(ends.load(), 1);  // stop does not report the end a second time
        EXPECT_TRUE(forwards().empty());
    }
}

TEST_F(SessionTest, StopRacingEachStartStepLeavesNothingBehind) {
    const auto& stream = smallStream();
    using Step = NativeStreamSession::StartStep;
    const std::vector<Step> steps = {Step::staleServers, Step::push,  Step::forward, Step::launch,
                                     Step::settle,       Step::video, Step::audio};
    for (const auto at : steps) {
        SCOPED_TRACE(static_cast<int>(at));
        const std::size_t fdsBefore = openDescriptorCount();
        const std::size_t threadsBefore = threadCount();
        {
            LoopbackStreamPeer peer(peerScript(videoSocketBytes(stream), audioSocketBytes(5)));
            auto client = std::make_shared<PeerForwardingClient>(client_, peer.port());
            auto o = options();
            // Declared before the hook that uses it, because the options must be complete before
            // the session can be created from them. The hook captures the variable by reference
            // and first reads it during start(), when it has been set.
            std::shared_ptr<NativeStreamSession> session;
            o.onStep = [&](Step step) {
                if (step != at) return;
                // The stop runs on a second thread while start() stands still in this hook. It
                // must therefore finish without waiting for start() to return, or the join would
                // never end; afterwards start() has to notice the stop and give up with
                // CancellationError.
                std::thread([&] { session->stop(false); }).join();  // a whole stop between two steps
            };
            session = NativeStreamSession::create(client, true, o);
            EXPECT_THROW(session->start({}), CancellationError);
            EXPECT_TRUE(forwards().empty());
            EXPECT_FALSE(session->hasControlConnection());
        }
        EXPECT_EQ(openDescriptorCount(), fdsBefore);
        EXPECT_EQ(threadCount(), threadsBefore);
    }

    // A stop that arrives while the forward is being made: the start removes the forward itself.
    {
        LoopbackStreamPeer peer(peerScript(videoSocketBytes(stream)));
        auto client = std::make_shared<PeerForwardingClient>(client_, peer.port());
        auto session = NativeStreamSession::create(client, true, options());
        // This stop finishes before the handheld has made the forward, so it finds nothing to
        // remove. The forward comes into being afterwards, and only start() then knows of it.
        client->beforeForward = [&] { std::thread([&] { session->stop(false); }).join(); };
        // The log already holds the removals of the loop above. Remembering its length limits the
        // count to the calls of this session.
        const auto earlier = argvLog().size();
        EXPECT_THROW(session->start({}), CancellationError);
        EXPECT_TRUE(forwards().empty());
        const auto all = argvLog();
        const std::vector<std::vector<std::string>> calls(all.begin() + static_cast<long>(earlier), all.end());
        // A call reads "-s", serial, command, arguments, so index 2 is the adb command and index 3
        // its first argument. Exactly one removal shows that start() and stop() do not both remove
        // it.
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const auto& c) { return c.size() >= 4 && c[2] == "forward" && c[3] == "--remove"; }),
                  1);
        EXPECT_EQ(peer.accepted(), 0);
    }
}

TEST_F(SessionTest, ServerFileIsCheckedBeforeItIsPushed) {
    InMemoryPreferences preferences;
    // With no digest recorded, the file is accepted and its digest returned; the cases below use
    // that value. 64 characters are the 32 bytes of a SHA-256 in hex.
    const auto digest = StreamServerFile::verify(serverFile_, &preferences);
    EXPECT_EQ(digest.size(), 64u);

    struct Case {
        std::string name;
        // A function rather than a path, so the file is made just before its own check and not
        // while the table is built.
        std::function<fs::path()> make;
        std::string expectedDigest;
        std::string why;  // empty: accepted
        std::string said;  // what the person reads after "This PC refused the stream server file <path>: "
    };
    // The settings file where Qt keeps them, named for the person.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only when it is an absolute path; unset, empty or relative, it gives
    // way to .config in the home folder. The refusal's text is compared with this path, so both
    // must come to the same place.
    const auto settings = (config && config[0] == '/' ? fs::path(config) : fs::path(std::getenv("HOME")) / ".config") /
                          "Vantle" / "Vantle.conf";
    const std::vector<Case> cases = {
        {"as installed", [&] { return serverFile_; }, "", "", ""},
        {"digest matches, any case", [&] { return serverFile_; }, text::uppercased(digest), "", ""},
        {"digest differs", [&] { return serverFile_; }, std::string(64, '0'), "does not have the SHA-256",
         "its SHA-256 is not the one recorded as vantle.stream.serverSHA256 in " + settings.string() +
             ". Nothing was sent to the handheld. If this is the file you checked against the checksum its release "
             "publishes, record its SHA-256 there (sha256sum " + serverFile_.string() + " shows it) while Vantle is "
             "not running; otherwise install the file you checked."},
        {"missing", [&] { return root_ / "none"; }, "", "cannot be read", "it can't be read (No such file or directory)"},
        {"a folder", [&] { return root_; }, "", "is not a regular file", "it is not a regular file"},
        {"writable by everyone",
         [&] {
             const auto p = root_ / "open-server";
             writeWhole(p, "x");
             fs::permissions(p, fs::perms::others_write, fs::perm_options::add);
             return p;
         },
         "", "is writable by every user", "every user of this PC can change it. Nothing was sent to the handheld. "
         "Make it writable by its owner only (chmod go-w " + (root_ / "open-server").string() + "), then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The preferences are shared by all cases, so a digest left from the case before has to be
        // removed, or the next file would be refused for the wrong reason.
        if (c.expectedDigest.empty()) {
            preferences.remove(StreamServerFile::digestPreference);
        } else {
            preferences.setText(StreamServerFile::digestPreference, c.expectedDigest);
        }
        const auto path = c.make();
        try {
            StreamServerFile::verify(path, &preferences);
            EXPECT_TRUE(c.why.empty());
        } catch (const StreamRefusedOnPC& error) {
            // Said as this PC's refusal, never as the handheld's; the short reason is kept for the log.
            EXPECT_NE(error.detail().find(c.why), std::string::npos) << error.detail();
            // When a digest was demanded, the detail must also name the one actually found, so the
            // log shows which file was there.
            if (!c.expectedDigest.empty()) EXPECT_NE(error.detail().find(digest), std::string::npos) << error.detail();
            // Searching for an empty text always succeeds, so the check on the short reason cannot
            // catch a file that was refused although it should pass. This line does.
            EXPECT_FALSE(c.why.empty()) << error.detail();
            const std::string message = error.what();
            const std::string head = "This PC refused the stream server file " + path.string() + ": ";
            EXPECT_EQ(message.substr(0, head.size()), head) << message;
            EXPECT_NE(message.find(c.said), std::string::npos) << message;
            EXPECT_EQ(message.find("on the handheld ("), std::string::npos) << message;
        }
    }
    EXPECT_GE(linesStartingWith("[stream] server file " + serverFile_.string() + " sha256=" + digest), 1u);

    // A refused file stops the start before anything is pushed.
    preferences.setText(StreamServerFile::digestPreference, std::string(64, 'f'));
    auto o = options(true);
    o.preferences = &preferences;
    // The simulated handheld's client is used directly, without a peer: the refusal comes before
    // there is anything to connect to.
    auto session = NativeStreamSession::create(client_, true, o);
    EXPECT_THROW(session->start({}), StreamRefusedOnPC);
    // Index 2 is the adb command, after "-s" and the serial. A shorter call stands for an empty
    // text, which differs from "push".
    for (const auto& call : argvLog()) EXPECT_NE(call.size() > 2 ? call[2] : "", "push");
    session->stop(false);
}

TEST_F(SessionTest, ServerFileIsFoundInTheUsualPlaces) {
    ::setenv("VANTLE_SCRCPY_SERVER", "", 1);
    // Set but empty is an answer of its own: the result is an empty path, and the search does not
    // go on to the other places.
    EXPECT_EQ(StreamServerFile::locate(), fs::path());
    ::setenv("VANTLE_SCRCPY_SERVER", serverFile_.c_str(), 1);
    EXPECT_EQ(StreamServerFile::locate(), serverFile_);
    ::unsetenv("VANTLE_SCRCPY_SERVER");

    const auto resources = root_ / "resources";
    fs::create_directories(resources);
    ::setenv("VANTLE_RESOURCES_DIR", resources.c_str(), 1);
    const auto fallback = StreamServerFile::locate();
    // Which of the two system paths comes back depends on the PC running the test, so either is
    // accepted. The resources folder exists but is still empty, so it is passed over here.
    EXPECT_TRUE(fallback == "/usr/local/share/scrcpy/scrcpy-server" || fallback == "/usr/share/scrcpy/scrcpy-server");
    // Once the file is there, the resources folder goes before the system paths, even on a PC that
    // has a server installed.
    writeWhole(resources / "scrcpy-server", "x");
    EXPECT_EQ(StreamServerFile::locate(), resources / "scrcpy-server");
}

}  // namespace
