#pragma once

#include <QDialog>
#include <QPointer>

#include "Devices/ScanBrowserModel.hpp"
#include "VantleModels/Records.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

class Spinner;

// "Browse <handheld>": the handheld's storage volumes and folders, from which the user scans a
// folder as a ROM folder or imports a RetroArch playlist (".lpl") into the library. Every listing,
// scan and import is the coordinator's; the sheet never talks to adb itself. Each outcome or
// failure is one line inside the sheet; the sheet stays open until "Done", Return or Escape.
//
// Main thread only; window-modal over its parent; deletes itself when closed. Closing it while a
// scan or an import runs does not stop that work (the coordinator finishes it), only its line is
// no longer shown. Names from the handheld are shown as plain text only.
class ScanPromptSheet final : public QDialog {
    Q_OBJECT
public:
    ScanPromptSheet(SessionCoordinator& coordinator, const Device& device, QWidget* parent = nullptr);

    const ScanBrowserModel& model() const { return model_; }
    const Device& device() const { return device_; }

    // The sheet's operations, as its rows and buttons run them.
    void loadVolumes();
    void load(const std::string& path);
    void descend(const RemoteFile& entry);
    void goUp();
    void scanTapped(const std::string& path);
    void importTapped(const RemoteFile& playlist);

protected:
    // The navigation button's chevron is drawn again in the new text colour on a switch between
    // light and dark.
    void changeEvent(QEvent* event) override;

private:
    void drawUpButton();
    void render();
    void rebuildRows();

    QPointer<SessionCoordinator> coordinator_;
    Device device_;
    ScanBrowserModel model_;

    QPushButton* upButton_ = nullptr;
    QLabel* location_ = nullptr;
    QPushButton* scanHere_ = nullptr;
    QScrollArea* listArea_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QWidget* loading_ = nullptr;
    QLabel* outcome_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* working_ = nullptr;
};

}  // namespace vantle::app
