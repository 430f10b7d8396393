#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "VantleModels/Records.hpp"

class QBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vantle::app {

class CompanionControl;
class Spinner;

// "Vantle Companion": the block of the device page through which the user installs, sets up again
// or removes the Android companion app on one handheld. Shows the companion's last reported status,
// "Set Up or Update…" (which opens the setup sheet), "Remove Companion" while a status is known, a
// spinner while an operation runs and the outcome of the last one.
//
// Main thread only. An operation is handed to the CompanionControl, which keeps it and its outcome
// per handheld: it runs to its end even when the section goes, and every section of the handheld
// (one rendered anew, the checklist's) shows it running and then its outcome; a second one cannot
// start beside it. The setup sheet may outlive the section that opened it.
// The status text is the handheld's own and is shown as plain text.
class CompanionSetupSection final : public QWidget {
    Q_OBJECT
public:
    CompanionSetupSection(const Device& device, CompanionControl& control, QWidget* parent = nullptr);

    // The status line: the companion's own sentence, or the offline text when none is known.
    QString statusText() const;
    std::optional<QString> message() const;
    bool busy() const;
    // "Set Up or Update…": the sheet, with the network the companion holds and the consent off.
    QDialog* openSetup();

    static constexpr int maximumNetworkBytes = 32;
    // The network name as it is handed on (white space trimmed), or none when it cannot be used:
    // empty, longer than 32 bytes, or holding a control character.
    static std::optional<std::string> usableNetwork(const QString& typed);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();

    Device device_;
    QPointer<CompanionControl> control_;
    QString network_;
    bool consent_ = false;

    QLabel* status_ = nullptr;
    QBoxLayout* actions_ = nullptr;
    QPushButton* setUp_ = nullptr;
    QPushButton* remove_ = nullptr;
    Spinner* spinner_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QPointer<QDialog> sheet_;
};

}  // namespace vantle::app
