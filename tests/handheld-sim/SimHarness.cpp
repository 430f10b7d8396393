/*
 * Starts child programs with VANTLE_SIM_HOME set to a chosen folder, collects their output, and
 * builds the gtest fixture on top of that. SetUp makes one temporary base folder holding home_ and
 * scratch_, then runs the control program's init, so the other fixture calls need it to have
 * succeeded. Commands go through run() as separate processes, while state() and fsRoot() look
 * straight into home_/devices/<id>. The state therefore lives in files rather than in the fixture,
 * and TearDown deletes the whole base.
 */
#include "SimHarness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace simtest {

int spawnWithHome(pid_t& pid, const std::string& program, const std::vector<std::string>& args, const fs::path& home,
                  const posix_spawn_file_actions_t& actions) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // The 16 characters compared include the equals sign, so a longer name that merely starts
        // the same is kept. Dropping the inherited entry leaves the child exactly one value.
        if (std::strncmp(*e, "VANTLE_SIM_HOME=", 16) != 0) env.emplace_back(*e);
    }
    env.push_back("VANTLE_SIM_HOME=" + home.string());
    std::vector<char*> envp;
    // These pointers refer into the strings of env, so env must be complete first: a later
    // push_back could move the strings and leave them dangling.
    for (auto& item : env) envp.push_back(item.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& item : argvText) argv.push_back(item.data());
    argv.push_back(nullptr);
    return posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
}

Result run(const std::string& program, const std::vector<std::string>& args, const fs::path& home,
           const std::string& input) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The originals are close-on-exec, but the copies dup2 makes are not, so the child keeps just
    // descriptors 0, 1 and 2 of these pipes.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    int spawned = spawnWithHome(pid, program, args, home, actions);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copies of the child's ends; while it held a write end, the reads
    // below would never see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    Result result;
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        result.err = "spawn failed";
        return result;
    }
    // A child may exit without reading its input; the write then fails with EPIPE instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty()) {
        ssize_t ignored = write(in[1], input.data(), input.size());
        (void)ignored;
    }
    close(in[1]);
    // Both pipes are drained together, since a child blocked on a full error pipe would never
    // finish its standard output.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t size = read(fds[i].fd, buffer, sizeof buffer);
            if (size <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe stays in the array without
                // waking the loop.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(size));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A file that cannot be opened reads as an empty string, which lets callers poll for a log before
// it exists.
std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

// A final newline adds no extra entry: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) result.push_back(line);
    return result;
}

std::vector<std::string> fixtureLines(const std::string& relative) {
    return lines(readText(fs::path(VANTLE_FIXTURES_DIR) / "real" / relative));
}

void SimTest::SetUp() {
    const char* adbPath = std::getenv("VANTLE_SIM_ADB");
    const char* ctlPath = std::getenv("VANTLE_SIM_CTL");
    adbPath_ = adbPath != nullptr ? adbPath : std::string(VANTLE_BINARY_DIR) + "/handheld-sim/bin/adb";
    ctlPath_ = ctlPath != nullptr ? ctlPath : std::string(VANTLE_BINARY_DIR) + "/handheld-sim/bin/handheld-sim-ctl";
    std::string pattern = (fs::temp_directory_path() / "handheld-sim-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real path from here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fs::path base = pattern;
    home_ = base / "home";
    scratch_ = base / "outside";
    fs::create_directories(home_);
    fs::create_directories(scratch_);
    ASSERT_EQ(ctl({"init"}).status, 0);
}

void SimTest::TearDown() {
    std::error_code error;
    // The parent of home_ also contains scratch_. The error_code overload keeps a failed removal
    // from throwing.
    fs::remove_all(home_.parent_path(), error);
}

Result SimTest::adb(const std::vector<std::string>& args, const std::string& input) const {
    return run(adbPath_, args, home_, input);
}

Result SimTest::ctl(const std::vector<std::string>& args) const { return run(ctlPath_, args, home_); }

std::string SimTest::addDevice(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"add-device"};
    full.insert(full.end(), args.begin(), args.end());
    Result result = ctl(full);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(result.status, 0) << result.err;
    std::string id = result.out;
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
}

Result SimTest::shell(const std::string& serial, const std::string& command) const {
    return adb({"-s", serial, "shell", command});
}

// Parsed afresh on each call, so a returned value is a snapshot; a missing file throws, as empty
// text is not JSON.
nlohmann::json SimTest::state(const std::string& id) const {
    return nlohmann::json::parse(readText(home_ / "devices" / id / "device.json"));
}

// The value is JSON text, so a string needs its own quotes, as in "\"absent\"".
void SimTest::set(const std::string& id, const std::string& pointer, const std::string& json) const {
    Result result = ctl({"set", id, pointer, json});
    ASSERT_EQ(result.status, 0) << result.err;
}

fs::path SimTest::fsRoot(const std::string& id) const { return home_ / "devices" / id / "fs"; }

}  // namespace simtest
