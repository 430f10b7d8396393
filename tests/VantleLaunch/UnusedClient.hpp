/*
 * Gives handheld doubles a base whose operations throw through one shared helper, so a call a test
 * did not plan for surfaces as an exception instead of an invented answer. Only serial() and
 * isReachable() reply: the first returns the constructor's text, the second says yes. A double
 * overrides what its test needs and inherits the throw for the rest.
 */
#pragma once

// A handheld client whose every operation fails the test when called. Test doubles derive from it
// and answer only the operations their tests use.

#include <stdexcept>
#include <string>
#include <utility>

#include "VantleADB/ADBClientProtocol.hpp"

namespace vantle::testsupport {

class UnusedClient : public ADBClientProtocol {
public:
    explicit UnusedClient(std::string serial) : serial_(std::move(serial)) {}

    const std::string& serial() const override { return serial_; }
    std::string shell(const std::string&, std::stop_token = {}) override { unused(); }
    std::vector<RemoteFile> listFiles(const std::string&, std::stop_token = {}) override { unused(); }
    RemoteFileStat stat(const std::string&, std::stop_token = {}) override { unused(); }
    std::vector<std::string> installedPackages(std::stop_token = {}) override { unused(); }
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
    std::optional<std::int64_t> pidof(const std::string&, std::stop_token = {}) override { unused(); }
    // Answers instead of throwing, so code that checks the connection first gets on to the
    // operation itself. A double that plays a lost connection overrides it.
    bool isReachable(std::stop_token = {}) override { return true; }

protected:
    // [[noreturn]] lets the overrides that must return a value consist of this one call, with no
    // made-up return statement after it.
    [[noreturn]] static void unused() { throw std::logic_error("not used by these tests"); }

private:
    std::string serial_;
};

}  // namespace vantle::testsupport
