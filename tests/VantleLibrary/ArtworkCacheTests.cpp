// The decoded-cover store and the cover-proportion table, over real image files in a temporary
// folder: PNG and JPEG written by the image adapter, a JPEG carrying a real EXIF orientation block, a
// PNG whose header claims a picture far too large, and files cut short.
#include "VantleLibrary/ArtworkAspect.hpp"
#include "VantleLibrary/ArtworkCache.hpp"
#include "VantleSupport/ImageFile.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vantle;

namespace {

class TempFolder {
public:
    TempFolder() {
        // mkdtemp fills in the six X's within the buffer it is given and creates the folder under
        // that name, so the pattern has to be a writable string.
        std::string pattern = (fs::temp_directory_path() / "vantle-artcache-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

using Bytes = std::vector<std::uint8_t>;

void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes pngOf(int width, int height, Image::Pixel colour) { return *Image::filled(width, height, colour).encodedPNG(); }

Bytes jpegOf(int width, int height, Image::Pixel colour) {
    return *Image::filled(width, height, colour).encodedJPEG(90);
}

// The JPEG with an APP1 EXIF block (big-endian TIFF, one IFD entry: Orientation) after its SOI.
Bytes withExifOrientation(const Bytes& jpeg, int orientation) {
    // A SHORT fills just the first two bytes of the four-byte value field, so in big-endian order
    // the orientation sits in the second byte: 6 is stored as 0, 6, 0, 0.
    const Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8,                            // header, IFD at 8
                        0, 1,                                                  // one entry
                        0x01, 0x12, 0, 3, 0, 0, 0, 1,                          // Orientation, SHORT, 1
                        0, static_cast<std::uint8_t>(orientation), 0, 0,       // value
                        0, 0, 0, 0};                                           // no next IFD
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // A JPEG segment's length counts its own two bytes but not the marker: 6 bytes of Exif name,
    // 26 of TIFF and 2 more give 34, written high byte first as 0x00, 0x22.
    const std::size_t length = app1.size() + 2;
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(0xE1);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length & 0xFF));
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Subtracting the low bit from zero gives all ones when it is 1 and zero when it is 0, so
        // the polynomial is mixed in only for a 1 that is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends length, type, data and checksum. The length covers the data alone while the checksum
// covers type and data: the 13-byte IHDR is announced as 13 but summed over 17 bytes. The type
// must hold at least four characters.
void putChunk(Bytes& out, const char* type, const Bytes& data) {
    auto be = [&out](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    be(static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    be(crc32(typed.data(), typed.size()));
}

// A well-formed PNG whose header declares width × height pixels but holds almost no data.
Bytes pngClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    // PNG numbers are big-endian: 100,000 is 0x000186A0 and goes out as 00 01 86 A0. As 8-bit
    // RGBA, a square of that side would unpack to 40,000,000,000 bytes.
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> s));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    putChunk(out, "IHDR", ihdr);
    putChunk(out, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    putChunk(out, "IEND", {});
    return out;
}

// Each test marks its own thread as the UI thread: any decode that lands on it is refused and
// counted, and the count must not move.
class ArtworkCacheTest : public ::testing::Test {
protected:
    // The fixture's tests call imageBlocking() from this marked thread, so the pictures it returns
    // must have been decoded on another one. The refusal count outlives a single test, hence it is
    // compared with its starting value and not with zero.
    void SetUp() override {
        ArtworkCache::markUIThread(std::this_thread::get_id());
        refusedBefore_ = ArtworkCache::decodesRefusedOnUIThread();
    }
    void TearDown() override {
        EXPECT_EQ(ArtworkCache::decodesRefusedOnUIThread(), refusedBefore_) << "a decode ran on the UI thread";
        // A default-constructed id stands for no thread, so the mark does not carry over into
        // tests outside this fixture.
        ArtworkCache::markUIThread(std::thread::id{});
    }

    TempFolder dir_;
    long refusedBefore_ = 0;
};

}  // namespace

// A width rounds up to the next multiple of 64, with 64 as floor and 4096 as ceiling: 64.5 gives
// 128 and 129 gives 192. NaN and infinity take the floor, while a huge finite width such as 1e300
// takes the ceiling.
TEST(ArtworkCacheBuckets, WidthsMapToBucketsOfSixtyFour) {
    struct Case {
        double width;
        int bucket;
    };
    const Case cases[] = {{1, 64},     {64, 64},      {64.5, 128},     {128, 128},
                          {129, 192},  {0, 64},       {-10, 64},       {std::nan(""), 64},
                          {std::numeric_limits<double>::infinity(), 64},
                          {1e300, 4096}, {4096, 4096}, {5000, 4096}};
    for (const auto& c : cases) EXPECT_EQ(ArtworkCache::widthBucket(c.width), c.bucket) << "width " << c.width;
    // The costs equal a square twice the bucket on a side at four bytes a pixel: for 192 that is
    // 384 × 384 × 4 = 589,824.
    EXPECT_EQ(ArtworkCache::entryCost(64), 65'536);
    EXPECT_EQ(ArtworkCache::entryCost(192), 589'824);
    EXPECT_EQ(ArtworkCache::entryCost(256), 1'048'576);
}

TEST_F(ArtworkCacheTest, DecodesOnceForWidthsSharingABucketAndKeepsTheDecodeSize) {
    ArtworkCache cache(ArtworkCache::Limits{});
    const auto path = (dir_ / "cover.png").string();
    writeBytes(path, pngOf(600, 800, {200, 10, 10, 255}));

    // Width 100 falls in bucket 128, so the longer side is limited to 256: 800 shrinks to 256 and
    // 600 by the same factor to 192.
    const auto at100 = cache.imageBlocking(path, 100, "SER", "boot-1");
    ASSERT_TRUE(at100);
    EXPECT_EQ(at100->height(), 256);  // longer side at most twice the 128 bucket
    EXPECT_EQ(at100->width(), 192);
    EXPECT_EQ(cache.imageBlocking(path, 120, "SER", "boot-1"), at100) << "100 and 120 share the 128 bucket";
    EXPECT_EQ(cache.lru().count(), 1u);
    EXPECT_EQ(cache.lookup(path, 127, "SER", "boot-1"), at100);

    const auto at130 = cache.imageBlocking(path, 130, "SER", "boot-1");
    ASSERT_TRUE(at130);
    EXPECT_NE(at130, at100);
    EXPECT_EQ(cache.lru().count(), 2u);
    EXPECT_EQ(cache.lru().totalCost(), ArtworkCache::entryCost(128) + ArtworkCache::entryCost(192));

    // A small picture is never scaled up.
    const auto small = (dir_ / "small.png").string();
    writeBytes(small, pngOf(40, 30, {0, 0, 0, 255}));
    const auto tiny = cache.imageBlocking(small, 1000, "SER", "boot-1");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->width(), 40);
}

TEST_F(ArtworkCacheTest, ANewBootIDOrHandheldDecodesAnew) {
    ArtworkCache cache(ArtworkCache::Limits{});
    const auto path = (dir_ / "cover.png").string();
    writeBytes(path, pngOf(64, 64, {1, 2, 3, 255}));
    const auto first = cache.imageBlocking(path, 64, "SER", "boot-1");
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.lookup(path, 64, "SER", "boot-2"), nullptr);
    const auto second = cache.imageBlocking(path, 64, "SER", "boot-2");
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_NE(cache.imageBlocking(path, 64, "OTHER", "boot-1"), first);
    // Serial and boot ID both belong to the key: SER/boot-1, SER/boot-2 and OTHER/boot-1 stand
    // side by side.
    EXPECT_EQ(cache.lru().count(), 3u);
}

TEST_F(ArtworkCacheTest, TheLeastRecentlyUsedEntryLeavesAfterFiveHundredThirteenInserts) {
    ArtworkCache cache(ArtworkCache::Limits{});
    const auto path = (dir_ / "cover.png").string();
    writeBytes(path, pngOf(8, 8, {9, 9, 9, 255}));
    // Varying the boot ID makes 513 separate keys out of one file. The last insert passes the
    // 512-entry limit, so boot-0 goes and boot-1 becomes the oldest left.
    for (int i = 0; i < 513; ++i) {
        ASSERT_TRUE(cache.imageBlocking(path, 64, "SER", "boot-" + std::to_string(i)));
    }
    EXPECT_EQ(cache.lru().count(), 512u);
    EXPECT_EQ(cache.lookup(path, 64, "SER", "boot-0"), nullptr);
    EXPECT_NE(cache.lookup(path, 64, "SER", "boot-1"), nullptr);
    EXPECT_NE(cache.lookup(path, 64, "SER", "boot-512"), nullptr);
}

TEST_F(ArtworkCacheTest, AFailedDecodeIsRetriedAndARewrittenFileShowsItsNewPicture) {
    ArtworkCache cache(ArtworkCache::Limits{});
    const auto path = (dir_ / "cover.png").string();
    writeBytes(path, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    EXPECT_EQ(cache.imageBlocking(path, 100, "S", "B"), nullptr);
    EXPECT_EQ(cache.lru().count(), 0u);

    writeBytes(path, pngOf(50, 50, {255, 0, 0, 255}));
    const auto red = cache.imageBlocking(path, 100, "S", "B");
    ASSERT_TRUE(red) << "the failure was not remembered";
    // An exact colour can be expected since PNG is lossless and 50 pixels lie below the 256 limit,
    // so nothing is scaled.
    EXPECT_EQ(red->pixel(0, 0), (Image::Pixel{255, 0, 0, 255}));

    // Same path, same size in bytes is not guaranteed, so the time is moved on explicitly too.
    writeBytes(path, pngOf(50, 50, {0, 0, 255, 255}));
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    // The stored entry counts for one version of the file; path, width bucket, serial and boot ID
    // are unchanged here.
    EXPECT_EQ(cache.lookup(path, 100, "S", "B"), nullptr) << "the old picture is not served for the new file";
    const auto blue = cache.imageBlocking(path, 100, "S", "B");
    ASSERT_TRUE(blue);
    EXPECT_EQ(blue->pixel(0, 0), (Image::Pixel{0, 0, 255, 255}));
}

TEST_F(ArtworkCacheTest, MissingTruncatedAndOversizedFilesGiveNoPicture) {
    ArtworkCache cache(ArtworkCache::Limits{});
    EXPECT_EQ(cache.imageBlocking((dir_ / "absent.png").string(), 100, "S", "B"), nullptr);

    const Bytes jpeg = jpegOf(320, 240, {10, 200, 30, 255});
    const auto cut = (dir_ / "cut.jpg").string();
    // The lost half takes the end marker with it. A decoder that fills the gap by itself would
    // otherwise pass off a partial cover as whole.
    writeBytes(cut, Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)));
    EXPECT_EQ(cache.imageBlocking(cut, 100, "S", "B"), nullptr);
    EXPECT_EQ(ImageFile::decodeThumbnail(cut, 256).failure, ImageFile::Failure::incomplete);

    const Bytes png = pngOf(320, 240, {10, 200, 30, 255});
    const auto cutPNG = (dir_ / "cut.png").string();
    // The closing IEND chunk takes 12 bytes, so cutting 20 also removes the last 8 bytes of the
    // chunk before it.
    writeBytes(cutPNG, Bytes(png.begin(), png.end() - 20));
    EXPECT_EQ(cache.imageBlocking(cutPNG, 100, "S", "B"), nullptr);

    const auto huge = (dir_ / "huge.png").string();
    writeBytes(huge, pngClaiming(100'000, 100'000));
    EXPECT_EQ(cache.imageBlocking(huge, 100, "S", "B"), nullptr);
    EXPECT_EQ(ImageFile::decodeThumbnail(huge, 256).failure, ImageFile::Failure::tooLarge)
        << "refused by its header, before any pixel memory";
    EXPECT_EQ(cache.lru().count(), 0u);

    // Bytes after a whole JPEG's end marker are allowed.
    const auto padded = (dir_ / "padded.jpg").string();
    Bytes withTail = jpeg;
    withTail.insert(withTail.end(), {0, 0, 0, 0});
    writeBytes(padded, withTail);
    EXPECT_NE(cache.imageBlocking(padded, 100, "S", "B"), nullptr);
}

TEST_F(ArtworkCacheTest, ConcurrentRequestsForOneKeyShareOneDecode) {
    // The limits are far from being reached: width 200 uses bucket 256 at 1,048,576 bytes, and 64
    // MiB holds 64 of those. Eviction therefore cannot explain a second picture object.
    ArtworkCache cache(ArtworkCache::Limits{.countLimit = 512, .costLimit = 64L << 20, .workers = 3});
    const auto path = (dir_ / "cover.png").string();
    writeBytes(path, pngOf(300, 300, {5, 5, 5, 255}));
    std::mutex mu;
    std::condition_variable cv;
    std::vector<ArtworkCache::Picture> answers;
    for (int i = 0; i < 8; ++i) {
        // The callbacks hold mu, cv and answers by reference and may run on a worker, so the test
        // has to see eight answers before these locals go.
        cache.request(path, 200, "S", "B", [&](ArtworkCache::Picture p) {
            std::lock_guard lk(mu);
            answers.push_back(std::move(p));
            cv.notify_all();
        });
    }
    std::unique_lock lk(mu);
    // The condition is checked before sleeping, so answers that came in during the loop are not
    // missed; the time limit turns a lost callback into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return answers.size() == 8; }));
    for (const auto& p : answers) {
        ASSERT_TRUE(p);
        // Requests made while a decode was in flight got that decode; any made after it got the
        // stored entry: either way, one picture object.
        EXPECT_EQ(p, answers.front());
    }
}

TEST_F(ArtworkCacheTest, ADecodeOnTheUIThreadIsRefusedAndCounted) {
    const auto path = (dir_ / "cover.png").string();
    writeBytes(path, pngOf(10, 10, {1, 1, 1, 255}));
    const long before = ArtworkCache::decodesRefusedOnUIThread();
    EXPECT_FALSE(ArtworkCache::decode(path, 128, ImageFile::defaultPixelCap).thumbnail);
    EXPECT_EQ(ArtworkCache::decodesRefusedOnUIThread(), before + 1);
    refusedBefore_ = before + 1;  // this one was on purpose
    std::optional<ImageFile::Thumbnail> elsewhere;
    // A new thread has a different id, so the same call succeeds there. Joining first orders the
    // write to elsewhere before the check that reads it.
    std::thread([&] { elsewhere = ArtworkCache::decode(path, 128, ImageFile::defaultPixelCap).thumbnail; }).join();
    EXPECT_TRUE(elsewhere);
}

TEST_F(ArtworkCacheTest, AspectsComeFromTheHeaderAndItsOrientation) {
    const Bytes landscape = jpegOf(4000, 3000, {90, 90, 90, 255});
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<double> aspect;
    };
    // Orientation 6 is a quarter turn, which swaps the sides: 4000 × 3000 is shown as 3000 × 4000,
    // giving 0.75. Orientation 3 is a half turn and leaves the ratio alone. The oversized PNG gets
    // no ratio although its header names both sides.
    const Case cases[] = {
        {"turned.jpg", withExifOrientation(landscape, 6), 0.75},
        {"upright.jpg", withExifOrientation(landscape, 1), 4000.0 / 3000.0},
        {"mirrored.jpg", withExifOrientation(landscape, 3), 4000.0 / 3000.0},
        {"plain.png", pngOf(300, 600, {0, 0, 0, 255}), 0.5},
        {"huge.png", pngClaiming(100'000, 100'000), std::nullopt},
        {"text.png", Bytes{'h', 'e', 'l', 'l', 'o'}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto path = (dir_ / c.name).string();
        writeBytes(path, c.bytes);
        EXPECT_FALSE(ArtworkAspect::cached(path)) << c.name;
        const auto resolved = ArtworkAspect::resolve(path);
        ASSERT_EQ(resolved.has_value(), c.aspect.has_value()) << c.name;
        if (c.aspect) {
            EXPECT_NEAR(*resolved, *c.aspect, 1e-9) << c.name;
            EXPECT_NEAR(*ArtworkAspect::cached(path), *c.aspect, 1e-9) << c.name;
            EXPECT_FALSE(ArtworkAspect::knownMiss(path)) << c.name;
        } else {
            EXPECT_TRUE(ArtworkAspect::knownMiss(path)) << c.name;
        }
    }

    // The orientation is applied to the decoded picture as well.
    ArtworkCache cache(ArtworkCache::Limits{});
    const auto turned = cache.imageBlocking((dir_ / "turned.jpg").string(), 64, "S", "B");
    ASSERT_TRUE(turned);
    // Bucket 64 allows 128 on the longer side, which after the turn is the height: 3000 / 4000 ×
    // 128 = 96 for the width.
    EXPECT_EQ(turned->height(), 128);
    EXPECT_EQ(turned->width(), 96);
}

TEST_F(ArtworkCacheTest, AspectsFollowARewrittenFileAndAMissIsRetriedOnceTheFileChanges) {
    const auto path = (dir_ / "cover.png").string();
    writeBytes(path, Bytes{'p', 'a', 'r', 't'});
    EXPECT_FALSE(ArtworkAspect::resolve(path));
    EXPECT_TRUE(ArtworkAspect::knownMiss(path));

    writeBytes(path, pngOf(200, 100, {0, 0, 0, 255}));
    // Two writes in quick succession can leave the same time on the file, so it is moved on by
    // hand to count as a new version.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    EXPECT_FALSE(ArtworkAspect::knownMiss(path)) << "the new file is a new version";
    EXPECT_NEAR(*ArtworkAspect::resolve(path), 2.0, 1e-9);

    writeBytes(path, pngOf(100, 400, {0, 0, 0, 255}));
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
    EXPECT_FALSE(ArtworkAspect::cached(path)) << "the stored ratio belonged to the earlier file";
    EXPECT_NEAR(*ArtworkAspect::resolve(path), 0.25, 1e-9);

    fs::remove(path);
    // A stored ratio needs the file behind it: once that is gone, 0.25 is no longer handed out.
    EXPECT_FALSE(ArtworkAspect::cached(path));
}

TEST(ArtworkCacheShared, IsOneStoreWithTheApplicationsLimits) {
    EXPECT_EQ(&ArtworkCache::shared(), &ArtworkCache::shared());
    // The other tests here build caches of their own, so the shared store is still empty. A test
    // in this program that put a picture into it could break this check.
    EXPECT_EQ(ArtworkCache::shared().lru().count(), 0u);
}
