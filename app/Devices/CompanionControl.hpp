#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "VantleADB/AndroidCompanion.hpp"
#include "VantleModels/Records.hpp"

namespace vantle::app {

// What the companion setup section needs of the application: the last status each handheld's
// companion app reported, and the install and remove operations (which run their adb work off the
// main thread and keep the statuses up to date). The coordinator's companion link provides it.
//
// Main thread only. Each operation calls its completion exactly once, on the main thread, with
// none on success or the error's own user-ready text.
class CompanionControl : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const std::optional<std::string>& failure)>;

    using QObject::QObject;
    ~CompanionControl() override = default;

    // The last status reported by the companion on a stored handheld; none when none is known.
    virtual std::optional<AndroidCompanion::Status> companionStatus(std::int64_t deviceID) const = 0;
    // Whether the handheld last said that the companion is not installed on it (never set up, or
    // removed); false while that is not known.
    virtual bool companionAbsent(std::int64_t) const { return false; }
    // Installs the signed companion over USB, grants its permissions, starts it and sets it up for
    // `network`; afterwards the handheld's fresh status is kept.
    virtual void installCompanion(const Device& device, const std::string& network, Done done) = 0;
    // Uninstalls the companion and forgets the handheld's status.
    virtual void removeCompanion(const Device& device, Done done) = 0;

    // The install or removal a setup section started on a handheld, and the outcome line of the
    // last one. Kept here rather than in a section: a device page renders its sections anew, and
    // each section of the handheld shows the operation under way and its outcome.
    struct Operation {
        bool running = false;
        std::optional<std::string> message;
        bool operator==(const Operation&) const = default;
    };
    Operation operation(std::int64_t deviceID) const {
        const auto found = operations_.find(deviceID);
        return found == operations_.end() ? Operation{} : found->second;
    }
    // Starts `run` for the handheld unless one is under way (then returns false); its outcome
    // becomes the handheld's message (`successMessage` on success, when given).
    bool startOperation(std::int64_t deviceID, const std::function<void(Done)>& run,
                        std::optional<std::string> successMessage);

signals:
    // A status was stored or removed.
    void companionStatusesChanged();
    // An operation started or ended.
    void operationsChanged();

private:
    std::map<std::int64_t, Operation> operations_;
};

}  // namespace vantle::app
