#pragma once
#include "../../support/QtWait.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "VantleSupport/Image.hpp"

namespace vantle::testing {

// A temporary folder removed with its contents at the end of the test.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantle-home-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs the event loop until `done` holds; false only when a hung test reaches the generous limit.
inline bool waitUntil(const std::function<bool()>& done, int limitMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        qttest::awaitEvents();
    }
    return true;
}

inline std::string writePNG(const std::filesystem::path& path, int width, int height, Image::Pixel colour) {
    Image::filled(width, height, colour).writePNG(path);
    return path.string();
}

}  // namespace vantle::testing
