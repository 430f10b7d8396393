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

}  // namespace vantle
