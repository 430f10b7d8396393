#pragma once
// The loopback thumbnail server of the artwork tests (tests/fixtures/servers/artwork_server.py),
// run as a child process for the life of the object.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace vantle::testsupport {

class ThumbnailServer {
public:
    explicit ThumbnailServer(const std::filesystem::path& root) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            std::string script = std::string(VANTLE_FIXTURES_DIR) + "/servers/artwork_server.py";
            ::execlp("python3", "python3", script.c_str(), root.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* f = ::fdopen(out[0], "r");
        char line[64] = {};
        if (f && std::fgets(line, sizeof line, f)) std::sscanf(line, "PORT %d", &port_);
        if (f) std::fclose(f);
    }
    ~ThumbnailServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// The requests the server received so far, one path a line.
inline int requestCount(const std::filesystem::path& root, const std::string& containing = {}) {
    std::ifstream in(root / "requests.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(containing) != std::string::npos) ++n;
    }
    return n;
}

}  // namespace vantle::testsupport
