/*
 * Checks that the digest of a video frame covers the visible luma bytes and nothing else.
 * Hand-built pictures are compared with a SHA-256 taken directly over the tightly packed luma, so
 * the expected value never depends on stride. Pictures encoded and decoded by the shared test
 * helper then show that real decoder output also gives a well-formed digest that differs between
 * pictures.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>
#include <memory>
#include <vector>

#include "../../modules/VantleNativeStream/src/VideoFrameStorage.hpp"
#include "DecodedTestFrames.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleNativeStream/FrameDigest.hpp"

namespace vantle {
namespace {

// A 4:2:0 picture whose luma rows are `stride` bytes apart; the row padding holds `padding`.
VideoFrame plainFrame(int width, int height, int stride, std::uint8_t padding, const std::vector<std::uint8_t>& luma) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    frame->linesize[0] = stride;
    frame->linesize[1] = frame->linesize[2] = (stride + 1) / 2;
    EXPECT_GE(av_frame_get_buffer(frame, 0), 0);
    // The row copies below step by `stride`, so they are only right if FFmpeg kept the line size
    // set above.
    EXPECT_EQ(frame->linesize[0], stride);
    for (int y = 0; y < height; ++y) {
        std::memset(frame->data[0] + y * stride, padding, static_cast<std::size_t>(stride));
        std::memcpy(frame->data[0] + y * stride, luma.data() + static_cast<std::size_t>(y) * width,
                    static_cast<std::size_t>(width));
    }
    for (int plane = 1; plane < 3; ++plane)
        std::memset(frame->data[plane], 128, static_cast<std::size_t>(frame->linesize[plane]) * ((height + 1) / 2));
    // The storage must hold its own reference to the buffers, because av_frame_free drops this one
    // before the frame is returned.
    auto storage = std::make_shared<const VideoFrame::Storage>(frame, 0);
    av_frame_free(&frame);
    return VideoFrame(storage);
}

TEST(FrameDigest, HashesTheLumaPlaneWithoutItsRowPadding) {
    const int width = 40, height = 6;
    std::vector<std::uint8_t> luma(static_cast<std::size_t>(width) * height);
    // 7 is odd, so all 240 bytes differ modulo 256 and a misplaced row or column changes the hash.
    for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<std::uint8_t>(i * 7);
    const auto expected = crypto::sha256Hex(std::span<const std::uint8_t>(luma));

    const auto tight = FrameDigest::sampleSHA256(plainFrame(width, height, 64, 0x00, luma));
    const auto padded = FrameDigest::sampleSHA256(plainFrame(width, height, 128, 0xff, luma));
    EXPECT_EQ(tight, expected);
    EXPECT_EQ(padded, expected);

    // One luma byte anywhere changes it, including one no coarse sample grid would visit.
    auto changed = luma;
    // Row 3, column 37: index 157 in the packed luma, but byte 229 in the plane at stride 64.
    changed[static_cast<std::size_t>(width) * 3 + 37] ^= 1;
    EXPECT_NE(FrameDigest::sampleSHA256(plainFrame(width, height, 64, 0x00, changed)), expected);
}

TEST(FrameDigest, DecodedFramesGiveADigestThatTellsPicturesApart) {
    // libx264 pictures through the stream's decoder, whose buffers have padded rows.
    const auto frames = testing::decodedTestFrames(200, 120, 1);
    ASSERT_FALSE(frames.empty());
    // Without real padding here, the decoded case would not exercise row skipping.
    EXPECT_GT(frames[0].stride(0), frames[0].width());
    const auto first = FrameDigest::sampleSHA256(frames[0]);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 64u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    const auto other = testing::decodedTestFrames(200, 120, 1, true);
    ASSERT_FALSE(other.empty());
    EXPECT_NE(FrameDigest::sampleSHA256(other[0]), first);
}

}  // namespace
}  // namespace vantle
