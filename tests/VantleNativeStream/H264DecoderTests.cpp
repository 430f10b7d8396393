#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>

#include "H264TestStream.hpp"
#include "VantleNativeStream/FrameMailbox.hpp"
#include "VantleNativeStream/H264Decoder.hpp"
#include "VantleNativeStream/MediaParser.hpp"
#include "VantleSupport/Image.hpp"
#include "../support/LogCapture.hpp"
#include "VantleSupport/Log.hpp"

using namespace vantle;
using namespace vantle::testing;
using Bytes = std::vector<std::uint8_t>;

namespace {

using testsupport::LogCapture;

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Frames seen by the callback: count and size, checked on the decoding thread.
struct FrameLog {
    int count = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint64_t> pts;
};

void install(H264Decoder& decoder, FrameLog& log) {
    decoder.setOnFrame([&log](const VideoFrame& frame) {
        ++log.count;
        log.width = frame.width();
        log.height = frame.height();
        log.pts.push_back(frame.pts());
    });
}

// Config packet, then the access units [first, last) of a stream, straight into the decoder.
void decodeStream(H264Decoder& decoder, const EncodedStream& stream, std::size_t first = 0,
                  std::size_t last = SIZE_MAX, bool withConfig = true) {
    if (withConfig) decoder.decode(stream.config, true, 0);
    for (std::size_t i = first; i < std::min(last, stream.units.size()); ++i) {
        decoder.decode(stream.units[i].data, false, stream.units[i].pts);
    }
}

// A decoder with a frame callback, its log lines captured.
struct DecoderRig {
    LogCapture capture;
    H264Decoder decoder;
    FrameLog log;
    DecoderRig() { install(decoder, log); }
};

// Feeds a whole video socket through the parser in random splits and the decoder, and checks that
// each picture packet's frame arrives before the next packet goes in.
void playThroughParser(const Bytes& socket, H264Decoder& decoder, FrameLog& log, unsigned seed) {
    ScrcpyWire::MediaParser parser(ScrcpyWire::MediaParser::Role::video);
    std::mt19937 random(seed);
    std::size_t offset = 0;
    while (offset < socket.size()) {
        const std::size_t n = std::min<std::size_t>(socket.size() - offset, 1 + random() % 70000);
        for (const auto& event : parser.feed(std::span(socket).subspan(offset, n))) {
            if (const auto* packet = std::get_if<ScrcpyWire::Packet>(&event)) {
                const int before = log.count;
                decoder.decode(packet->data, packet->isConfig, packet->pts);
                if (!packet->isConfig) {
                    ASSERT_EQ(log.count, before + 1) << "a frame was held back";
                }
            }
        }
        offset += n;
    }
    parser.finish();
}

Bytes garbagePacket(unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes{0, 0, 0, 1, 0x41};  // a P slice header byte, then noise
    for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<std::uint8_t>(random()));
    return bytes;
}

}  // namespace

TEST(H264Decoder, AnnexBSplitting) {
    struct Case {
        Bytes input;
        std::vector<Bytes> units;
    };
    const Case cases[] = {
        {{0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3}, {{0x67, 1, 2}, {0x68, 3}}},
        {{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}, {{0x67, 1, 2}, {0x68, 3}}},
        {{9, 9, 0, 0, 1, 0x65, 7}, {{0x65, 7}}},        // bytes before the first start code are dropped
        {{0, 0, 1, 0, 0, 0, 1}, {}},                    // only start codes
        {{1, 2, 3}, {}},                                // no start code at all
        {{0, 0, 1, 0x41, 0, 0, 0, 0, 1, 0x42}, {{0x41, 0}, {0x42}}},  // an extra zero stays with the unit before
        {{0, 0, 1, 0x65, 0, 0, 3, 1}, {{0x65, 0, 0, 3, 1}}},          // emulation prevention left in place
    };
    for (const auto& c : cases) {
        std::vector<Bytes> units;
        for (auto unit : H264Decoder::annexBNALs(c.input)) units.emplace_back(unit.begin(), unit.end());
        EXPECT_EQ(units, c.units);
    }
}

TEST(H264Decoder, TimestampRebasing) {
    H264Decoder::PTSRebaser rebaser;
    EXPECT_EQ(rebaser.rebase(5'000'000), 0u);
    EXPECT_EQ(rebaser.rebase(5'016'666), 16'666u);
    EXPECT_EQ(rebaser.rebase(5'766'666), 766'666u);  // a jump of 750000: same timeline
    EXPECT_EQ(rebaser.rebase(5'100'000), 100'000u);  // backwards but above the origin
    EXPECT_EQ(rebaser.rebase(4'999'999), 0u);        // below the origin: new timeline
    EXPECT_EQ(rebaser.origin, 4'999'999u);

    H264Decoder::PTSRebaser jumping;
    jumping.rebase(5'000'000);
    jumping.rebase(5'016'666);
    EXPECT_EQ(jumping.rebase(5'766'667), 0u);  // a jump of 750001
    EXPECT_EQ(jumping.origin, 5'766'667u);
}

TEST(H264Decoder, RealStreamsGiveOneFramePerAccessUnitAtTheirSize) {
    for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        const auto stream = encodeTestStream(width, height, 24);
        H264Decoder decoder;
        FrameLog log;
        install(decoder, log);
        playThroughParser(videoSocketBytes(stream), decoder, log, static_cast<unsigned>(width));
        EXPECT_EQ(log.count, 24) << width;
        EXPECT_EQ(log.width, width);
        EXPECT_EQ(log.height, height);
        ASSERT_FALSE(log.pts.empty());
        EXPECT_EQ(log.pts.front(), 0u);  // the first picture starts the timeline
        EXPECT_EQ(log.pts[1], 16'666u);
        EXPECT_EQ(decoder.consecutiveDecodeFailures(), 0);
        ASSERT_TRUE(decoder.lastFrame());
        EXPECT_EQ(decoder.lastFrame()->width(), width);
    }
}

TEST(H264Decoder, LastFramePNGShowsThePicture) {
    const auto stream = encodeTestStream(1280, 720, 3);
    H264Decoder decoder;
    EXPECT_EQ(decoder.lastFramePNG(), std::nullopt);
    FrameLog log;
    install(decoder, log);
    playThroughParser(videoSocketBytes(stream), decoder, log, 1);

    const auto png = decoder.lastFramePNG();
    ASSERT_TRUE(png);
    const auto image = Image::decode(*png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), 1280);
    ASSERT_EQ(image->height(), 720);
    auto near = [](Image::Pixel p, int r, int g, int b) {
        return std::abs(p.r - r) < 40 && std::abs(p.g - g) < 40 && std::abs(p.b - b) < 40 && p.a == 255;
    };
    EXPECT_TRUE(near(image->pixel(320, 100), 255, 0, 0));     // red, top left
    EXPECT_TRUE(near(image->pixel(960, 100), 0, 255, 0));     // green, top right
    EXPECT_TRUE(near(image->pixel(320, 620), 0, 0, 255));     // blue, bottom left
    EXPECT_TRUE(near(image->pixel(960, 620), 255, 255, 255)); // white, bottom right

    // Written to a file and read back, it is the same picture.
    const auto path = std::filesystem::temp_directory_path() / ("vantle-lastframe-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(image->writePNG(path));
    const auto reread = Image::read(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->rgba(), image->rgba());

    // Bytes that are no picture decode to nothing.
    EXPECT_FALSE(Image::decode(Bytes{0x89, 'P', 'N', 'G', 0, 1, 2}));
    EXPECT_FALSE(Image::decode(Bytes{}));
    EXPECT_FALSE(Image().encodedPNG());
}

// A PNG that cannot be written whole (here: the disk takes no more than 1000 bytes) leaves the
// picture that was there before as it was.
TEST(H264Decoder, LastFramePNGThatFailsToWriteKeepsTheEarlierFile) {
    const auto path = std::filesystem::temp_directory_path() / ("vantle-keep-" + std::to_string(::getpid()) + ".png");
    const auto earlier = Image::filled(8, 8, {10, 20, 30, 255});
    ASSERT_TRUE(earlier.writePNG(path));
    const auto earlierBytes = earlier.encodedPNG();
    std::vector<std::uint8_t> noise(512 * 512 * 4);
    std::mt19937 random(3);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    const Image large(512, 512, std::move(noise));

    const auto writeOverLimit = [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 1000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool written = large.writePNG(path);
        const auto kept = Image::read(path);
        std::_Exit(!written && kept && kept->encodedPNG() == earlierBytes ? 0 : 1);
    };
    EXPECT_EXIT(writeOverLimit(), ::testing::ExitedWithCode(0), "");
    std::filesystem::remove(path);
}

TEST(H264Decoder, NewConfigAtAnotherSizeMakesANewSession) {
    const auto small = encodeTestStream(1280, 720, 5, 60, "ultrafast");
    const auto large = encodeTestStream(1920, 1080, 5, 60, "ultrafast");
    DecoderRig rig;
    auto& [capture, decoder, log] = rig;

    decoder.decode(small.units[0].data, false, 1);  // before any config: dropped without a word
    EXPECT_EQ(log.count, 0);
    EXPECT_TRUE(capture.take().empty());

    decodeStream(decoder, small);
    EXPECT_EQ(log.width, 1280);
    const auto lines = capture.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(startsWith(lines[0], "[dec] formatDesc created sps=")) << lines[0];
    EXPECT_EQ(lines[1], "[dec] session created\n");

    decodeStream(decoder, large);
    EXPECT_EQ(decoder.sessionsCreated(), 2);
    EXPECT_EQ(log.count, 10);
    EXPECT_EQ(log.width, 1920);
    EXPECT_EQ(log.height, 1080);
    EXPECT_EQ(decoder.lastFrame()->height(), 1080);
}

TEST(H264Decoder, ConfigWithoutBothParameterSetsChangesNothing) {
    const auto stream = encodeTestStream(640, 360, 4, 60, "ultrafast");
    DecoderRig rig;
    auto& [capture, decoder, log] = rig;
    decoder.decode(stream.config, true, 0);
    capture.take();

    const auto units = H264Decoder::annexBNALs(stream.config);
    Bytes spsOnly{0, 0, 0, 1};
    for (auto unit : units) {
        if ((unit[0] & 0x1F) == 7) spsOnly.insert(spsOnly.end(), unit.begin(), unit.end());
    }
    decoder.decode(spsOnly, true, 0);
    EXPECT_EQ(capture.take(), (std::vector<std::string>{"[dec] no SPS/PPS in config packet (1 nals)\n"}));
    EXPECT_EQ(decoder.sessionsCreated(), 1);
    decodeStream(decoder, stream, 0, SIZE_MAX, false);
    EXPECT_EQ(log.count, 4);  // the running session kept decoding

    // Two SPS units: the later one is used. Here it is broken, so no session can be made from it
    // and the previous session goes on decoding.
    Bytes twoSPS = stream.config;
    twoSPS.insert(twoSPS.end(), {0, 0, 0, 1, 0x67, 0xFF, 0xFF, 0xFF});
    decoder.decode(twoSPS, true, 0);
    const auto lines = capture.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(startsWith(lines[0], "[dec] formatDesc created sps=4B pps=")) << lines[0];
    EXPECT_TRUE(startsWith(lines[1], "[dec] VTDecompressionSessionCreate status=-")) << lines[1];
    EXPECT_TRUE(endsWith(lines[1], " \u2014 keeping previous session\n")) << lines[1];
    EXPECT_EQ(decoder.sessionsCreated(), 1);
    decoder.decode(stream.units[0].data, false, 1);
    EXPECT_EQ(log.count, 5);

    // A rebuild goes back to the last parameter sets that worked, not the broken ones.
    decoder.rebuildSession();
    EXPECT_EQ(capture.take(), (std::vector<std::string>{"[dec] rebuilding session\n", "[dec] session created\n"}));
}

TEST(H264Decoder, ThreeGarbagePacketsRebuildAndDecodingResumes) {
    const auto stream = encodeTestStream(1280, 720, 8, 60, "ultrafast");
    DecoderRig rig;
    auto& [capture, decoder, log] = rig;
    decodeStream(decoder, stream, 0, 4);
    ASSERT_EQ(log.count, 4);
    capture.take();

    for (unsigned i = 0; i < 3; ++i) decoder.decode(garbagePacket(i), false, stream.units[4].pts + i);
    const auto lines = capture.take();
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(startsWith(lines[0], "[dec] VT decode status=-")) << lines[0];
    EXPECT_NE(lines[0].find(" consecutive=1\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" consecutive=2\n"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" consecutive=3\n"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "[dec] rebuilding session\n");
    EXPECT_EQ(lines[4], "[dec] session created\n");
    EXPECT_EQ(decoder.consecutiveDecodeFailures(), 0);
    EXPECT_EQ(decoder.sessionsCreated(), 2);

    // The fresh session decodes from the next key frame on.
    decodeStream(decoder, stream, 0, SIZE_MAX, false);
    EXPECT_EQ(log.count, 4 + 8);
    EXPECT_EQ(decoder.consecutiveDecodeFailures(), 0);
}

// A rebuild in the middle of a group of pictures, on a stream with a key frame every two seconds:
// the fresh session shows nothing until the next key frame. Those pictures are not failures, so
// there is no second rebuild and no "[dec] " line, and the picture comes back at the key frame.
TEST(H264Decoder, RebuildInMidGroupWaitsQuietlyForTheNextKeyFrame) {
    constexpr int fps = 30, interval = 2 * fps;
    const auto stream = encodeTestStream(320, 240, 3 * interval, fps, "ultrafast", 1'000'000, false, interval);
    std::vector<std::size_t> keyFrames;
    for (std::size_t i = 0; i < stream.units.size(); ++i) {
        if (stream.units[i].keyframe) keyFrames.push_back(i);
    }
    ASSERT_EQ(keyFrames, (std::vector<std::size_t>{0, interval, 2 * interval}));

    DecoderRig rig;
    auto& [capture, decoder, log] = rig;
    const std::size_t rebuildAt = interval + 10;
    decodeStream(decoder, stream, 0, rebuildAt);
    ASSERT_EQ(log.count, static_cast<int>(rebuildAt));
    capture.take();

    // The stall watchdog's rebuild, or one after three broken packets: the same fresh session.
    decoder.rebuildSession();
    EXPECT_EQ(capture.take(), (std::vector<std::string>{"[dec] rebuilding session\n", "[dec] session created\n"}));
    decodeStream(decoder, stream, rebuildAt, 2 * interval, false);
    EXPECT_EQ(log.count, static_cast<int>(rebuildAt));
    EXPECT_EQ(decoder.sessionsCreated(), 2);
    EXPECT_EQ(decoder.consecutiveDecodeFailures(), 0);
    EXPECT_EQ(capture.take(), std::vector<std::string>{});

    decodeStream(decoder, stream, 2 * interval, SIZE_MAX, false);
    EXPECT_EQ(log.count, static_cast<int>(rebuildAt) + interval);
    EXPECT_EQ(log.pts.back(), stream.units.back().pts - stream.units.front().pts);
    EXPECT_EQ(decoder.sessionsCreated(), 2);

    // Three broken packets in mid-group rebuild once; the quiet wait that follows is no failure.
    for (unsigned i = 0; i < 3; ++i) decoder.decode(garbagePacket(i), false, stream.units.back().pts + i);
    EXPECT_EQ(decoder.sessionsCreated(), 3);
    capture.take();
    decodeStream(decoder, stream, 2 * interval + 10, SIZE_MAX, false);
    EXPECT_EQ(decoder.sessionsCreated(), 3);
    EXPECT_EQ(capture.take(), std::vector<std::string>{});
}

TEST(H264Decoder, PacketsWithoutAnyUnitAreDroppedWithoutAWord) {
    const auto stream = encodeTestStream(320, 240, 2, 60, "ultrafast");
    DecoderRig rig;
    auto& [capture, decoder, log] = rig;
    decoder.decode(stream.config, true, 0);
    capture.take();

    // No start code at all, or nothing but start codes: nothing to decode, so nothing is counted
    // and the timeline is not touched.
    for (const Bytes& empty : {Bytes{}, Bytes{1, 2, 3}, Bytes{0, 0, 1}, Bytes{0, 0, 0, 1, 0, 0, 1}}) {
        decoder.decode(empty, false, 9'000'000);
    }
    EXPECT_EQ(capture.take(), std::vector<std::string>{});
    EXPECT_EQ(decoder.consecutiveDecodeFailures(), 0);

    decodeStream(decoder, stream, 0, SIZE_MAX, false);
    EXPECT_EQ(log.pts, (std::vector<std::uint64_t>{0, 16'666}));
}

TEST(H264Decoder, FramesAreKeptOnlyWhileACallbackIsInstalled) {
    const auto stream = encodeTestStream(320, 240, 3, 60, "ultrafast");
    LogCapture capture;
    H264Decoder decoder;
    decoder.decode(stream.config, true, 0);
    for (unsigned i = 0; i < 2; ++i) decoder.decode(garbagePacket(i), false, i);
    ASSERT_EQ(decoder.consecutiveDecodeFailures(), 2);
    // Frames that nobody receives are not kept and do not count as delivered.
    decodeStream(decoder, stream, 0, SIZE_MAX, false);
    EXPECT_FALSE(decoder.lastFrame());
    EXPECT_EQ(decoder.consecutiveDecodeFailures(), 2);
}

TEST(H264Decoder, RebuildWithoutParameterSetsDoesNothing) {
    LogCapture capture;
    H264Decoder decoder;
    EXPECT_FALSE(decoder.hasGoodParameterSets());
    decoder.rebuildSession();
    EXPECT_TRUE(capture.take().empty());
    EXPECT_EQ(decoder.sessionsCreated(), 0);
}

TEST(FrameMailbox, KeepsOnlyTheNewestFrame) {
    const auto stream = encodeTestStream(320, 240, 3, 60, "ultrafast");
    H264Decoder decoder;
    FrameMailbox mailbox;
    std::vector<bool> nudges;
    decoder.setOnFrame([&](const VideoFrame& frame) { nudges.push_back(mailbox.post(frame)); });
    decodeStream(decoder, stream);

    EXPECT_EQ(nudges, (std::vector<bool>{true, false, false}));
    const auto frame = mailbox.take();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pts(), decoder.lastFrame()->pts());
    EXPECT_EQ(frame->pts(), 33'333u);
    EXPECT_FALSE(mailbox.take());
    EXPECT_EQ(mailbox.postedCount(), 3u);
    EXPECT_EQ(mailbox.droppedCount(), 2u);
}

