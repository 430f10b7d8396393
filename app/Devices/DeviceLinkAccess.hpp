#pragma once

#include <QObject>
#include <QPointer>
#include <map>
#include <string>

#include "Devices/DeviceVisuals.hpp"

namespace vantle {
class DeviceLink;
}

namespace vantle::app {

// What the device views need of the device link beside the coordinator: the handhelds' vitals,
// whether a handheld that is not online is announced nearby, and the reconnect and forget
// operations (each returns at once; outcomes arrive through the coordinator's notices).
// Main thread only; `changed` is emitted whenever any answer may have changed.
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

// The application's device link behind that interface. The link does not publish polled vitals
// yet, so every handheld reads as not polled (the views then take the transport from the serial).
class DeviceLinkBridge final : public DeviceLinkAccess {
    Q_OBJECT
public:
    explicit DeviceLinkBridge(DeviceLink* link, QObject* parent = nullptr);

    std::map<std::string, DeviceVitals> vitals() const override { return {}; }
    bool seenOnNetwork(const Device& device) const override;
    void reconnect(const Device& device) override;
    void forget(const Device& device) override;

private:
    QPointer<DeviceLink> link_;
};

}  // namespace vantle::app
