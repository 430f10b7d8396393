#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vantle {

// What each handheld did with the stream's virtual gamepad, by adb serial: refused it (its server
// ended as the gamepad was made) or took it. Read at every stream start, which then offers the
// gamepad only where it is not known to be refused, and judges it only where nothing is known;
// written by the stream as it finds out. Held for as long as the program runs and, through a keeper,
// with the handheld's record in the library, so that it outlives the program and follows the
// handheld from USB to Wi-Fi. Any thread.
class GamepadVerdicts {
public:
    // Where verdicts outlive the program. Each is called without the lock held, on the thread that
    // asks; a keeper that cannot tell (no store, a handheld that does not answer) answers none.
    struct Keeper {
        // The verdict kept for the handheld at this serial, under the Android build it runs now.
        std::function<std::optional<bool>(const std::string& serial)> recall;
        // Keeps the handheld's verdict, under the Android build it runs now.
        std::function<void(const std::string& serial, bool refused)> keep;
    };

    GamepadVerdicts() = default;
    explicit GamepadVerdicts(Keeper keeper) : keeper_(std::move(keeper)) {}

    void setKeeper(Keeper keeper) {
        std::lock_guard lock(mutex_);
        keeper_ = std::move(keeper);
    }

    // True: refused; false: taken; none: not known yet. What this run learnt first, else what the
    // keeper kept (remembered for the rest of the run).
    std::optional<bool> refused(const std::string& serial) const {
        std::function<std::optional<bool>(const std::string&)> recall;
        {
            std::lock_guard lock(mutex_);
            const auto found = verdicts_.find(serial);
            if (found != verdicts_.end()) return found->second;
            recall = keeper_.recall;
        }
        if (!recall) return std::nullopt;
        const auto kept = recall(serial);
        if (!kept) return std::nullopt;
        std::lock_guard lock(mutex_);
        return verdicts_.try_emplace(serial, *kept).first->second;
    }
    // A refusal is final: a later "taken" (a stream judged before the refusal came) does not undo it.
    void note(const std::string& serial, bool refused) {
        std::function<void(const std::string&, bool)> keep;
        bool verdict = false;
        {
            std::lock_guard lock(mutex_);
            auto [at, added] = verdicts_.try_emplace(serial, refused);
            if (!added) {
                if (at->second || !refused) return;  // nothing new
                at->second = true;
            }
            verdict = at->second;
            keep = keeper_.keep;
        }
        if (keep) keep(serial, verdict);
    }
    // What this run learnt of the handheld at this serial is forgotten (what the keeper kept is
    // its owner's to forget): its next stream asks the keeper again.
    void forget(const std::string& serial) {
        std::lock_guard lock(mutex_);
        verdicts_.erase(serial);
    }

private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, bool> verdicts_;
    Keeper keeper_;
};

}  // namespace vantle
