#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vantle {

// What each handheld did with the stream's virtual gamepad, by adb serial: refused it (its server
// ended as the gamepad was made) or took it. Read at every stream start, which then offers the
// gamepad only where it is not known to be refused; written by the stream as it finds out. Kept
// with what the program knows of its handhelds, for as long as it runs. Any thread.
class GamepadVerdicts {
public:
    // True: refused; false: taken; none: not known yet.
    std::optional<bool> refused(const std::string& serial) const {
        std::lock_guard lock(mutex_);
        const auto found = verdicts_.find(serial);
        if (found == verdicts_.end()) return std::nullopt;
        return found->second;
    }
    // A refusal is final: a later "taken" (a stream judged before the refusal came) does not undo it.
    void note(const std::string& serial, bool refused) {
        std::lock_guard lock(mutex_);
        auto& verdict = verdicts_[serial];
        verdict = verdict || refused;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, bool> verdicts_;
};

}  // namespace vantle
