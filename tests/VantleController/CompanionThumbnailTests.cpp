/*
 * Writes PNG files into a temporary folder, passes them to CompanionThumbnail::make and decodes
 * the Base64 JPEG it returns to check size and colour, and expects empty text where there is no
 * picture to send.
 */
#include <gtest/gtest.h>

#include <QByteArray>

#include "TestSupport.hpp"
#include "VantleController/CompanionThumbnail.hpp"
#include "VantleSupport/Image.hpp"

namespace vantle {
namespace {

using testsupport::TempDir;

std::optional<Image> decoded(const std::string& base64) {
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(base64));
    return Image::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), std::size_t(bytes.size())));
}

TEST(CompanionThumbnail, FitsInsideTheBoxWithoutEnlarging) {
    TempDir dir;
    struct Case {
        int width, height, expectedWidth, expectedHeight;
    };
    // Both sides share one scale and fractions are dropped: 1000x10 shrinks by 0.18, so a height
    // of 1.8 becomes 1, and 90x920 shrinks by 0.25, so a width of 22.5 becomes 22.
    for (const Case& c : std::vector<Case>{{360, 460, 180, 230}, {100, 100, 100, 100}, {1000, 10, 180, 1}, {90, 920, 22, 230}}) {
        const auto file = dir.path() / ("art-" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png");
        ASSERT_TRUE(Image::filled(c.width, c.height, {200, 40, 40, 255}).writePNG(file));
        const std::string text = CompanionThumbnail::make(file.string());
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), std::string::npos);
        const auto image = decoded(text);
        ASSERT_TRUE(image) << "a JPEG in Base64";
        EXPECT_EQ(image->width(), c.expectedWidth);
        EXPECT_EQ(image->height(), c.expectedHeight);
        // JPEG is lossy, so the red value may be off by up to 12.
        EXPECT_NEAR(image->pixel(0, 0).r, 200, 12);
    }
}

TEST(CompanionThumbnail, NothingToSendGivesEmptyText) {
    TempDir dir;
    testsupport::writeFile(dir.path() / "broken.png", "not a picture");
    ASSERT_TRUE(Image::filled(50, 50, {1, 2, 3, 255}).writePNG(dir.path() / "ok.png"));
    EXPECT_EQ(CompanionThumbnail::make(std::nullopt), "");
    EXPECT_EQ(CompanionThumbnail::make((dir.path() / "missing.png").string()), "");
    EXPECT_EQ(CompanionThumbnail::make((dir.path() / "broken.png").string()), "");
    // Too large for the companion's message: dropped rather than sent.
    EXPECT_EQ(CompanionThumbnail::make((dir.path() / "ok.png").string(), 10), "");
    // The same file without the limit of 10 gives text, so the empty result before it comes from
    // the limit alone.
    EXPECT_NE(CompanionThumbnail::make((dir.path() / "ok.png").string()), "");
}

}  // namespace
}  // namespace vantle
