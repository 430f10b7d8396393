#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include "Design/InPlace.hpp"
#include "Devices/DevicesPageModel.hpp"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

class DeviceLinkAccess;

// The devices page of the library window: a header with "Add Device", a search field with the
// number of paired handhelds and one card per stored handheld (online first, then by name),
// narrowed by the search. Apart from the search text it keeps no state; it never calls the
// coordinator, and renders every change in place: a card (keyed by handheld) that still looks the
// same stays, with a click under way on it.
class DevicesPage final : public QWidget {
    Q_OBJECT
public:
    DevicesPage(SessionCoordinator* coordinator, DeviceLinkAccess* link, QWidget* parent = nullptr);

    const DevicesPageView& view() const { return view_; }
    QLineEdit* searchField() const { return search_; }

signals:
    // A card was clicked; the window opens the handheld's page when it has a stored id.
    void openRequested(const vantle::Device& device);
    void openDevice(qint64 deviceID);
    // "Add Device": the window presents the connect sheet, empty.
    void addRequested();

public slots:
    void rebuild();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRebuild();

    QPointer<SessionCoordinator> coordinator_;
    QPointer<DeviceLinkAccess> link_;
    DevicesPageView view_;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* searchRow_ = nullptr;
    QWidget* cardsArea_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* paired_ = nullptr;
    std::unique_ptr<KeyedRows> cardRows_;
    QPointer<QWidget> addButton_;
    // Tab reads the page as it is drawn: "Add Device", "Find a device", the cards top to bottom.
    void orderTabStops();
    bool headerBuilt_ = false;
    bool compact_ = false;
    bool rebuildQueued_ = false;
};

}  // namespace vantle::app
