#pragma once

#include <QObject>
#include <QPointer>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VantleADB/ADBServiceEndpoint.hpp"

#include "Devices/DeviceVisuals.hpp"

namespace vantle {
class DeviceLink;
class HandheldLink;
}

namespace vantle::app {

// What the device views need of the device link beside the coordinator: the handhelds' vitals,
// whether a handheld that is not online is announced nearby, and the reconnect and forget
// operations (each returns at once; outcomes arrive through the coordinator's notices).
// Main thread only; `changed` is emitted when an answer changed (never for a cycle that changed none).
class DeviceLinkAccess : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DeviceLinkAccess() override = default;

    // Battery and transport by adb serial; a handheld not polled yet has no entry.
    virtual std::map<std::string, DeviceVitals> vitals() const = 0;
    virtual bool seenOnNetwork(const Device& device) const = 0;
    virtual void reconnect(const Device& device) = 0;
    virtual void forget(const Device& device) = 0;

signals:
    void changed();
};

// The application's device link behind that interface; the vitals come from its handheld-facing
// half (a handheld not polled yet has none, and the views then take the transport from the serial).
class DeviceLinkBridge final : public DeviceLinkAccess {
    Q_OBJECT
public:
    explicit DeviceLinkBridge(DeviceLink* link, HandheldLink* handheld = nullptr, QObject* parent = nullptr);

    std::map<std::string, DeviceVitals> vitals() const override;
    bool seenOnNetwork(const Device& device) const override;
    void reconnect(const Device& device) override;
    void forget(const Device& device) override;

private:
    // What the answers are made of: `changed` is emitted only when it differs from the last one.
    struct Snapshot {
        std::map<std::string, DeviceVitals> vitals;
        std::vector<ADBServiceEndpoint> endpoints;
        std::set<int64_t> reconnecting;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() const;
    void republish();

    QPointer<DeviceLink> link_;
    QPointer<HandheldLink> handheld_;
    Snapshot published_;
};

}  // namespace vantle::app
