/*
 * Runs at most one operation at a time for a handheld, keeping its state in operations_ and
 * announcing its start and its end.
 */
#include "Devices/CompanionControl.hpp"

#include <QPointer>

namespace vantle::app {

bool CompanionControl::startOperation(std::int64_t deviceID, const std::function<void(Done)>& run,
                                      std::optional<std::string> successMessage) {
    if (operations_[deviceID].running) return false;
    // Stored before `run`, which may complete at once; the fresh entry also drops the last
    // message.
    operations_[deviceID] = Operation{true, std::nullopt};
    emit operationsChanged();
    QPointer<CompanionControl> self(this);
    run([self, deviceID, successMessage](const std::optional<std::string>& failure) {
        if (!self) return;
        self->operations_[deviceID] = Operation{false, failure ? failure : successMessage};
        emit self->operationsChanged();
    });
    return true;
}

}  // namespace vantle::app
