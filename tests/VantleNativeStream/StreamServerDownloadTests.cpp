// The stream server's download against a loopback HTTP server (the artwork tests' server, with its
// misbehaviours): only the whole file with the expected SHA-256 is installed, in the data folder,
// readable by all and writable by its owner; every other ending is said in the person's words and
// leaves the folder as it was.
#include <gtest/gtest.h>
#include "../VantleLibrary/ThumbnailServer.hpp"
#include "../support/InOwnProcess.hpp"
#include "../support/ScopedEnv.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <thread>

#include "VantleADB/Crypto.hpp"
#include "VantleNativeStream/StreamServerDownload.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleSupport/Preferences.hpp"

namespace stream_server_download_tests {
namespace {

using namespace vantle;
namespace fs = std::filesystem;
using Env = testsupport::ScopedEnv;
using Case = StreamServerDownloadError::Case;

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The names in a folder.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class StreamServerDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantle-server-download-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        served_ = root_ / "served";
        data_ = root_ / "data";
        fs::create_directories(served_);
        // A server file the simulated handheld would run, large enough to come in many pieces.
        std::string body = "SIMSCRCPY-SERVER version=4.1\n";
        for (int i = 0; body.size() < 300 * 1024; ++i) body += "line " + std::to_string(i * 7919 % 100003) + "\n";
        file_ = body;
        std::ofstream(served_ / "scrcpy-server-v4.1", std::ios::binary) << body;
        source_.digest = crypto::sha256Hex(std::string_view(body));
        env_.emplace_back("VANTLE_DATA_DIR", data_.string());
        server_.emplace(served_);
        ASSERT_GT(server_->port(), 0) << "the loopback server did not start";
        source_.url = server_->base() + "/scrcpy-server-v4.1";
    }
    void TearDown() override {
        server_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path root_, served_, data_;
    std::string file_;
    StreamServerSource source_;
    std::list<Env> env_;
    std::optional<testsupport::ThumbnailServer> server_;
};

TEST_F(StreamServerDownloadTest, TheOfficialFileIsInstalledWholeReadableByAllAndWritableByItsOwnerOnly) {
    ::umask(0077);  // the person's own umask does not decide who may read it
    std::vector<StreamServerDownload::Progress> seen;
    const std::string digest = StreamServerDownload::run(
        source_, [&](const StreamServerDownload::Progress& p) { seen.push_back(p); }, {});
    ::umask(0022);
    EXPECT_EQ(digest, source_.digest);
    const fs::path installed = data_ / "scrcpy-server";
    EXPECT_EQ(StreamServerDownload::installedPath(), installed);
    EXPECT_EQ(slurp(installed), file_);
    struct stat info {};
    ASSERT_EQ(::stat(installed.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(listing(data_), std::vector<std::string>{"scrcpy-server"});
    // The stream's own checks take it, and it is the file a stream pushes.
    EXPECT_EQ(StreamServerFile::checkedDigest(installed, nullptr), digest);
    Env noOverride("VANTLE_SCRCPY_SERVER", std::nullopt);
    EXPECT_EQ(StreamServerFile::locate(), installed);
    // The progress counts up to the announced size.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back().received, file_.size());
    EXPECT_EQ(seen.back().total, file_.size());
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1].received, seen[i].received);
}

// Every failure: said with its way out, nothing kept, and an earlier installed file left as it was.
TEST_F(StreamServerDownloadTest, EachFailureIsSaidAndLeavesTheFolderAsItWas) {
    struct Failure {
        const char* name;
        std::string url;
        std::string digest;  // empty: the served file's
        Case expected;
        const char* words;
    };
    const std::string base = server_->base();
    const Failure failures[] = {
        {"another file's digest", base + "/scrcpy-server-v4.1", std::string(64, 'a'), Case::notOfficial,
         "is not the official file: its SHA-256 isn't the one the scrcpy 4.1 release publishes. It was deleted and won't be used."},
        {"the file's first half, whole", base + "/half/scrcpy-server-v4.1", "", Case::notOfficial, "is not the official file"},
        {"the connection cut at half the file", base + "/cut/scrcpy-server-v4.1", "", Case::cut,
         "The download stopped before the whole file came. Check the network, then try again. Nothing was kept."},
        {"no such file", base + "/missing/scrcpy-server-v4.1", "", Case::unavailable,
         "127.0.0.1 didn't hand the file over: it answered “not found”."},
        {"nothing listening", "http://127.0.0.1:1/scrcpy-server-v4.1", "", Case::offline,
         "Vantle couldn't reach 127.0.0.1: this PC seems to be offline. Connect it to the network, then try again."},
    };
    fs::create_directories(data_);
    std::ofstream(data_ / "scrcpy-server") << "an earlier file";
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        StreamServerSource source = source_;
        source.url = failure.url;
        if (!failure.digest.empty()) source.digest = failure.digest;
        try {
            StreamServerDownload::run(source, nullptr, {});
            ADD_FAILURE() << "installed";
        } catch (const StreamServerDownloadError& error) {
            EXPECT_EQ(error.kind(), failure.expected) << error.what();
            EXPECT_NE(std::string(error.what()).find(failure.words), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).find("curl"), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).back(), '.');
        }
        EXPECT_EQ(listing(data_), std::vector<std::string>{"scrcpy-server"});
        EXPECT_EQ(slurp(data_ / "scrcpy-server"), "an earlier file");
    }
}

// A server that answers nothing: Cancel ends the download, which deletes what it had begun.
TEST_F(StreamServerDownloadTest, CancelEndsADownloadFromAStalledServer) {
    StreamServerSource source = source_;
    source.url = server_->base() + "/stall";
    std::stop_source stop;
    std::atomic<bool> ended{false};
    std::optional<Case> ending;
    std::thread worker([&] {
        try {
            StreamServerDownload::run(source, nullptr, stop.get_token());
        } catch (const StreamServerDownloadError& error) {
            ending = error.kind();
        }
        ended = true;
    });
    // The request has reached the server before it is cancelled.
    while (testsupport::requestCount(served_, "/stall") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(ended.load());
    const auto cancelled = std::chrono::steady_clock::now();
    stop.request_stop();
    worker.join();
    std::printf("[ Cancel to the download's end: %.2f s ]\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count());
    EXPECT_EQ(ending, Case::cancelled);
    EXPECT_TRUE(listing(data_).empty());
}

// Without libcurl nothing is downloaded: the words name the package that brings it and keep the
// road by hand. libcurl is opened once per process: the test runs again in one of its own.
TEST_F(StreamServerDownloadTest, WithoutLibcurlThePackageAndTheRoadByHandAreSaid) {
    if (!std::getenv("VANTLE_TEST_SONAME_LIBCURL")) {
        EXPECT_TRUE(testsupport::passesInOwnProcess({{"VANTLE_TEST_SONAME_LIBCURL", "libcurl-vantle-absent.so.4"}}));
        return;
    }
    try {
        StreamServerDownload::run(source_, nullptr, {});
        ADD_FAILURE() << "installed";
    } catch (const StreamServerDownloadError& error) {
        EXPECT_EQ(error.kind(), Case::noDownloadLibrary);
        EXPECT_EQ(std::string(error.what()),
                  "Vantle can't download: libcurl-vantle-absent.so.4, which it downloads with, can't be opened. Install "
                  "libcurl-vantle-absent4 (sudo apt install libcurl-vantle-absent4) and restart Vantle, or download "
                  "scrcpy-server-v4.1 from "
                  "github.com/Genymobile/scrcpy/releases/tag/v4.1, check its SHA-256 against the one published there "
                  "and save it as /usr/local/share/scrcpy/scrcpy-server.");
    }
    EXPECT_TRUE(listing(data_).empty());
}

TEST(StreamServerPin, TheDownloadedDigestIsPinnedUnlessThePersonPinnedAnother) {
    InMemoryPreferences preferences;
    EXPECT_TRUE(StreamServerDownload::pin(preferences, "abc"));
    EXPECT_EQ(preferences.text(StreamServerFile::digestPreference), "abc");
    preferences.setText(StreamServerFile::digestPreference, " FED ");
    EXPECT_FALSE(StreamServerDownload::pin(preferences, "abc"));
    EXPECT_EQ(preferences.text(StreamServerFile::digestPreference), " FED ");
    EXPECT_TRUE(StreamServerDownload::pin(preferences, "fed"));
}

TEST(StreamServerSourceSettings, TheOfficialReleaseUnlessTheSettingsNameAnother) {
    InMemoryPreferences preferences;
    auto source = StreamServerSource::fromPreferences(&preferences);
    EXPECT_EQ(source.url, "https://github.com/Genymobile/scrcpy/releases/download/v4.1/scrcpy-server-v4.1");
    EXPECT_EQ(source.digest, "deacb991ed2509715160ffdc7907e47b4160eb30d1566217e9047fd5b8850cae");
    EXPECT_EQ(source.host(), "github.com");
    preferences.setText(StreamServerSource::urlPreference, " http://127.0.0.1:8080/file ");
    preferences.setText(StreamServerSource::digestPreference, "ABCDEF");
    source = StreamServerSource::fromPreferences(&preferences);
    EXPECT_EQ(source.url, "http://127.0.0.1:8080/file");
    EXPECT_EQ(source.digest, "abcdef");
    EXPECT_EQ(source.host(), "127.0.0.1");
}

}  // namespace
}  // namespace stream_server_download_tests
