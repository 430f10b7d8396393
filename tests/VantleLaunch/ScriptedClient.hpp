#pragma once

// A handheld client whose shell answers come from the test: for faults the real shell cannot be
// made to show on demand (nc missing, the handheld gone mid-command).

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "UnusedClient.hpp"
#include "VantleADB/ADBError.hpp"

namespace vantle::testsupport {

class ScriptedClient final : public UnusedClient {
public:
    using ShellAnswer = std::function<std::string(const std::string& command)>;

    explicit ScriptedClient(ShellAnswer answer = [](const std::string&) { return std::string(); })
        : UnusedClient("scripted"), answer_(std::move(answer)) {}

    std::vector<std::string> commands;
    std::vector<std::string> pidofNames;
    std::function<std::optional<std::int64_t>(const std::string&)> pidofAnswer = [](const std::string&) {
        return std::optional<std::int64_t>();
    };
    std::vector<std::string> packages;

    std::string shell(const std::string& command, std::stop_token = {}) override {
        commands.push_back(command);
        return answer_(command);
    }
    std::optional<std::int64_t> pidof(const std::string& name, std::stop_token = {}) override {
        pidofNames.push_back(name);
        return pidofAnswer(name);
    }
    std::vector<std::string> installedPackages(std::stop_token = {}) override { return packages; }

private:
    ShellAnswer answer_;
};

}  // namespace vantle::testsupport
