/*
 * Keeps a server process running, reads its sockets and turns the video bytes into pictures that
 * can be measured. A socket from connectLocal is first read with readSome for its fixed-size head;
 * PacketReader then takes over the same descriptor and may buffer ahead, so raw reads must not
 * follow it. Payloads go to one Decoder in stream order, because it carries codec state from
 * packet to packet. stripNumber and lumaPsnr then tell which frame a picture is and how close it
 * comes to a reference. The caller closes the sockets.
 */
#include "StreamClient.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace simtest {

Background::Background(const std::string& program, const std::vector<std::string>& args, const fs::path& home,
                       const fs::path& output)
    : output_(output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must come after descriptor 1 is opened on the file, so that errors land in the same output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (spawnWithHome(pid_, program, args, home, actions) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Background::~Background() {
    // A negative status_ means the child has not been reaped, so pid_ still belongs to it; after
    // wait() the number could be another process's.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

// A child can be reaped once only, so the status is kept and later calls return it. A failed start
// gives -1. An end by SIGTERM, signal 15, gives 143.
int Background::wait() {
    if (pid_ <= 0) return -1;
    if (status_ >= 0) return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

std::string Background::output() const { return readText(output_); }

// The timeout restarts with each chunk, so it limits silence and not the total time.
std::string readSome(int fd, size_t size, int timeoutMs) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < size) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) <= 0) break;
        // Never asks for more than is still missing: what follows, such as the codec id after the
        // 64-byte name, stays in the socket for the next reader.
        ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, size - bytes.size()), 0);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

// Each chunk received restarts the timeout, so false means a silence of timeoutMs with the socket
// still open. A receive error counts as closed, just like end of file.
bool closedWithin(int fd, int timeoutMs) {
    char buffer[65536];
    while (true) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) <= 0) return false;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return true;
    }
}

int connectLocal(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes buffer_ hold at least size bytes, possibly more, as a read can run into the next packet.
// On a timeout the partial bytes stay and ended_ remains false, so a later call can resume; only a
// close or a receive error sets ended_.
bool PacketReader::fill(size_t size, int timeoutMs) {
    while (buffer_.size() < size) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) <= 0) return false;
        char chunk[65536];
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            ended_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

// The header is 12 bytes: a 64-bit word and a 32-bit length, both big-endian. Nothing is erased
// until the packet is complete, so a timeout in mid-payload loses nothing and the next call parses
// the same header again.
std::optional<MediaPacket> PacketReader::next(int timeoutMs) {
    if (!fill(12, timeoutMs)) return std::nullopt;
    auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<uint8_t>(buffer_[i])); };
    uint64_t word = 0;
    for (size_t i = 0; i < 8; ++i) word = word << 8 | byte(i);
    auto length = static_cast<uint32_t>(byte(8) << 24 | byte(9) << 16 | byte(10) << 8 | byte(11));
    MediaPacket packet;
    // On video, the top bit marks a session packet, which has no payload: the word's low half is
    // the width and the length field is the height. Bytes 00 00 01 68 and 00 00 02 80 give 360 x
    // 640.
    if (video_ && (word >> 63) != 0) {
        packet.session = true;
        packet.width = static_cast<uint32_t>(word & 0xFFFFFFFFu);
        packet.height = length;
        packet.resized = ((word >> 32) & 1) != 0;
        buffer_.erase(0, 12);
        return packet;
    }
    if (!fill(12 + static_cast<size_t>(length), timeoutMs)) return std::nullopt;
    packet.config = ((word >> 62) & 1) != 0;
    packet.keyFrame = ((word >> 61) & 1) != 0;
    // Bits 61 and 62 are the flags read above, so the timestamp is the low 61 bits.
    packet.pts = word & ((1ull << 61) - 1);
    packet.payload = buffer_.substr(12, length);
    buffer_.erase(0, 12 + static_cast<size_t>(length));
    return packet;
}

// Defined here so that the header needs no libavcodec types.
struct Decoder::State {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};

Decoder::Decoder() : state_(new State) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    state_->context = avcodec_alloc_context3(codec);
    avcodec_open2(state_->context, codec, nullptr);
    state_->packet = av_packet_alloc();
    state_->frame = av_frame_alloc();
}

Decoder::~Decoder() {
    av_frame_free(&state_->frame);
    av_packet_free(&state_->packet);
    avcodec_free_context(&state_->context);
    delete state_;
}

// One packet may complete no picture, one or several, so frames are drained until the decoder has
// no more to give. A refused packet sets failed but does not skip the draining.
std::vector<Picture> Decoder::decode(const std::string& payload, bool* failed) {
    std::vector<Picture> pictures;
    if (failed != nullptr) *failed = false;
    // libavcodec may read past the end of the data, so it requires this zeroed padding;
    // packet->size still counts the payload alone.
    std::vector<uint8_t> padded(payload.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), payload.data(), payload.size());
    state_->packet->data = padded.data();
    state_->packet->size = static_cast<int>(payload.size());
    if (avcodec_send_packet(state_->context, state_->packet) < 0 && failed != nullptr) *failed = true;
    while (avcodec_receive_frame(state_->context, state_->frame) == 0) {
        AVFrame* f = state_->frame;
        Picture picture;
        picture.width = f->width;
        picture.height = f->height;
        picture.y.resize(static_cast<size_t>(f->width) * f->height);
        // The colour planes have half the width and height: 180 x 320 for a 360 x 640 picture.
        picture.u.resize(static_cast<size_t>(f->width / 2) * (f->height / 2));
        picture.v.resize(picture.u.size());
        for (int row = 0; row < f->height; ++row) {
            // Copied row by row because linesize can exceed the width; the stored planes have no
            // gaps, so pixel (x, y) is at y * width + x.
            std::memcpy(&picture.y[static_cast<size_t>(row) * f->width], f->data[0] + static_cast<ptrdiff_t>(row) * f->linesize[0],
                        static_cast<size_t>(f->width));
        }
        for (int row = 0; row < f->height / 2; ++row) {
            size_t at = static_cast<size_t>(row) * (f->width / 2);
            std::memcpy(&picture.u[at], f->data[1] + static_cast<ptrdiff_t>(row) * f->linesize[1], static_cast<size_t>(f->width / 2));
            std::memcpy(&picture.v[at], f->data[2] + static_cast<ptrdiff_t>(row) * f->linesize[2], static_cast<size_t>(f->width / 2));
        }
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

int stripNumber(const Picture& picture) {
    // For 360 x 640 the strip is 26 rows high and a cell 22 pixels wide, so samples are taken at
    // row 13, columns 11, 33, 55 and so on. Reading cell centres keeps compression blur at the
    // edges from flipping a bit.
    int stripHeight = std::max(4, (picture.height / 24) & ~1);
    int cell = picture.width / 16;
    int number = 0;
    for (int i = 0; i < 16; ++i) {
        int x = i * cell + cell / 2;
        int y = stripHeight / 2;
        number = number << 1 | (picture.y[static_cast<size_t>(y) * picture.width + x] > 128 ? 1 : 0);
    }
    return number;
}

double lumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Planes that cannot be compared score 0, so a check for a minimum quality fails.
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    double mse = sum / static_cast<double>(a.size());
    // Identical planes would divide by zero, so 99 stands for a perfect match. A difference of 5
    // at each pixel gives an mse of 25, about 34 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace simtest
