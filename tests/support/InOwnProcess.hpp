// Runs the current test again in a process of its own, for what happens once per process (a library
// opened on first use): the child starts fresh with `environment` set on top of this process's.
#pragma once

#include <gtest/gtest.h>

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace vantle::testsupport {

// Starts the current test again, alone, in a new process of this test program with `environment`
// added (a name already set takes the new value), and returns its process id without waiting for
// it (-1 when it could not start). No shell is involved: paths and values travel as they are.
inline pid_t spawnInOwnProcess(const std::vector<std::pair<std::string, std::string>>& environment) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();

    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) variables[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = self;
    std::vector<char*> argv{program.data(), const_cast<char*>(filter.c_str()), nullptr};

    pid_t child = 0;
    if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return child;
}

// Whether this test passed when run alone in a process of its own with `environment` added.
inline bool passesInOwnProcess(const std::vector<std::pair<std::string, std::string>>& environment) {
    const pid_t child = spawnInOwnProcess(environment);
    if (child < 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vantle::testsupport
