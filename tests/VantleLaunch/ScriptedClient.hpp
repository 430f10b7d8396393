#pragma once

// A handheld client whose shell answers come from the test: for faults the real shell cannot be
// made to show on demand (nc missing, the handheld gone mid-command).

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/ADBError.hpp"

namespace vantle::testsupport {

class ScriptedClient final : public ADBClientProtocol {
public:
    using ShellAnswer = std::function<std::string(const std::string& command)>;

    explicit ScriptedClient(ShellAnswer answer = [](const std::string&) { return std::string(); })
        : answer_(std::move(answer)) {}

    std::vector<std::string> commands;
    std::vector<std::string> pidofNames;
    std::function<std::optional<std::int64_t>(const std::string&)> pidofAnswer = [](const std::string&) {
        return std::optional<std::int64_t>();
    };
    std::vector<std::string> packages;

    const std::string& serial() const override { return serial_; }
    std::string shell(const std::string& command, std::stop_token = {}) override {
        commands.push_back(command);
        return answer_(command);
    }
    std::optional<std::int64_t> pidof(const std::string& name, std::stop_token = {}) override {
        pidofNames.push_back(name);
        return pidofAnswer(name);
    }
    std::vector<std::string> installedPackages(std::stop_token = {}) override { return packages; }

    std::vector<RemoteFile> listFiles(const std::string&, std::stop_token = {}) override { unused(); }
    RemoteFileStat stat(const std::string&, std::stop_token = {}) override { unused(); }
    void startActivity(const std::string&, const std::map<std::string, std::string>&, std::optional<int>, bool,
                       const std::optional<std::string>&, const std::optional<std::string>&,
                       const std::optional<std::string>&, std::stop_token = {}) override {
        unused();
    }
    void sendKey(const std::string&, std::optional<int>, std::stop_token = {}) override { unused(); }
    void focusDisplay(int, std::stop_token = {}) override { unused(); }
    int forward(int, const std::string&, std::stop_token = {}) override { unused(); }
    void removeForward(int, std::stop_token = {}) override { unused(); }
    void pull(const std::string&, const std::string&, std::stop_token = {}) override { unused(); }
    void push(const std::string&, const std::string&, std::stop_token = {}) override { unused(); }
    bool isReachable(std::stop_token = {}) override { return true; }

private:
    [[noreturn]] static void unused() { throw std::logic_error("not used by these tests"); }

    std::string serial_ = "scripted";
    ShellAnswer answer_;
};

}  // namespace vantle::testsupport
