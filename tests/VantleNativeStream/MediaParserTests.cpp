/*
 * Feeds socket bytes to MediaParser and compares the events that come out. A video socket starts
 * with one extra byte, a 64-byte device name and a codec number, an audio socket with the codec
 * number alone; after that both carry 12-byte headers, mostly followed by a payload. The tests
 * hold the parser to one main rule: the events depend on the bytes and not on how reads cut them.
 * The rest covers header bits, device names and the errors that end a stream.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "H264TestStream.hpp"
#include "VantleNativeStream/MediaParser.hpp"

using namespace vantle::ScrcpyWire;
using namespace vantle::testing;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The smallest useful video stream: a configuration packet holding an H.264 parameter set (0x67,
// type 7), then a key frame (0x65, type 5). Its bytes and the list in expectedTwoPacketEvents must
// be changed together.
Bytes twoPacketVideoSocket() {
    auto bytes = videoSocketPreamble("Retroid Pocket 5");
    appendMediaPacket(bytes, 0, true, false, {0, 0, 0, 1, 0x67, 0x42});
    appendMediaPacket(bytes, 16666, false, true, {0, 0, 0, 1, 0x65, 1, 2, 3});
    return bytes;
}

std::vector<Event> expectedTwoPacketEvents() {
    return {DeviceMeta{"Retroid Pocket 5"}, CodecMeta{CodecID::h264, 0, 0},
            Packet{0, true, false, {0, 0, 0, 1, 0x67, 0x42}}, Packet{16666, false, true, {0, 0, 0, 1, 0x65, 1, 2, 3}}};
}

}  // namespace

TEST(MediaParser, OneReadYieldsEveryEventInOrder) {
    MediaParser parser(MediaParser::Role::video);
    EXPECT_EQ(parser.feed(twoPacketVideoSocket()), expectedTwoPacketEvents());
    EXPECT_EQ(parser.pendingBytes(), 0u);
    // finish() accepts an end of stream only between packets, which is where this input stops.
    EXPECT_NO_THROW(parser.finish());
}

TEST(MediaParser, ByteByByteEachEventComesWithItsLastByte) {
    const auto bytes = twoPacketVideoSocket();
    MediaParser parser(MediaParser::Role::video);
    std::vector<Event> events;
    std::vector<std::size_t> emittedAt;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A span of one byte is the hardest cut: each header and payload has to be gathered over
        // many calls.
        for (auto& e : parser.feed(std::span(&bytes[i], 1))) {
            events.push_back(std::move(e));
            emittedAt.push_back(i);
        }
    }
    EXPECT_EQ(events, expectedTwoPacketEvents());
    // Positions of last bytes, counted from 0: the extra byte is 0, the name fills 1 to 64 and the
    // codec 65 to 68. The first packet adds a 12-byte header and 6 bytes of payload, so it ends at
    // 86.
    const std::size_t nameEnd = 64, codecEnd = 68, firstEnd = 68 + 12 + 6;
    EXPECT_EQ(emittedAt, (std::vector<std::size_t>{nameEnd, codecEnd, firstEnd, bytes.size() - 1}));
}

TEST(MediaParser, RandomSplitsOfARealStreamGiveTheSameEvents) {
    const auto stream = encodeTestStream(320, 240, 12, 60, "ultrafast");
    const auto bytes = videoSocketBytes(stream);
    MediaParser whole(MediaParser::Role::video);
    const auto expected = whole.feed(bytes);
    // Device and codec make 2, the session at index 2 and one further event add 1 each, and every
    // encoded unit gives a packet.
    ASSERT_EQ(expected.size(), 2u + 1 + 1 + stream.units.size());
    EXPECT_EQ(expected[2], (Event{SessionMeta{320, 240, false}}));

    // A fixed seed gives the same cuts on each run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        MediaParser parser(MediaParser::Role::video);
        std::vector<Event> events;
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            // The size may be 0, so empty reads are covered too: they must change nothing, and the
            // loop simply draws again.
            const std::size_t n = std::min<std::size_t>(bytes.size() - offset, random() % 3000);
            parser.feed(std::span(bytes).subspan(offset, n), events);
            offset += n;
        }
        EXPECT_EQ(events, expected) << "round " << round;
        EXPECT_NO_THROW(parser.finish());
    }
}

TEST(MediaParser, IncompletePayloadWaitsWithoutConsuming) {
    MediaParser parser(MediaParser::Role::audio);
    Bytes bytes;
    appendU32(bytes, CodecID::raw);
    appendMediaPacket(bytes, 7, false, false, Bytes(100, 0x11));
    EXPECT_EQ(parser.feed(std::span(bytes).first(4 + 12 + 50)), (std::vector<Event>{CodecMeta{CodecID::raw, 0, 0}}));
    // Only the 4 codec bytes are used up. The 12-byte header stays in the buffer with the 50
    // payload bytes, making 62, until the packet is whole.
    EXPECT_EQ(parser.pendingBytes(), 62u);
    EXPECT_THROW(parser.finish(), MediaStreamError);  // the socket closing now would cut the packet
    // The exception from finish() did not spoil the parser: the remaining 50 bytes still complete
    // the packet.
    EXPECT_EQ(parser.feed(std::span(bytes).subspan(66)), (std::vector<Event>{Packet{7, false, false, Bytes(100, 0x11)}}));
    EXPECT_NO_THROW(parser.finish());
}

TEST(MediaParser, SessionPacketsOnVideoOnly) {
    Bytes header;
    // Bit 63 marks a session packet. The low half of the first number is then the width, 1080, bit
    // 32 sets the flag in SessionMeta, and the field that otherwise holds the payload length is
    // the height, 2400.
    appendMediaHeader(header, (std::uint64_t{1} << 63) | (std::uint64_t{1} << 32) | 1080, 2400);

    MediaParser video(MediaParser::Role::video);
    video.feed(videoSocketPreamble(""));
    auto events = video.feed(header);
    EXPECT_EQ(events, (std::vector<Event>{SessionMeta{1080, 2400, true}}));
    // A session packet is its header alone; waiting for 2400 bytes of payload here would stall the
    // video.
    EXPECT_EQ(video.pendingBytes(), 0u);

    // On the audio socket the same header is a media packet of 2400 bytes.
    MediaParser audio(MediaParser::Role::audio);
    Bytes bytes;
    bytes.reserve(4 + header.size() + 2400);
    appendU32(bytes, CodecID::raw);
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.resize(bytes.size() + 2400, 0x22);
    events = audio.feed(bytes);
    ASSERT_EQ(events.size(), 2u);
    const auto& packet = std::get<Packet>(events[1]);
    EXPECT_EQ(packet.data.size(), 2400u);
    // Bit 63 is left out of the timestamp, but bit 32 is an ordinary part of it.
    EXPECT_EQ(packet.pts, (std::uint64_t{1} << 32) | 1080);
}

TEST(MediaParser, FlagsAndTimestampBits) {
    MediaParser parser(MediaParser::Role::audio);
    Bytes bytes;
    appendU32(bytes, CodecID::raw);
    // Bits 61 and 62 are the two packet flags and the 61 bits below them the timestamp, here at
    // its largest value. With a length of 0 the packet is complete as soon as its header is.
    appendMediaHeader(bytes, (std::uint64_t{3} << 61) | 0x1FFFFFFFFFFFFFFFull, 0);
    const auto events = parser.feed(bytes);
    EXPECT_EQ(events.back(), (Event{Packet{0x1FFFFFFFFFFFFFFFull, true, true, {}}}));
}

TEST(MediaParser, DeviceNames) {
    struct Case {
        Bytes block;
        std::string name;
    };
    // A name that fills the block has no zero byte at its end, so reading must stop at 64 bytes.
    Bytes full(64, 'A');
    Bytes broken(64, 0);
    broken[0] = 'x';
    broken[1] = 0xC3;  // a lead byte followed by no continuation
    broken[2] = 'y';
    broken[3] = 0xFF;
    // Each bad byte becomes one U+FFFD, written EF BF BD in UTF-8, while the good letters around
    // it stay. The name ends at the first zero byte.
    const Case cases[] = {{full, std::string(64, 'A')}, {Bytes(64, 0), ""}, {broken, "x\xEF\xBF\xBDy\xEF\xBF\xBD"}};
    for (const auto& c : cases) {
        MediaParser parser(MediaParser::Role::video);
        Bytes bytes{0};
        bytes.insert(bytes.end(), c.block.begin(), c.block.end());
        EXPECT_EQ(parser.feed(bytes), (std::vector<Event>{DeviceMeta{c.name}}));
    }
}

TEST(MediaParser, BadInputEndsTheStreamWithAClearError) {
    // A codec this client cannot play.
    MediaParser video(MediaParser::Role::video);
    try {
        video.feed(videoSocketPreamble("x", 0x68323635));  // "h265"
        FAIL() << "no error";
    } catch (const MediaStreamError& e) {
        EXPECT_EQ(e.errorCase(), MediaStreamError::Case::unknownCodec);
        EXPECT_STREQ(e.what(), "The stream uses the codec \"h265\" (0x68323635), which this program can't play.");
    }
    MediaParser failedEncoder(MediaParser::Role::video);
    // This number in place of a codec reports that the server's encoder could not be set up, so it
    // is an error, unlike the disabled value below.
    EXPECT_THROW(failedEncoder.feed(videoSocketPreamble("x", CodecID::configurationError)), MediaStreamError);

    // Audio switched off by the server is not an error.
    MediaParser audioOff(MediaParser::Role::audio);
    Bytes off;
    appendU32(off, CodecID::disabled);
    EXPECT_EQ(audioOff.feed(off), (std::vector<Event>{CodecMeta{0, 0, 0}}));

    // A payload length over the cap fails at the header, keeping the events before it.
    MediaParser huge(MediaParser::Role::video);
    auto bytes = twoPacketVideoSocket();
    appendMediaHeader(bytes, 1, MediaParser::maxPayloadLength + 1);
    std::vector<Event> events;
    try {
        // This overload appends to the caller's list, so events parsed before the exception
        // survive; a returned list would be lost.
        huge.feed(bytes, events);
        FAIL() << "no error";
    } catch (const MediaStreamError& e) {
        EXPECT_EQ(e.errorCase(), MediaStreamError::Case::payloadTooLarge);
    }
    EXPECT_EQ(events, expectedTwoPacketEvents());
    // The parser stays failed, with the fault that stopped it (the stream did not end mid-packet).
    for (const auto& again : {std::function<void()>([&] { huge.feed(Bytes{1}); }), std::function<void()>([&] { huge.finish(); })}) {
        try {
            again();
            FAIL() << "no error";
        } catch (const MediaStreamError& e) {
            EXPECT_EQ(e.errorCase(), MediaStreamError::Case::payloadTooLarge);
        }
    }

    // Exactly the cap is still a packet, waited for.
    MediaParser capped(MediaParser::Role::audio);
    Bytes atCap;
    appendU32(atCap, CodecID::raw);
    appendMediaHeader(atCap, 1, MediaParser::maxPayloadLength);
    // The one event is the codec; the packet itself still waits for its payload.
    EXPECT_EQ(capped.feed(atCap).size(), 1u);

    // A header cut off by the end of the stream.
    MediaParser cut(MediaParser::Role::video);
    auto truncated = twoPacketVideoSocket();
    // Five of the 12 header bytes: feed() takes them without complaint, and only finish() can tell
    // that the rest will not come.
    truncated.insert(truncated.end(), {0, 0, 0, 0, 0});
    cut.feed(truncated);
    try {
        cut.finish();
        FAIL() << "no error";
    } catch (const MediaStreamError& e) {
        EXPECT_EQ(e.errorCase(), MediaStreamError::Case::truncated);
        EXPECT_STREQ(e.what(), "The stream ended in the middle of a packet (5 bytes left over).");
    }
}
