#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VantleADB/ADBServing.hpp"
#include "VantleADB/CommandRunning.hpp"
#include "VantleADB/DeviceContextPool.hpp"

namespace vantle {

// The host adb service over the adb executable. Holds no mutable state of its own; copies share one
// client pool, and any number of calls may run at once.
class ADB final : public ADBServing {
public:
    // Without a path the locator finds adb, and ADBError::adbNotFound is thrown when it finds
    // none (ADBError::adbPathUnusable when VANTLE_ADB_PATH names no executable file); a given path
    // is used unchecked.
    ADB(std::optional<std::string> executablePath, std::shared_ptr<CommandRunning> runner);
    ADB(std::shared_ptr<CommandRunning> runner, std::string executablePath, std::shared_ptr<DeviceContextPool> pool);

    void pair(const std::string& host, int pairingPort, const std::string& code, std::stop_token stop = {}) override;
    void pair(const std::string& host, int pairingPort, const std::string& code, double timeoutSeconds,
              std::stop_token stop = {});
    std::string connect(const std::string& host, int connectPort, std::stop_token stop = {}) override;
    std::string connect(const std::string& host, int connectPort, double timeoutSeconds, std::stop_token stop = {});
    std::vector<ADBDeviceState> devices(std::stop_token stop = {}) override;
    std::vector<ADBServiceEndpoint> mdnsServices(std::stop_token stop = {}) override;
    void prewarmServer(std::stop_token stop = {}) override;
    void killServer() override;
    void disconnect(const std::string& serial, std::stop_token stop = {}) override;
    std::shared_ptr<ADBClientProtocol> client(const std::string& serial) override;

    const std::string& executablePath() const { return executablePath_; }
    const std::shared_ptr<CommandRunning>& runner() const { return runner_; }
    // The per-handheld clients; the stream engine pins its handheld here.
    const std::shared_ptr<DeviceContextPool>& pool() const { return pool_; }

    static constexpr double pairingTimeout = 20;
    static constexpr double connectTimeout = 20;
    static constexpr double hostTimeout = 15;

private:
    CommandResult run(const std::vector<std::string>& arguments, double timeoutSeconds, const std::string& label,
                      RunOptions options = {});

    std::string executablePath_;
    std::shared_ptr<CommandRunning> runner_;
    std::shared_ptr<DeviceContextPool> pool_;
};

}  // namespace vantle
