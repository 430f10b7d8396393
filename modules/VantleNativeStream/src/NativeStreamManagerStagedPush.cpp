// The stream server file pushed ahead of a start: the push runs on a thread of its own, and the
// start that follows for the same handheld and file takes it instead of pushing again.

#include "VantleNativeStream/NativeStreamManager.hpp"

#include <future>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/ADBServing.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"

namespace vantle {

void NativeStreamManager::prepareStart(const std::string& serial) {
    std::string path;
    std::shared_ptr<ADBClientProtocol> client;
    try {
        path = serverPath();
        client = adb_->client(serial);
    } catch (const std::exception&) {
        return;
    }
    Preferences* preferences = &preferences_;
    auto pushed = std::async(std::launch::async, [client, path, preferences]() -> std::optional<std::string> {
        try {
            const std::string digest = StreamServerFile::checkedDigest(path, preferences);
            client->push(path, StreamServerFile::handheldPath);
            return digest;
        } catch (const std::exception&) {
            return std::nullopt;  // the start pushes it itself
        }
    }).share();
    // A push staged earlier and never used is let go outside the lock: its end is waited for.
    std::optional<StagedServer> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(stagedServer_, StagedServer{serial, path, std::move(pushed)});
    }
}

}  // namespace vantle
