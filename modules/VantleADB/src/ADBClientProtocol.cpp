#include "VantleADB/ADBClientProtocol.hpp"

namespace vantle {

// For implementations without a batched form: one stat per path, in order; the first failure ends
// the call with no partial map.
std::map<std::string, RemoteFileStat> ADBClientProtocol::stats(const std::vector<std::string>& paths,
                                                               std::stop_token stop) {
    std::map<std::string, RemoteFileStat> result;
    for (const auto& path : paths) result[path] = stat(path, stop);
    return result;
}

// For implementations without a batched form: one press per key, in order; the first failure ends
// the call.
void ADBClientProtocol::sendKeys(const std::vector<std::string>& keys, std::optional<int> display,
                                 std::stop_token stop) {
    for (const auto& key : keys) sendKey(key, display, stop);
}

}  // namespace vantle
