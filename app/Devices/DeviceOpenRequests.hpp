#pragma once

#include <QObject>

namespace vantle::app {

// The application-wide request to show a handheld's page: the tray panel posts it after bringing
// the main window forward; the library window, while it is on screen, selects that handheld.
class DeviceOpenRequests final : public QObject {
    Q_OBJECT
public:
    static DeviceOpenRequests& shared();
    void post(qint64 deviceID) { emit openDevice(deviceID); }

signals:
    void openDevice(qint64 deviceID);

private:
    DeviceOpenRequests() = default;
};

}  // namespace vantle::app
