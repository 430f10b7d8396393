// A test-side client of the simulated stream server, written from the wire format alone: it starts
// the server through the simulator's adb, connects its sockets through a real forward, cuts the
// byte streams into packets and decodes the video with libavcodec.
#pragma once

#include "SimHarness.hpp"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

// A process left running (the server's `adb shell`), reaped by wait().
class Background {
public:
    Background(const std::string& program, const std::vector<std::string>& args, const fs::path& home,
               const fs::path& output);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    // The exit status (128 + signal when killed); waits for the end.
    int wait();
    std::string output() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    fs::path output_;
};

// Reads exactly `size` bytes, or fewer when the peer closes or `timeoutMs` passes without a byte.
std::string readSome(int fd, size_t size, int timeoutMs);
// True when the peer closed the socket (EOF) before `timeoutMs`; false when it stayed open and silent
// or sent bytes (which are dropped).
bool closedWithin(int fd, int timeoutMs);
int connectLocal(int port);

struct MediaPacket {
    bool session = false;
    bool config = false;
    bool keyFrame = false;
    bool resized = false;
    uint64_t pts = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string payload;
};

// Cuts a media socket's bytes (after the device name and codec id) into packets.
class PacketReader {
public:
    PacketReader(int fd, bool video) : fd_(fd), video_(video) {}
    // The next packet; nothing when the socket ended or stayed silent for `timeoutMs`.
    std::optional<MediaPacket> next(int timeoutMs = 20000);
    bool ended() const { return ended_; }

private:
    bool fill(size_t size, int timeoutMs);
    int fd_;
    bool video_;
    bool ended_ = false;
    std::string buffer_;
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y;  // width x height
    std::vector<uint8_t> u;  // width/2 x height/2
    std::vector<uint8_t> v;
};

// libavcodec's H.264 decoder.
class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    // The pictures this packet completes; `failed` is set when the decoder refused the packet.
    std::vector<Picture> decode(const std::string& payload, bool* failed = nullptr);

private:
    struct State;
    State* state_;
};

// The frame number the picture's top strip holds (16 cells, most significant first).
int stripNumber(const Picture& picture);
// Peak signal-to-noise ratio of two luma planes of the same size, in dB.
double lumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace simtest
