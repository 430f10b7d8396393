// The stream server's download against a loopback HTTP server (the artwork tests' server, with its
// misbehaviours): only the whole file with the expected SHA-256 is installed, in the data folder,
// readable by all and writable by its owner; every other ending is said in the person's words and
// leaves the folder as it was.
#include <gtest/gtest.h>
#include "../VantleLibrary/ThumbnailServer.hpp"
#include "../support/InOwnProcess.hpp"
#include "../support/ScopedEnv.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "VantleADB/Crypto.hpp"
#include "VantleNativeStream/StreamServerDownload.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleSupport/Preferences.hpp"

extern char** environ;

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

// A network of this test's own in which the names are looked up at 127.0.0.1 and take minutes to
// give up on: its own network (only loopback, brought up) and its own mounts, with a resolv.conf
// and an nsswitch.conf of its own over the system's. For this thread and the threads it starts.
// Empty when made, else why not.
std::string makeOwnNetwork(const fs::path& scratch) {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return std::string("no network namespace: ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("the mounts could not be made private: ") + std::strerror(errno);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback {};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &loopback) == 0 &&
                    (loopback.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &loopback) == 0);
    if (s >= 0) ::close(s);
    if (!up) return std::string("loopback could not be brought up: ") + std::strerror(errno);
    // glibc waits its longest for each of five tries.
    std::ofstream(scratch / "resolv.conf") << "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
    std::ofstream(scratch / "nsswitch.conf") << "passwd: files\ngroup: files\nhosts: files dns\n";
    for (const char* file : {"resolv.conf", "nsswitch.conf"}) {
        const std::string target = std::string("/etc/") + file;
        if (::mount((scratch / file).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "could not put a " + std::string(file) + " of its own: " + std::strerror(errno);
    }
    return {};
}

// A name server at 127.0.0.1:53 that takes every question and answers none, as a network whose
// DNS has gone silent, until `answer`: then each question, asked or to come, is refused.
class SilentNameServer {
public:
    SilentNameServer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            why_ = std::strerror(errno);
            return;
        }
        timeval tick{0, 100 * 1000};  // the loop looks at its stop this often
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                Question q;
                socklen_t length = sizeof q.from;
                const ssize_t n = ::recvfrom(fd_, q.packet, sizeof q.packet, 0, reinterpret_cast<sockaddr*>(&q.from), &length);
                if (n < 12) continue;
                q.size = static_cast<std::size_t>(n);
                std::lock_guard lock(mutex_);
                questions_.push_back(q);
                if (answering_) refuse(q);
            }
        });
    }
    ~SilentNameServer() {
        thread_ = {};
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& why() const { return why_; }
    std::size_t questions() {
        std::lock_guard lock(mutex_);
        return questions_.size();
    }
    void answer() {
        std::lock_guard lock(mutex_);
        answering_ = true;
        for (auto& q : questions_) refuse(q);
    }

private:
    struct Question {
        unsigned char packet[512];
        std::size_t size = 0;
        sockaddr_in from{};
    };
    void refuse(Question& q) {
        q.packet[2] |= 0x80;                                                 // an answer
        q.packet[3] = static_cast<unsigned char>((q.packet[3] & 0xf0) | 5);  // REFUSED
        ::sendto(fd_, q.packet, q.size, 0, reinterpret_cast<sockaddr*>(&q.from), sizeof q.from);
    }
    int fd_ = -1;
    std::string why_;
    std::mutex mutex_;
    std::vector<Question> questions_;
    bool answering_ = false;
    std::jthread thread_;
};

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

// A download killed while the file comes (SIGKILL) leaves its temporary file in the data folder.
// The next download deletes it before it begins, and so does the next start: only temporary files
// that no running download holds, and nothing else in the folder.
TEST_F(StreamServerDownloadTest, ATemporaryFileAKilledDownloadLeftIsDeletedNextTimeAndNothingElse) {
    if (const char* folder = std::getenv("VANTLE_TEST_DOWNLOAD_UNTIL_KILLED")) {
        // The download that is killed, into the first process's data folder, from its server,
        // which never answers there. This process's own server goes first: nothing ends it after a kill.
        server_.reset();
        Env into("VANTLE_DATA_DIR", std::string(folder));
        StreamServerSource source = source_;
        source.url = std::getenv("VANTLE_TEST_STALLED_URL");
        EXPECT_THROW(StreamServerDownload::run(source, nullptr, {}), StreamServerDownloadError);
        ADD_FAILURE() << "the stalled download ended";
        return;
    }
    const auto parts = [&] {
        std::vector<std::string> found;
        for (const auto& name : listing(data_)) {
            if (name.starts_with(".scrcpy-server.part-") && name.size() == 26 &&
                fs::symlink_status(data_ / name).type() == fs::file_type::regular)
                found.push_back(name);
        }
        return found;
    };
    fs::create_directories(data_);
    const pid_t killed = testsupport::spawnInOwnProcess(
        {{"VANTLE_TEST_DOWNLOAD_UNTIL_KILLED", data_.string()}, {"VANTLE_TEST_STALLED_URL", server_->base() + "/stall"}});
    ASSERT_GT(killed, 0);
    int status = 0;
    // Killed once its request waits on the server, the temporary file made.
    while ((parts().empty() || testsupport::requestCount(served_, "/stall") == 0) &&
           ::waitpid(killed, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(killed, SIGKILL);
    ::waitpid(killed, &status, 0);
    const auto left = parts();
    ASSERT_EQ(left.size(), 1u) << "the killed download left no temporary file";
    // Not the download's to delete: other names, a folder, a link (and what it points to).
    std::ofstream(data_ / ".scrcpy-server.part-abc") << "another name";
    std::ofstream(data_ / "scrcpy-server.part-ABCDEF") << "another name";
    fs::create_directory(data_ / ".scrcpy-server.part-FOLDER");
    std::ofstream(root_ / "elsewhere") << "kept";
    fs::create_symlink(root_ / "elsewhere", data_ / ".scrcpy-server.part-LINKED");
    const std::vector<std::string> others{".scrcpy-server.part-FOLDER", ".scrcpy-server.part-LINKED",
                                          ".scrcpy-server.part-abc", "scrcpy-server.part-ABCDEF"};

    // The next download deletes it as it begins, and while it runs its own temporary file and any
    // other stay.
    StreamServerSource stalled = source_;
    stalled.url = server_->base() + "/stall";
    std::stop_source stop;
    std::jthread running([&] {
        EXPECT_THROW(StreamServerDownload::run(stalled, nullptr, stop.get_token()), StreamServerDownloadError);
    });
    struct CancelOnLeaving {
        std::stop_source& stop;
        ~CancelOnLeaving() { stop.request_stop(); }
    } cancelOnLeaving{stop};  // a failed assertion leaves with the download cancelled, then joined
    // Its request follows the killed download's.
    while (testsupport::requestCount(served_, "/stall") < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto own = parts();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_NE(own.front(), left.front()) << "the killed download's file is still there";
    std::ofstream(data_ / ".scrcpy-server.part-STALE1") << "left by another killed download";
    EXPECT_EQ(StreamServerDownload::removeStaleParts(), 0);
    EXPECT_TRUE(fs::exists(data_ / own.front()));
    EXPECT_TRUE(fs::exists(data_ / ".scrcpy-server.part-STALE1"));
    stop.request_stop();
    running.join();

    // With no download running, a start deletes what one left.
    EXPECT_EQ(StreamServerDownload::removeStaleParts(), 1);
    EXPECT_EQ(listing(data_), others);
    EXPECT_TRUE(fs::is_directory(data_ / ".scrcpy-server.part-FOLDER"));
    EXPECT_TRUE(fs::is_symlink(data_ / ".scrcpy-server.part-LINKED"));
    EXPECT_EQ(slurp(root_ / "elsewhere"), "kept");
    // A download that installs the file leaves only it beside them.
    StreamServerDownload::run(source_, nullptr, {});
    auto expected = others;
    expected.push_back("scrcpy-server");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(data_), expected);
}

// A network whose DNS never answers: the download waits on the name's lookup, which takes minutes
// to give up, and Cancel ends it at once, without waiting for the lookup. The network, its own,
// is made in a process of its own.
TEST_F(StreamServerDownloadTest, CancelEndsADownloadWhoseNameLookupNeverAnswers) {
    if (!std::getenv("VANTLE_TEST_SILENT_DNS")) {
        EXPECT_TRUE(testsupport::passesInOwnProcess({{"VANTLE_TEST_SILENT_DNS", "1"}}));
        return;
    }
    if (const auto why = makeOwnNetwork(root_); !why.empty()) GTEST_SKIP() << why;
    SilentNameServer dns;
    ASSERT_TRUE(dns.why().empty()) << "the name server could not listen: " << dns.why();
    std::list<Env> noProxy;
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) noProxy.emplace_back(name, std::nullopt);
    StreamServerSource source = source_;
    source.url = "https://releases.vantle-download.test/scrcpy-server-v4.1";
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::optional<Case> ending;
    std::thread worker([&] {
        try {
            StreamServerDownload::run(source, nullptr, stop.get_token());
        } catch (const StreamServerDownloadError& error) {
            ending = error.kind();
        }
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    });
    // The lookup has asked the name server before Cancel.
    while (dns.questions() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto cancelled = std::chrono::steady_clock::now();
    stop.request_stop();
    bool endedBeforeTheLookup = false;
    {
        std::unique_lock lock(mutex);
        // The bound only ends a wait on the lookup, which would run for minutes.
        endedBeforeTheLookup = changed.wait_for(lock, std::chrono::seconds(60), [&] { return ended; });
    }
    std::printf("[ Cancel to the download's end: %.2f s ]\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count());
    EXPECT_TRUE(endedBeforeTheLookup) << "Cancel waited for the name's lookup";
    dns.answer();  // the lookup left behind ends now
    worker.join();
    EXPECT_EQ(ending, Case::cancelled);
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
