// The last frame of a game that is quit or left on the handheld, kept as a picture for the library.

#include <cstdio>
#include <fstream>

#include "VantleADB/Crypto.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSupport/Image.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr int side = 24;

// Weights of Rec. 601 luma in thousandths, so that a grey of value v sums to exactly v * 1000.
constexpr int64_t redWeight = 299, greenWeight = 587, blueWeight = 114;

}  // namespace

void SessionManager::setBlackFrameTest(BlackFrameTest test) {
    std::lock_guard lock(mutex_);
    isBlackFrame_ = std::move(test);
}

std::optional<double> SessionManager::meanLuminance(const fs::path& png) {
    const auto image = Image::read(png);
    if (!image || image->isEmpty()) return std::nullopt;
    // Each of the 24 x 24 cells is the average of the source pixels it covers, drawn over black.
    int64_t total = 0;
    for (int cy = 0; cy < side; ++cy) {
        const int y0 = cy * image->height() / side;
        const int y1 = std::max(y0 + 1, (cy + 1) * image->height() / side);
        for (int cx = 0; cx < side; ++cx) {
            const int x0 = cx * image->width() / side;
            const int x1 = std::max(x0 + 1, (cx + 1) * image->width() / side);
            int64_t red = 0, green = 0, blue = 0, count = 0;
            for (int y = y0; y < y1 && y < image->height(); ++y) {
                for (int x = x0; x < x1 && x < image->width(); ++x) {
                    const auto p = image->pixel(x, y);
                    red += p.r * p.a;
                    green += p.g * p.a;
                    blue += p.b * p.a;
                    ++count;
                }
            }
            if (count == 0) continue;
            // Cell components rounded to 8 bits, as a bitmap of 8 bits per component holds them.
            const auto component = [&](int64_t sum) { return (sum + count * 255 / 2) / (count * 255); };
            total += redWeight * component(red) + greenWeight * component(green) + blueWeight * component(blue);
        }
    }
    return static_cast<double>(total) / (static_cast<double>(side * side) * 1000.0 * 255.0);
}

std::optional<fs::path> SessionManager::captureLastFrame(int64_t gameID) {
    if (stream_->isGamePaused()) return std::nullopt;
    const fs::path folder = backupsDirectory_.parent_path() / "LastFrames";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::nullopt;
    const auto png = stream_->lastFramePNG();
    if (!png || png->empty()) return std::nullopt;

    const fs::path target = folder / (std::to_string(gameID) + ".png");
    std::string stagingName = ".";
    stagingName.append(std::to_string(gameID)).append("-").append(crypto::randomUUID()).append(".png.partial");
    const fs::path staging = folder / stagingName;
    {
        std::ofstream out(staging, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
        out.close();
        if (!out) {
            fs::remove(staging, error);
            return std::nullopt;
        }
    }
    // The picture is judged before it replaces anything: a black capture leaves the game's earlier
    // last frame, and the path recorded for it, as they were.
    BlackFrameTest test;
    {
        std::lock_guard lock(mutex_);
        test = isBlackFrame_;
    }
    const bool black = test ? test(staging) : [&] {
        const auto luminance = meanLuminance(staging);
        return luminance && *luminance < 4.0 / 255.0;
    }();
    if (black) {
        fs::remove(staging, error);
        return std::nullopt;
    }
    // The game's earlier last frame is the one file a capture replaces.
    fs::rename(staging, target, error);
    if (error) {
        fs::remove(staging, error);
        return std::nullopt;
    }
    return target;
}

}  // namespace vantle
