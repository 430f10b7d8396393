// The handheld's screen-mirroring server, driven as a client drives it: push, forward, app_process,
// three sockets; the video decoded with libavcodec and compared with the picture the simulator drew.
#include "StreamClient.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <utility>

using namespace simtest;

namespace {

const char* kJar = "/data/local/tmp/scrcpy-server-vantle.jar";

std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int value : values) text += static_cast<char>(value);
    return text;
}

std::string be16(int value) { return bytes({(value >> 8) & 0xFF, value & 0xFF}); }

// The two virtual devices' report descriptors, item by item.
const std::string kGamepadDescriptor = bytes({
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0xA1, 0x00, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x33, 0x09, 0x34,
    0x15, 0x00, 0x27, 0xFF, 0xFF, 0x00, 0x00, 0x75, 0x10, 0x95, 0x04, 0x81, 0x02, 0x05, 0x01, 0x09, 0x32, 0x09,
    0x35, 0x15, 0x00, 0x26, 0xFF, 0x7F, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0x05, 0x09, 0x19, 0x01, 0x29, 0x10,
    0x15, 0x00, 0x25, 0x01, 0x95, 0x10, 0x75, 0x01, 0x81, 0x02, 0x05, 0x01, 0x09, 0x39, 0x15, 0x01, 0x25, 0x08,
    0x75, 0x04, 0x95, 0x01, 0x81, 0x42, 0xC0, 0xC0});
const std::string kKeyboardDescriptor = bytes({
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01,
    0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01,
    0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65,
    0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0});

std::string uhidCreate(int id, int vendor, int product, const std::string& name, const std::string& descriptor) {
    return bytes({12}) + be16(id) + be16(vendor) + be16(product) + static_cast<char>(name.size() + 1) + name +
           std::string(1, '\0') + be16(static_cast<int>(descriptor.size())) + descriptor;
}

std::string uhidInput(int id, const std::string& report) {
    return bytes({13}) + be16(id) + be16(static_cast<int>(report.size())) + report;
}

std::string injectKeycode(int action, int keycode) {
    return bytes({0, action, 0, 0, (keycode >> 8) & 0xFF, keycode & 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
}

void sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t count = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(count, 0);
        sent += static_cast<size_t>(count);
    }
}

// Waits for a condition on the handheld's state; fails only a hung test.
template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Sockets {
    int video = -1;
    int audio = -1;
    int control = -1;
    ~Sockets() { closeAll(); }
    void closeAll() {
        for (int* fd : {&video, &audio, &control}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }
};

class SimStream : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        id_ = addDevice({"--serial", "RP5"});
        const char* file = std::getenv("VANTLE_SIM_SCRCPY_SERVER");
        serverFile_ = file != nullptr ? file : std::string(VANTLE_BINARY_DIR) + "/handheld-sim/scrcpy-server";
        Result pushed = adb({"-s", "RP5", "push", serverFile_, kJar});
        ASSERT_EQ(pushed.status, 0) << pushed.out << pushed.err;
    }

    int forward(const std::string& scid) {
        Result result = adb({"-s", "RP5", "forward", "tcp:0", "localabstract:scrcpy_" + scid});
        EXPECT_EQ(result.status, 0) << result.err;
        return std::atoi(result.out.c_str());
    }

    static std::string launchLine(const std::string& scid, const std::string& options, const std::string& version = "4.1") {
        return std::string("CLASSPATH=") + kJar + " app_process / com.genymobile.scrcpy.Server " + version + " scid=" + scid +
               " log_level=warn video=true video_codec=h264 video_source=display video_bit_rate=4000000 control=true"
               " tunnel_forward=true send_frame_meta=true send_device_meta=true send_stream_meta=true"
               " send_dummy_byte=true clipboard_autosync=false power_on=true stay_awake=true cleanup=true " +
               options;
    }

    fs::path socketFile(const std::string& scid) const { return home_ / "devices" / id_ / "abstract" / ("scrcpy_" + scid); }

    // Starts a server and waits until it listens.
    std::unique_ptr<Background> start(const std::string& scid, const std::string& options) {
        auto server = std::make_unique<Background>(adbPath_, std::vector<std::string>{"-s", "RP5", "shell", launchLine(scid, options)},
                                                   home_, scratch_ / ("server-" + scid + ".out"));
        EXPECT_TRUE(eventually([&] { return fs::exists(socketFile(scid)); })) << server->output();
        return server;
    }

    // Starts a server whose launch command runs in the background, standard output and error kept
    // apart, and waits until it listens.
    std::future<Result> launch(const std::string& scid, const std::string& options) {
        auto launched = std::async(std::launch::async, [this, scid, options] { return shell("RP5", launchLine(scid, options)); });
        EXPECT_TRUE(eventually([&] { return fs::exists(socketFile(scid)); }));
        return launched;
    }

    // Connects the sockets in the server's order and checks the dummy byte.
    void connect(int port, bool audio, Sockets* sockets) {
        sockets->video = connectLocal(port);
        ASSERT_GE(sockets->video, 0);
        ASSERT_EQ(readSome(sockets->video, 1, 20000), std::string(1, '\0'));
        if (audio) sockets->audio = connectLocal(port);
        sockets->control = connectLocal(port);
        ASSERT_GE(sockets->control, 0);
    }

    // Reads the device name and the codec id from the video socket.
    void readVideoHead(int fd, std::string* name, std::string* codec) {
        std::string block = readSome(fd, 64, 20000);
        ASSERT_EQ(block.size(), 64u);
        *name = block.substr(0, block.find('\0'));
        *codec = readSome(fd, 4, 20000);
    }

    std::vector<uint8_t> reference(int width, int height, const std::string& label, int frame) {
        fs::path file = scratch_ / "reference.yuv";
        Result made = ctl({"stream-frame", "--size", std::to_string(width) + "x" + std::to_string(height), "--label", label, "--frame",
                           std::to_string(frame), "--out", file.string()});
        EXPECT_EQ(made.status, 0) << made.err;
        std::string all = readText(file);
        return std::vector<uint8_t>(all.begin(), all.begin() + static_cast<long>(width) * height);
    }

    bool serverRunning(const std::string& scid) { return shell("RP5", "pgrep -f 'scid[=]" + scid + "'").status == 0; }

    std::string id_;
    std::string serverFile_;
};

TEST_F(SimStream, StreamsTheForegroundGameAsH264WithAToneAndEndsWithItsClient) {
    ASSERT_EQ(ctl({"install", id_, "com.retroarch.aarch64"}).status, 0);
    ASSERT_EQ(shell("RP5", "am start -n com.retroarch.aarch64/.Main -e ROM '/sdcard/Super Game.nes'").status, 0);
    int port = forward("1a2b3c4d");
    auto server = start("1a2b3c4d", "max_size=640 max_fps=60 audio=true audio_codec=raw");
    Sockets sockets;
    ASSERT_NO_FATAL_FAILURE(connect(port, true, &sockets));
    std::string name, codec;
    ASSERT_NO_FATAL_FAILURE(readVideoHead(sockets.video, &name, &codec));
    EXPECT_EQ(name, "Retroid Pocket 5");
    EXPECT_EQ(codec, "h264");
    EXPECT_EQ(readSome(sockets.audio, 4, 20000), std::string("\0raw", 4));

    PacketReader video(sockets.video, true);
    auto session = video.next();
    ASSERT_TRUE(session && session->session);
    EXPECT_EQ(session->width, 360u);  // 1080x1920 with the longer side at 640
    EXPECT_EQ(session->height, 640u);
    EXPECT_FALSE(session->resized);
    auto config = video.next();
    ASSERT_TRUE(config && config->config);
    EXPECT_EQ(config->payload.substr(0, 5), bytes({0, 0, 0, 1, 0x67}));  // Annex B, SPS first

    Decoder decoder;
    decoder.decode(config->payload);
    std::vector<Picture> pictures;
    bool firstIsKey = false;
    uint64_t lastPts = 0;
    int packets = 0;
    while (pictures.size() < 30) {
        auto packet = video.next();
        ASSERT_TRUE(packet) << "video ended after " << pictures.size() << " pictures";
        ASSERT_FALSE(packet->session || packet->config);
        if (packets++ == 0) {
            firstIsKey = packet->keyFrame;
        } else {
            EXPECT_GT(packet->pts, lastPts);
        }
        lastPts = packet->pts;
        for (auto& picture : decoder.decode(packet->payload)) pictures.push_back(std::move(picture));
    }
    EXPECT_TRUE(firstIsKey);
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].width, 360);
        EXPECT_EQ(pictures[i].height, 640);
        EXPECT_EQ(stripNumber(pictures[i]), static_cast<int>(i));
    }
    // The picture is the game's: it matches the simulator's drawing of "Super Game", not another label.
    double same = lumaPsnr(pictures[29].y, reference(360, 640, "Super Game", 29));
    double other = lumaPsnr(pictures[29].y, reference(360, 640, "Other Game", 29));
    EXPECT_GT(same, 30.0);
    EXPECT_GT(same, other + 6);
    EXPECT_GT(lumaPsnr(pictures[29].y, reference(360, 640, "Super Game", 29)),
              lumaPsnr(pictures[29].y, reference(360, 640, "Super Game", 5)));

    PacketReader audio(sockets.audio, false);
    uint64_t audioPts = 0;
    for (int i = 0; i < 5; ++i) {
        auto packet = audio.next();
        ASSERT_TRUE(packet);
        // As much as the real server reads from Android at a time: 1024 frames of s16le stereo at
        // 48 kHz, 21.3 ms.
        ASSERT_EQ(packet->payload.size(), 4096u);
        if (i > 0) {
            EXPECT_NEAR(static_cast<double>(packet->pts - audioPts), 1024 * 1e6 / 48000, 1.0);
        }
        audioPts = packet->pts;
        int peak = 0;
        for (size_t at = 0; at + 1 < packet->payload.size(); at += 2) {
            auto sample = static_cast<int16_t>(static_cast<uint8_t>(packet->payload[at]) | static_cast<uint8_t>(packet->payload[at + 1]) << 8);
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        EXPECT_GT(peak, 1000);
    }

    sockets.closeAll();
    EXPECT_EQ(server->wait(), 0) << server->output();
    EXPECT_FALSE(fs::exists(socketFile("1a2b3c4d")));
}

// A game window shows only the middle of the handheld's screen, cut to the game's shape: something
// in that part moves from frame to frame, so a person sees a live stream and not a still.
TEST_F(SimStream, ThePictureMovesInsideEveryGameShapeCutFromTheMiddle) {
    ASSERT_EQ(ctl({"install", id_, "com.retroarch.aarch64"}).status, 0);
    ASSERT_EQ(shell("RP5", "am start -n com.retroarch.aarch64/.Main -e ROM '/sdcard/Pixel Quest.gba'").status, 0);
    int port = forward("5e6f7a8b");
    auto server = start("5e6f7a8b", "max_size=640 max_fps=60 audio=false");
    Sockets sockets;
    ASSERT_NO_FATAL_FAILURE(connect(port, false, &sockets));
    std::string name, codec;
    ASSERT_NO_FATAL_FAILURE(readVideoHead(sockets.video, &name, &codec));
    PacketReader video(sockets.video, true);
    ASSERT_TRUE(video.next());  // the session packet
    auto config = video.next();
    ASSERT_TRUE(config && config->config);
    Decoder decoder;
    decoder.decode(config->payload);
    std::vector<Picture> pictures;
    while (pictures.size() < 24) {
        auto packet = video.next();
        ASSERT_TRUE(packet) << "video ended after " << pictures.size() << " pictures";
        for (auto& picture : decoder.decode(packet->payload)) pictures.push_back(std::move(picture));
    }
    const Picture& early = pictures[4];
    // Each shape cut from the middle of the 360 x 640 picture (the handheld's portrait screen) as the
    // game window cuts it; every later frame differs from the early one inside the cut.
    for (const double aspect : {4.0 / 3.0, 3.0 / 2.0, 16.0 / 9.0, 10.0 / 9.0, 1.0}) {
        const int cutHeight = static_cast<int>(early.width / aspect);
        const int top = (early.height - cutHeight) / 2;
        for (size_t later = 8; later < pictures.size(); later += 5) {
            int changed = 0;
            for (int y = top; y < top + cutHeight; ++y) {
                for (int x = 0; x < early.width; ++x) {
                    const size_t at = static_cast<size_t>(y) * early.width + x;
                    if (std::abs(int(early.y[at]) - int(pictures[later].y[at])) > 30) ++changed;
                }
            }
            EXPECT_GT(changed, 100) << "shape " << aspect << ", frame " << later;
        }
    }
    sockets.closeAll();
    EXPECT_EQ(server->wait(), 0) << server->output();
}

TEST_F(SimStream, PictureSizeFollowsMaxSizeTheDisplayAndANewVirtualDisplay) {
    set(id_, "/displays",
        R"([{"id": 0, "width": 1080, "height": 1920, "density": 320}, {"id": 2, "width": 1920, "height": 1080, "density": 240}])");
    struct Case {
        std::string options;
        int width;
        int height;
        bool virtualDisplay;
    };
    const Case cases[] = {
        {"max_size=0", 1080, 1920, false},
        {"max_size=1000", 560, 1000, false},
        {"display_id=2 max_size=1280", 1280, 720, false},
        {"new_display=800x480 vd_system_decorations=false max_size=0", 800, 480, true},
        {"new_display=/240 max_size=960", 544, 960, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        std::string scid = "2000000" + std::to_string(n++);
        int port = forward(scid);
        auto server = start(scid, c.options + " max_fps=30 audio=false");
        Sockets sockets;
        ASSERT_NO_FATAL_FAILURE(connect(port, false, &sockets));
        std::string name, codec;
        ASSERT_NO_FATAL_FAILURE(readVideoHead(sockets.video, &name, &codec));
        PacketReader video(sockets.video, true);
        auto session = video.next();
        ASSERT_TRUE(session && session->session);
        EXPECT_EQ(static_cast<int>(session->width), c.width);
        EXPECT_EQ(static_cast<int>(session->height), c.height);
        Decoder decoder;
        std::vector<Picture> pictures;
        while (pictures.empty()) {
            auto packet = video.next();
            ASSERT_TRUE(packet);
            pictures = decoder.decode(packet->payload);
        }
        EXPECT_EQ(pictures[0].width, c.width);
        EXPECT_EQ(pictures[0].height, c.height);
        if (c.virtualDisplay) {
            auto displays = state(id_)["displays"];
            ASSERT_EQ(displays.size(), 3u);
            EXPECT_EQ(displays[2]["name"], "scrcpy");
            int displayId = displays[2]["id"];
            EXPECT_GE(displayId, 3);
            // The server's display is listed as the shell's virtual display with its id.
            bool listed = false;
            for (const auto& line : lines(shell("RP5", "dumpsys display").out)) {
                listed = listed || (line.find("virtual:com.android.shell") != std::string::npos &&
                                    line.find("displayId " + std::to_string(displayId)) != std::string::npos);
            }
            EXPECT_TRUE(listed);
        }
        sockets.closeAll();
        EXPECT_EQ(server->wait(), 0);
        EXPECT_EQ(state(id_)["displays"].size(), 2u);
        adb({"-s", "RP5", "forward", "--remove", "tcp:" + std::to_string(port)});
    }
}

TEST_F(SimStream, ASizeChangeOfTheDisplaySendsAResizedSessionPacketAndAKeyFrame) {
    int port = forward("2a2a2a2a");
    auto server = start("2a2a2a2a", "max_size=0 max_fps=30 audio=false");
    Sockets sockets;
    ASSERT_NO_FATAL_FAILURE(connect(port, false, &sockets));
    std::string name, codec;
    ASSERT_NO_FATAL_FAILURE(readVideoHead(sockets.video, &name, &codec));
    PacketReader video(sockets.video, true);
    auto first = video.next();
    ASSERT_TRUE(first && first->session);
    EXPECT_EQ(first->width, 1080u);
    ASSERT_EQ(shell("RP5", "wm size 720x1280").status, 0);
    std::optional<MediaPacket> resized;
    for (int i = 0; i < 600 && !resized; ++i) {
        auto packet = video.next();
        ASSERT_TRUE(packet);
        if (packet->session) resized = packet;
    }
    ASSERT_TRUE(resized);
    EXPECT_TRUE(resized->resized);
    EXPECT_EQ(resized->width, 720u);
    EXPECT_EQ(resized->height, 1280u);
    auto config = video.next();
    ASSERT_TRUE(config && config->config);
    auto key = video.next();
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->keyFrame);
    Decoder decoder;
    decoder.decode(config->payload);
    auto pictures = decoder.decode(key->payload);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].width, 720);
    EXPECT_EQ(pictures[0].height, 1280);
}

TEST_F(SimStream, ControlMessagesAreLoggedByteExactAndChangeTheHandheld) {
    ASSERT_EQ(ctl({"install", id_, "org.ppsspp.ppsspp"}).status, 0);
    set(id_, "/packages/0/exitsOnEscape", "true");
    ASSERT_EQ(shell("RP5", "am start -n org.ppsspp.ppsspp/.PpssppActivity").status, 0);
    int port = forward("3c3c3c3c");
    auto server = start("3c3c3c3c", "max_size=320 max_fps=10 audio=false");
    Sockets sockets;
    ASSERT_NO_FATAL_FAILURE(connect(port, false, &sockets));

    std::string neutral = bytes({0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0});
    std::string pressedA = neutral;
    pressedA[12] = 0x01;
    std::vector<std::string> messages = {
        uhidCreate(1, 0x045E, 0x028E, "Microsoft X-Box 360 Pad", kGamepadDescriptor),
        uhidInput(1, pressedA),
        uhidInput(1, neutral),
        bytes({10, 0}),  // screen off
        bytes({1, 0, 0, 0, 3}) + "é!",
        injectKeycode(0, 4),
        injectKeycode(1, 4),
        uhidCreate(2, 0x1209, 0x5050, "Vantle Keyboard", kKeyboardDescriptor),
        uhidInput(2, bytes({0, 0, 0x29, 0, 0, 0, 0, 0})),
        uhidInput(2, bytes({0, 0, 0, 0, 0, 0, 0, 0})),
        bytes({14, 0, 1}),
    };
    std::string all;
    for (const auto& message : messages) all += message;
    // Written in small random pieces: the server reassembles messages across reads.
    std::mt19937 random(7);
    for (size_t at = 0; at < all.size();) {
        size_t piece = std::min(all.size() - at, static_cast<size_t>(random() % 7 + 1));
        ASSERT_NO_FATAL_FAILURE(sendAll(sockets.control, all.substr(at, piece)));
        at += piece;
    }
    fs::path log = home_ / "devices" / id_ / "control.log";
    ASSERT_TRUE(eventually([&] { return lines(readText(log)).size() == messages.size(); })) << readText(log);
    EXPECT_EQ(readText(home_ / "devices" / id_ / "control.bin"), all);
    auto logged = lines(readText(log));
    EXPECT_EQ(logged[0].substr(0, 11), "uhidCreate ");
    EXPECT_EQ(logged[3], "setDisplayPower 0a00");
    EXPECT_EQ(logged[10], "uhidDestroy 0e0001");

    auto now = state(id_);
    EXPECT_EQ(now["screenOn"], false);
    ASSERT_EQ(now["hidDevices"].size(), 1u);  // the gamepad is gone again, the keyboard stays
    EXPECT_EQ(now["hidDevices"][0]["kind"], "keyboard");
    EXPECT_EQ(now["hidDevices"][0]["name"], "Vantle Keyboard");
    EXPECT_EQ(now["hidDevices"][0]["vendorId"], "1209");
    // The Escape press ended the emulator that leaves on Escape; the home screen is back.
    EXPECT_TRUE(now["tasks"].empty());
    EXPECT_TRUE(now["processes"].empty());
    bool back = false, text = false;
    for (const auto& entry : now["inputLog"]) {
        back = back || (entry["command"] == "keyevent" && entry["args"][0] == "4" && entry["action"] == "down");
        text = text || (entry["command"] == "text" && entry["args"][0] == "é!");
    }
    EXPECT_TRUE(back);
    EXPECT_TRUE(text);
    Result display = shell("RP5", "dumpsys display");
    EXPECT_NE(display.out.find("displayId 0\", displayGroupId 0, FLAG_SECURE"), std::string::npos);
    EXPECT_NE(display.out.find("state OFF, type INTERNAL"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(sendAll(sockets.control, bytes({10, 1})));
    ASSERT_TRUE(eventually([&] { return state(id_).value("screenOn", false); }));
    sockets.closeAll();
    EXPECT_EQ(server->wait(), 0);
    EXPECT_TRUE(state(id_)["hidDevices"].empty());  // a server's input devices end with it
}

TEST_F(SimStream, EscapeLeavesATaskRunningWhenItsPackageDoesNotExitOnEscape) {
    ASSERT_EQ(ctl({"install", id_, "com.retroarch.aarch64"}).status, 0);
    ASSERT_EQ(shell("RP5", "am start -n com.retroarch.aarch64/.Main").status, 0);
    int port = forward("3d3d3d3d");
    auto server = start("3d3d3d3d", "max_size=320 max_fps=10 audio=false");
    Sockets sockets;
    ASSERT_NO_FATAL_FAILURE(connect(port, false, &sockets));
    ASSERT_NO_FATAL_FAILURE(sendAll(sockets.control, uhidCreate(2, 0x1209, 0x5050, "Vantle Keyboard", kKeyboardDescriptor) +
                                                         uhidInput(2, bytes({0, 0, 0x29, 0, 0, 0, 0, 0})) +
                                                         injectKeycode(0, 111)));
    fs::path log = home_ / "devices" / id_ / "control.log";
    ASSERT_TRUE(eventually([&] { return lines(readText(log)).size() == 3; }));
    EXPECT_EQ(state(id_)["tasks"].size(), 1u);
}

TEST_F(SimStream, AnEmulatorThatConfirmsItsQuitLeavesOnTheSecondEscape) {
    // RetroArch as it comes: Escape quits, pressed twice.
    ASSERT_EQ(ctl({"install", id_, "com.retroarch.aarch64"}).status, 0);
    set(id_, "/packages/0/exitsOnEscape", "true");
    set(id_, "/packages/0/escapePresses", "2");
    ASSERT_EQ(shell("RP5", "am start -n com.retroarch.aarch64/.Main").status, 0);
    int port = forward("3e3e3e3e");
    auto server = start("3e3e3e3e", "max_size=320 max_fps=10 audio=false");
    Sockets sockets;
    ASSERT_NO_FATAL_FAILURE(connect(port, false, &sockets));
    const std::string press = uhidInput(2, bytes({0, 0, 0x29, 0, 0, 0, 0, 0}));
    const std::string release = uhidInput(2, bytes({0, 0, 0, 0, 0, 0, 0, 0}));
    // Each batch ends with a display-power message: once its effect shows, the Escape before it was
    // handled.
    ASSERT_NO_FATAL_FAILURE(sendAll(sockets.control, uhidCreate(2, 0x1209, 0x5050, "Vantle Keyboard", kKeyboardDescriptor) +
                                                         press + release + bytes({10, 0})));
    ASSERT_TRUE(eventually([&] { return !state(id_).value("screenOn", true); }));
    EXPECT_EQ(state(id_)["tasks"].size(), 1u) << "the first Escape only asks for the confirmation";
    ASSERT_NO_FATAL_FAILURE(sendAll(sockets.control, press + release + bytes({10, 1})));
    ASSERT_TRUE(eventually([&] { return state(id_).value("screenOn", false); }));
    EXPECT_TRUE(state(id_)["tasks"].empty());
    sockets.closeAll();
    EXPECT_EQ(server->wait(), 0);
}

// A ROM that keeps /dev/uhid from the shell, or has none: the real server's controller fails to open
// it for the first virtual device and says so on standard error; its main then returns normally, so
// the launch command ends with status 0, every socket closed. What came before the refusal was
// taken; nothing after it is.
TEST_F(SimStream, ARefusedVirtualDeviceEndsTheServerWithStatusZeroAndTheRealErrorOnStandardError) {
    struct Case {
        const char* uhid;
        const char* words;
    };
    for (const auto& c : {Case{"false", "open failed: EACCES (Permission denied)"},
                          Case{"\"ENOENT\"", "open failed: ENOENT (No such file or directory)"}}) {
        SCOPED_TRACE(c.uhid);
        ASSERT_EQ(ctl({"set", id_, "/uhid", c.uhid}).status, 0);
        int port = forward("6c6c6c6c");
        auto launched = launch("6c6c6c6c", "audio=true audio_codec=raw max_fps=10");
        Sockets sockets;
        ASSERT_NO_FATAL_FAILURE(connect(port, true, &sockets));
        ASSERT_NO_FATAL_FAILURE(sendAll(sockets.control, bytes({10, 0}) +
                                                             uhidCreate(1, 0x045E, 0x028E, "Microsoft X-Box 360 Pad", kGamepadDescriptor) +
                                                             bytes({10, 1})));
        EXPECT_TRUE(closedWithin(sockets.control, 20000));
        EXPECT_TRUE(closedWithin(sockets.audio, 20000));
        EXPECT_TRUE(closedWithin(sockets.video, 20000));
        const Result result = launched.get();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(std::string("[server] ERROR: Controller error\njava.io.IOException: "
                                              "android.system.ErrnoException: ") +
                                  c.words + "\n\tat com.genymobile.scrcpy.control.UhidManager.open("),
                  std::string::npos)
            << result.err;
        EXPECT_FALSE(fs::exists(socketFile("6c6c6c6c")));
        const auto after = state(id_);
        EXPECT_TRUE(!after.contains("hidDevices") || after["hidDevices"].empty());
        // The screen went off before the refusal and came back on as the server ended (its clean-up),
        // not through the message after it.
        EXPECT_TRUE(after.value("screenOn", false));
        const std::string logged = readText(home_ / "devices" / id_ / "control.log");
        EXPECT_EQ(logged.find("setDisplayPower 0a01"), std::string::npos) << logged;
        adb({"-s", "RP5", "forward", "--remove-all"});
        fs::remove(home_ / "devices" / id_ / "control.log");
    }
}

// The real controller reads nothing before it is ready: on display 0 with the screen off it presses
// POWER and sleeps half a second first; on Android 15 with a new display it waits up to a second
// for that display before its first virtual device. So a refusal comes that long after the first
// picture, and the screen is on when it does.
TEST_F(SimStream, TheControllerReadsItsFirstMessageOnlyOnceItIsReady) {
    struct Case {
        const char* what;
        int sdk;
        bool screenOn;
        std::string options;
        std::string fault;
        int atLeastMs;
    };
    const Case cases[] = {
        {"display 0, screen off", 33, false, "", "{}", 500},
        {"Android 15, a new display not announced", 35, true, "new_display=640x480", R"({"displayUnannounced": true})", 1000},
        {"display 0, screen on", 33, true, "", "{}", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set(id_, "/sdk", std::to_string(c.sdk));
        set(id_, "/screenOn", c.screenOn ? "true" : "false");
        set(id_, "/uhid", "false");
        set(id_, "/faults/stream", c.fault);
        int port = forward("5e5e5e5e");
        auto server = start("5e5e5e5e", "audio=false max_size=320 max_fps=10 " + c.options);
        Sockets sockets;
        // The controller starts once its socket is taken, so no earlier than this.
        const auto connecting = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(connect(port, false, &sockets));
        std::string name, codec;
        ASSERT_NO_FATAL_FAILURE(readVideoHead(sockets.video, &name, &codec));
        PacketReader reader(sockets.video, true);
        ASSERT_TRUE(reader.next());  // the session packet: the stream runs
        ASSERT_NO_FATAL_FAILURE(sendAll(sockets.control, uhidCreate(1, 0x045E, 0x028E, "Microsoft X-Box 360 Pad", kGamepadDescriptor)));
        EXPECT_TRUE(closedWithin(sockets.control, 20000));
        // A lower bound only: a slow machine can only make it longer.
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - connecting);
        EXPECT_GE(waited.count(), c.atLeastMs);
        EXPECT_EQ(server->wait(), 0);
        EXPECT_TRUE(state(id_).value("screenOn", false));
        adb({"-s", "RP5", "forward", "--remove-all"});
    }
}

// A control message the server cannot read is a protocol error: its controller ends, and the
// server with it, status 0, the error on standard error.
TEST_F(SimStream, AnUnknownControlMessageEndsTheServer) {
    int port = forward("5d5d5d5d");
    auto launched = launch("5d5d5d5d", "audio=false max_size=320 max_fps=10");
    Sockets sockets;
    ASSERT_NO_FATAL_FAILURE(connect(port, false, &sockets));
    ASSERT_NO_FATAL_FAILURE(sendAll(sockets.control, bytes({99, 1, 2, 3}) + injectKeycode(0, 4)));
    EXPECT_TRUE(closedWithin(sockets.control, 20000));
    EXPECT_TRUE(closedWithin(sockets.video, 20000));
    const Result result = launched.get();
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.err.find("[server] ERROR: Control protocol error\n"), std::string::npos) << result.err;
    const auto after = state(id_);
    EXPECT_FALSE(after.contains("inputLog") && !after["inputLog"].empty()) << "a message after the unknown one was read";
}

// Android 10 and older capture no sound: the audio socket carries the "disabled" codec id and then
// stays open, silent, until the server ends (as the real server keeps it), rather than ending.
// Android 11 started locked gives the shell no sound either: five tries, then the error lines, the
// same "disabled" id and the socket kept open. Each says why on standard error.
TEST_F(SimStream, WithoutSoundTheAudioSocketSaysDisabledAndStaysOpenUntilTheServerEnds) {
    struct Case {
        const char* what;
        int sdk;
        bool locked;
        std::string said;
    };
    const Case cases[] = {
        {"Android 10", 29, false, "[server] WARN: Audio disabled: it is not supported before Android 11\n"},
        {"Android 11, locked", 30, true,
         "[server] ERROR: Failed to start audio capture\n[server] ERROR: On Android 11, audio capture must be started "
         "in the foreground, make sure that the device is unlocked when starting scrcpy.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set(id_, "/sdk", std::to_string(c.sdk));
        set(id_, "/locked", c.locked ? "true" : "false");
        int port = forward("7d7d7d7d");
        auto launched = launch("7d7d7d7d", "audio=true audio_codec=raw max_fps=10");
        Sockets sockets;
        ASSERT_NO_FATAL_FAILURE(connect(port, true, &sockets));
        EXPECT_EQ(readSome(sockets.audio, 4, 20000), std::string(4, '\0'));
        std::string name, codec;
        ASSERT_NO_FATAL_FAILURE(readVideoHead(sockets.video, &name, &codec));
        EXPECT_EQ(codec, "h264");
        EXPECT_FALSE(closedWithin(sockets.audio, 500)) << "the audio socket ended while the server runs";
        ::close(std::exchange(sockets.control, -1));
        EXPECT_TRUE(closedWithin(sockets.audio, 20000));
        const Result result = launched.get();
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        adb({"-s", "RP5", "forward", "--remove-all"});
    }
}

TEST_F(SimStream, RefusesAMissingOrUnknownServerFileAWrongVersionAndAMissingDisplay) {
    ASSERT_EQ(shell("RP5", "echo 'PK not a server' > /data/local/tmp/other.jar").status, 0);
    struct Case {
        std::string command;
        std::string message;
    };
    const Case cases[] = {
        {"CLASSPATH=/data/local/tmp/missing.jar app_process / com.genymobile.scrcpy.Server 4.1 tunnel_forward=true",
         "java.lang.ClassNotFoundException: Didn't find class \"com.genymobile.scrcpy.Server\""},
        {"CLASSPATH=/data/local/tmp/other.jar app_process / com.genymobile.scrcpy.Server 4.1 tunnel_forward=true",
         "java.lang.ClassNotFoundException"},
        {std::string("CLASSPATH=") + kJar + " app_process / com.example.Other 4.1", "java.lang.ClassNotFoundException"},
        {launchLine("4a4a4a4a", "audio=false", "4.0"), "[server] ERROR: The server version (4.1) does not match the client (4.0)"},
        {launchLine("4a4a4a4a", "audio=false display_id=7"), "[server] ERROR: Display 7 not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Result result = shell("RP5", c.command);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

// The options answered as the real server answers them: a log level that is not one of its five and
// a scid outside a signed 32-bit number end it with its exception; a new display below Android 10
// is refused before it listens or changes anything; an option it does not know is only warned about.
TEST_F(SimStream, AnswersItsOptionsAsTheRealServerDoes) {
    struct Case {
        std::string what;
        std::string scid;
        std::string options;
        int sdk;
        int status;  // -1: the server runs
        std::string stderrHas;
    };
    const Case cases[] = {
        {"a word that is no level", "4a4a4a4a", "audio=false log_level=warning", 33, 1,
         "[server] ERROR: No enum constant com.genymobile.scrcpy.util.Ln.Level.WARNING\n"
         "java.lang.IllegalArgumentException: No enum constant com.genymobile.scrcpy.util.Ln.Level.WARNING\n\tat "},
        {"a scid beyond 7fffffff", "80000000", "audio=false", 33, 1,
         "[server] ERROR: For input string: \"80000000\" under radix 16\njava.lang.NumberFormatException: "},
        {"a scid below -1", "-2", "audio=false", 33, 1,
         "[server] ERROR: scid may not be negative (except -1 for 'none'): -2\njava.lang.IllegalArgumentException: "},
        {"a new display on Android 9", "4a4a4a4a", "audio=false new_display=640x480", 28, 0,
         "[server] ERROR: New virtual display is not supported before Android 10\n"},
        {"an option it does not know", "4a4a4a4a", "audio=false bogus_option=1", 33, -1,
         "[server] WARN: Unknown server option: bogus_option\n"},
        {"a level in capitals and the highest scid", "7fffffff", "audio=false log_level=ERROR", 33, -1, ""},
        {"a new display on Android 10", "4a4a4a4a", "audio=false new_display=640x480", 29, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set(id_, "/sdk", std::to_string(c.sdk));
        if (c.status >= 0) {
            Result result = shell("RP5", launchLine(c.scid, c.options));
            EXPECT_EQ(result.status, c.status);
            EXPECT_NE(result.err.find(c.stderrHas), std::string::npos) << result.err;
            EXPECT_FALSE(fs::exists(socketFile(c.scid)));
            EXPECT_EQ(state(id_)["displays"].size(), 1u);
            continue;
        }
        auto server = start(c.scid, c.options);
        EXPECT_TRUE(serverRunning(c.scid));
        EXPECT_EQ(shell("RP5", "pkill -f 'scid[=]" + c.scid + "'").status, 0);
        EXPECT_EQ(server->wait(), 128 + 15);
        EXPECT_NE(server->output().find(c.stderrHas), std::string::npos) << server->output();
    }
}

// Android picks a gamepad's key layout by its vendor and product, and a game reads the report as
// that layout names it: only an Xbox 360 pad's id gives this report's right stick as the right stick,
// its triggers as the triggers and its Select as Select.
TEST_F(SimStream, AGamepadIsReadThroughTheKeyLayoutOfItsVendorAndProduct) {
    int port = forward("3f3f3f3f");
    auto server = start("3f3f3f3f", "max_size=320 max_fps=10 audio=false");
    Sockets sockets;
    ASSERT_NO_FATAL_FAILURE(connect(port, false, &sockets));
    // Left stick right, right stick left, L2 pulled all the way, A and Select held, the hat up.
    const std::string report = bytes({0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0xFF, 0x7F, 0, 0, 0x01, 0x04, 1});
    struct Case {
        int id, vendor, product;
        nlohmann::json android;
    };
    const Case cases[] = {
        {1, 0x045E, 0x028E,
         {{"layout", "Vendor_045e_Product_028e"},
          {"axes", {{"X", 1.0}, {"Y", 0.0}, {"Z", -1.0}, {"RZ", 0.0}, {"LTRIGGER", 1.0}, {"RTRIGGER", 0.0},
                    {"HAT_X", 0.0}, {"HAT_Y", -1.0}}},
          {"buttons", {"BUTTON_A", "BUTTON_SELECT"}}}},
        // L2 comes as the right stick (RTRIGGER's resting 0 pulls it to one side), the right stick as
        // axes no game reads, the triggers are not there at all, and Select is lost.
        {3, 0x045E, 0x02FD,
         {{"layout", "Vendor_045e_Product_02fd"},
          {"axes", {{"X", 1.0}, {"Y", 0.0}, {"Z", 1.0}, {"GENERIC_1", -1.0}, {"GENERIC_2", 0.0}, {"RZ", -1.0},
                    {"HAT_X", 0.0}, {"HAT_Y", -1.0}}},
          {"buttons", {"BUTTON_A"}}}},
        {4, 0x1209, 0x0001,
         {{"layout", "Generic"},
          {"axes", {{"X", 1.0}, {"Y", 0.0}, {"Z", 1.0}, {"RX", -1.0}, {"RY", 0.0}, {"RZ", -1.0}, {"HAT_X", 0.0},
                    {"HAT_Y", -1.0}}},
          {"buttons", {"BUTTON_A", "BUTTON_SELECT"}}}},
    };
    std::string all;
    for (const auto& c : cases) all += uhidCreate(c.id, c.vendor, c.product, "Pad", kGamepadDescriptor) + uhidInput(c.id, report);
    ASSERT_NO_FATAL_FAILURE(sendAll(sockets.control, all));
    fs::path log = home_ / "devices" / id_ / "control.log";
    ASSERT_TRUE(eventually([&] { return lines(readText(log)).size() == 6; })) << readText(log);
    ASSERT_TRUE(eventually([&] {
        auto hids = state(id_)["hidDevices"];
        return hids.size() == 3 && std::all_of(hids.begin(), hids.end(), [](const auto& h) { return h.contains("android"); });
    }));
    const auto now = state(id_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        for (const auto& hid : now["hidDevices"]) {
            if (hid["id"] == c.id) EXPECT_EQ(hid["android"], c.android) << hid["android"].dump();
        }
    }
    sockets.closeAll();
    EXPECT_EQ(server->wait(), 0);
}

TEST_F(SimStream, PkillInTheHandheldShellEndsOnlyTheMatchingServerAndItsDisplay) {
    int first = forward("5a5a5a5a");
    auto a = start("5a5a5a5a", "new_display=640x480 max_fps=10 audio=false");
    auto b = start("5b5b5b5b", "max_fps=10 audio=false");
    Sockets sockets;
    ASSERT_NO_FATAL_FAILURE(connect(first, false, &sockets));
    ASSERT_TRUE(eventually([&] { return state(id_)["displays"].size() == 2; }));
    Result listing = shell("RP5", "ps -A -o ARGS");
    EXPECT_NE(listing.out.find("scid=5a5a5a5a"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("scid=5b5b5b5b"), std::string::npos);

    EXPECT_EQ(shell("RP5", "pkill -f 'scid[=]5a5a5a5a'").status, 0);
    EXPECT_EQ(a->wait(), 128 + 15);  // ended by SIGTERM, as on Android
    EXPECT_TRUE(closedWithin(sockets.video, 20000));
    EXPECT_FALSE(fs::exists(socketFile("5a5a5a5a")));
    EXPECT_EQ(state(id_)["displays"].size(), 1u);
    EXPECT_TRUE(serverRunning("5b5b5b5b"));
    EXPECT_EQ(shell("RP5", "pkill -f 'com.genymobile.scrcpy.Serve[r]'").status, 0);
    EXPECT_EQ(b->wait(), 128 + 15);
}

// A server that switched the display off switches it on again as it ends, unless told not to clean
// up; a display switched on again by the client is left as it is. With `stay_awake` the handheld
// stays on while plugged in (the global setting stay_on_while_plugged_in at 7) until the server ends,
// when the number it replaced comes back; a value that is no number is not restored, as on a handheld.
TEST_F(SimStream, TheDisplaySwitchedOffComesBackOnWhenTheServerEnds) {
    struct Case {
        std::string name;
        std::string options;
        bool switchOnAgain;  // the client's last message switches the display on
        bool byPkill;        // ended by pkill; else by the client closing its sockets
        bool screenOnAfter;
        std::string stayOnBefore;
        std::string stayOnWhile;
        std::string stayOnAfter;
    };
    const std::vector<Case> cases = {
        {"closed by the client", "", false, false, true, "0", "7", "0"},
        {"killed", "", false, true, true, "2", "7", "2"},
        {"without clean-up", "cleanup=false", false, true, false, "0", "0", "0"},
        {"switched on, then off by hand", "", true, false, false, "on", "7", "7"},
    };
    const auto stayOn = [&] {
        std::string value = shell("RP5", "settings get global stay_on_while_plugged_in").out;
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        return value;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set(id_, "/screenOn", "true");
        ASSERT_EQ(shell("RP5", "settings put global stay_on_while_plugged_in " + c.stayOnBefore).status, 0);
        int port = forward("7c7c7c7c");
        auto server = start("7c7c7c7c", "max_size=320 max_fps=10 audio=false " + c.options);
        EXPECT_EQ(stayOn(), c.stayOnWhile);
        Sockets sockets;
        ASSERT_NO_FATAL_FAILURE(connect(port, false, &sockets));
        ASSERT_NO_FATAL_FAILURE(sendAll(sockets.control, bytes({10, 0})));
        if (c.switchOnAgain) {
            ASSERT_NO_FATAL_FAILURE(sendAll(sockets.control, bytes({10, 1})));
        }
        ASSERT_TRUE(eventually([&] { return lines(readText(home_ / "devices" / id_ / "control.log")).size() >= (c.switchOnAgain ? 2u : 1u); }));
        // A message is logged as it arrives and carried out just after.
        ASSERT_TRUE(eventually([&] { return state(id_).value("screenOn", true) == c.switchOnAgain; }));
        // Switched off by hand after the client switched it on: nothing of the server's to undo.
        if (c.switchOnAgain) set(id_, "/screenOn", "false");
        ASSERT_FALSE(state(id_).value("screenOn", true));
        if (c.byPkill) {
            EXPECT_EQ(shell("RP5", "pkill -f 'scid[=]7c7c7c7c'").status, 0);
            EXPECT_EQ(server->wait(), 128 + 15);
        } else {
            sockets.closeAll();
            EXPECT_EQ(server->wait(), 0);
        }
        EXPECT_EQ(state(id_).value("screenOn", true), c.screenOnAfter);
        EXPECT_EQ(stayOn(), c.stayOnAfter);
        adb({"-s", "RP5", "forward", "--remove-all"});
        fs::remove(home_ / "devices" / id_ / "control.log");
    }
}

// ---------------------------------------------------------------- faults

class SimStreamFault : public SimStream {
protected:
    // Starts a server with one stream fault and connects video and control.
    void startWith(const std::string& fault, bool expectFirstByte = true) {
        set(id_, "/faults/stream", fault);
        port_ = forward("6a6a6a6a");
        server_ = start("6a6a6a6a", "max_size=320 max_fps=30 audio=false");
        if (!expectFirstByte) return;
        ASSERT_NO_FATAL_FAILURE(connect(port_, false, &sockets_));
        std::string name, codec;
        ASSERT_NO_FATAL_FAILURE(readVideoHead(sockets_.video, &name, &codec));
        reader_ = std::make_unique<PacketReader>(sockets_.video, true);
        auto session = reader_->next();
        ASSERT_TRUE(session && session->session);
        auto config = reader_->next();
        ASSERT_TRUE(config && config->config);
        decoder_.decode(config->payload);
    }

    int port_ = 0;
    std::unique_ptr<Background> server_;
    Sockets sockets_;
    std::unique_ptr<PacketReader> reader_;
    Decoder decoder_;
};

TEST_F(SimStreamFault, NoFirstByteKeepsEveryConnectionSilent) {
    ASSERT_NO_FATAL_FAILURE(startWith(R"({"noFirstByte": true})", false));
    int video = connectLocal(port_);
    ASSERT_GE(video, 0);
    EXPECT_EQ(readSome(video, 1, 1500), "");
    int retry = connectLocal(port_);
    EXPECT_EQ(readSome(retry, 1, 500), "");
    EXPECT_TRUE(serverRunning("6a6a6a6a"));
    ::close(video);
    ::close(retry);
    EXPECT_EQ(shell("RP5", "pkill -f 'scid[=]6a6a6a6a'").status, 0);
    EXPECT_EQ(server_->wait(), 128 + 15);
}

TEST_F(SimStreamFault, StallSendsNoPacketAfterTheGivenFrames) {
    ASSERT_NO_FATAL_FAILURE(startWith(R"({"stallAfterFrames": 5})"));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(reader_->next()) << i;
    EXPECT_FALSE(reader_->next(1500));
    EXPECT_FALSE(reader_->ended());  // silent, not closed
}

TEST_F(SimStreamFault, UndecodablePacketsYieldNoPictureAndAKeyFrameFollows) {
    ASSERT_NO_FATAL_FAILURE(startWith(R"({"undecodableAfterFrames": 3, "undecodableFrames": 4})"));
    for (int i = 0; i < 3; ++i) {
        auto packet = reader_->next();
        ASSERT_TRUE(packet);
        EXPECT_EQ(decoder_.decode(packet->payload).size(), 1u) << i;
    }
    for (int i = 3; i < 7; ++i) {
        auto packet = reader_->next();
        ASSERT_TRUE(packet);
        EXPECT_FALSE(packet->keyFrame);
        EXPECT_TRUE(decoder_.decode(packet->payload).empty()) << i;
    }
    auto recovered = reader_->next();
    ASSERT_TRUE(recovered);
    EXPECT_TRUE(recovered->keyFrame);
    auto pictures = decoder_.decode(recovered->payload);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(stripNumber(pictures[0]), 7);
}

TEST_F(SimStreamFault, VideoSocketClosedMidStreamLeavesTheServerRunning) {
    ASSERT_NO_FATAL_FAILURE(startWith(R"({"closeVideoAfterFrames": 3})"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader_->next()) << i;
    EXPECT_FALSE(reader_->next());
    EXPECT_TRUE(reader_->ended());
    EXPECT_TRUE(serverRunning("6a6a6a6a"));
    ::close(sockets_.control);
    sockets_.control = -1;
    EXPECT_EQ(server_->wait(), 0);
}

TEST_F(SimStreamFault, KilledServerClosesEverySocketAndLeavesADeadForward) {
    ASSERT_NO_FATAL_FAILURE(startWith(R"({"killAfterFrames": 3})"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader_->next()) << i;
    EXPECT_FALSE(reader_->next());
    EXPECT_TRUE(reader_->ended());
    EXPECT_TRUE(closedWithin(sockets_.control, 20000));
    EXPECT_EQ(server_->wait(), 128 + 9);
    // Its clean-up process outlives it and puts back the stay-awake setting it replaced.
    EXPECT_TRUE(eventually([&] {
        std::string value = shell("RP5", "settings get global stay_on_while_plugged_in").out;
        return value.rfind("0", 0) == 0;
    }));
    // Nothing listens behind the forward any more: adb accepts and closes at once.
    int again = connectLocal(port_);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(closedWithin(again, 20000));
    ::close(again);
}

TEST_F(SimStream, ForwardIsADeadForwardWithoutServerAndEndsWithItsRemovalOrTheHandheld) {
    int port = forward("7a7a7a7a");
    int dead = connectLocal(port);
    ASSERT_GE(dead, 0);
    EXPECT_TRUE(closedWithin(dead, 20000));
    ::close(dead);
    EXPECT_EQ(adb({"-s", "RP5", "forward", "--remove", "tcp:" + std::to_string(port)}).status, 0);
    EXPECT_EQ(connectLocal(port), -1);  // the port is closed when adb returns

    port = forward("7a7a7a7a");
    set(id_, "/state", "\"absent\"");
    EXPECT_TRUE(eventually([&] { return adb({"forward", "--list"}).out.empty(); }));
    EXPECT_TRUE(eventually([&] { return connectLocal(port) == -1; }));
}

}  // namespace
