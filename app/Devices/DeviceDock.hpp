#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "Design/InPlace.hpp"
#include "Devices/ConnectRequest.hpp"
#include "Devices/DeviceDockModel.hpp"

class QVBoxLayout;

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

class DeviceLinkAccess;

// The "Devices" section of the library window's inspector column: the focused handheld's card,
// a compact row per other handheld of the ownership picture, a row per attached handheld that
// cannot be used yet, and the continuity panel while several handhelds claim the session. It
// keeps no state but the focused id; on every change it renders the coordinator's state in place,
// keeping each row (by handheld) that still looks the same, and with it a click under way.
// Its actions are signals for the window (open, view all, scan, connect, import) or one
// coordinator call (sync, reconnect, continuity).
class DeviceDock final : public QWidget {
    Q_OBJECT
public:
    DeviceDock(SessionCoordinator* coordinator, DeviceLinkAccess* link, QWidget* parent = nullptr);

    // The handheld whose page the window shows; none for any other selection.
    void setFocusedID(std::optional<int64_t> id);
    std::optional<int64_t> focusedID() const { return focusedID_; }
    const DeviceDockView& view() const { return view_; }

    DeviceDockView::Facts facts() const;

signals:
    void openDevice(qint64 deviceID);
    void viewAllDevices();
    void scanRequested(const vantle::Device& device);
    // The connect sheet, pre-filled from the request (empty here).
    void connectRequested(const vantle::app::ConnectRequest& request);
    void importPlaylistRequested(const vantle::Device& device);

public slots:
    void rebuild();

private:
    void scheduleRebuild();
    void attachMenu(QWidget* widget, const Device& device);

    QPointer<SessionCoordinator> coordinator_;
    QPointer<DeviceLinkAccess> link_;
    std::optional<int64_t> focusedID_;
    DeviceDockView view_;
    QVBoxLayout* content_ = nullptr;
    std::unique_ptr<KeyedRows> rows_;
    QWidget* addButton_ = nullptr;
    QWidget* viewAll_ = nullptr;
    // Tab reads the dock as it is drawn: "+", the rows top to bottom, "View all devices".
    void orderTabStops();
    bool rebuildQueued_ = false;
};

}  // namespace vantle::app
