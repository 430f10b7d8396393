#pragma once

#include <QPointer>
#include <memory>

#include "Devices/CompanionControl.hpp"

namespace vantle {
class HandheldLink;
}

namespace vantle::app {

// The companion setup section's control over the device link's companion half: its statuses,
// install and removal, with each failure given as its error's own text.
class LinkedCompanionControl final : public CompanionControl {
    Q_OBJECT
public:
    explicit LinkedCompanionControl(std::shared_ptr<HandheldLink> link, QObject* parent = nullptr);

    std::optional<AndroidCompanion::Status> companionStatus(std::int64_t deviceID) const override;
    bool companionAbsent(std::int64_t deviceID) const override;
    void installCompanion(const Device& device, const std::string& network, Done done) override;
    void removeCompanion(const Device& device, Done done) override;

private:
    std::shared_ptr<HandheldLink> link_;
};

}  // namespace vantle::app
