#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <stop_token>

#include "Devices/ConnectRequest.hpp"
#include "Devices/ConnectSheetModel.hpp"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace vantle {
class DeviceLink;
}

namespace vantle::app {

class PairingQRView;
class Spinner;

struct ConnectSheetOptions {
    // Runs `action` after `milliseconds` on the main thread (the close after a success); a
    // single-shot timer of the sheet when empty, so a closed sheet runs nothing.
    std::function<void(int milliseconds, std::function<void()> action)> schedule;
};

// "Connect a Handheld": pairs a handheld over Wi-Fi by the six-digit code of its pairing dialog or
// by a QR code it scans, or connects one already paired by address and connect port, through the
// device link. Window-modal over its parent; deletes itself when closed.
//
// Main thread only. Each attempt is handed to the device link, whose answers arrive on the main
// thread; closing the sheet does not stop a code pairing or a connect (the link finishes it and
// records the handheld), it only drops the answer. The QR wait is the one thing the sheet stops:
// switching to code mode or closing ends it at once, silently. The pairing code and the QR
// password go only to the device link's pair (which hands them to adb on standard input); they are
// never shown, logged or put into an error line. A failure is one line in the sheet, never an alert.
class ConnectSheet final : public QDialog {
    Q_OBJECT
public:
    ConnectSheet(DeviceLink& link, const ConnectRequest& request, QWidget* parent = nullptr,
                 ConnectSheetOptions options = {});
    ~ConnectSheet() override;

    const ConnectSheetModel& model() const { return model_; }
    // The segments' action: switches the pane, ends a QR wait, starts one in QR mode.
    void setMethod(ConnectSheetModel::Method method);

    void done(int result) override;

    // Answers of the device link that arrived for a QR attempt that had ended already (the method
    // switched, "Try Again", the sheet closing) and were dropped unseen.
    int droppedAnswers() const { return droppedAnswers_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildInstructions();
    QWidget* buildCodePane();
    QWidget* buildQRPane();
    // Makes the QR card for the model's payload, or says why there is none.
    void showQRCode();
    void render();
    void codeEdited(const QString& text);
    void pairTapped();
    void connectOnlyTapped();
    void moveToWiFiTapped();
    std::function<void(const std::optional<Device>&, std::exception_ptr)> connectionOutcome();
    void runQRPairing();
    void tryAgainTapped();
    void stopQRWait();
    void scheduleDismiss();
    // The attempt ended on this handheld (none: paired, not found yet). Its connection is said by
    // the main window once the sheet has closed.
    void succeeded(const std::optional<Device>& device);
    // The handhelds connected as an attempt starts: one of them reached again makes no new
    // connection for the main window to tell, so the sheet tells it as it closes.
    void noteConnectedHandhelds();
    // Takes what the device link knows of this PC's adb and network discovery.
    void readAbilities();

    QPointer<DeviceLink> link_;
    ConnectSheetOptions options_;
    ConnectSheetModel model_;
    // The QR wait of the pane: its stop source, and the number of the attempt whose answers count.
    std::stop_source qrStop_;
    std::uint64_t qrAttempt_ = 0;
    bool closing_ = false;
    int droppedAnswers_ = 0;
    QString saidStatus_;  // the status line last said to assistive technology
    std::set<int64_t> connectedBefore_;  // the handhelds connected as the attempt started
    QString sayOnClose_;  // the outcome said in the main window as the sheet closes

    // With an adb that cannot pair: the notice at the top, and the text before the address fields.
    QWidget* noPairing_ = nullptr;
    QLabel* noPairingText_ = nullptr;
    QLabel* meanwhile_ = nullptr;
    QLabel* stepOne_ = nullptr;
    QLabel* stepTwo_ = nullptr;
    QWidget* usbRow_ = nullptr;       // without pairing: who is on USB, and the switch to Wi-Fi
    QLabel* usbText_ = nullptr;
    QPushButton* moveToWiFi_ = nullptr;
    bool classicPortOffered_ = false;  // the connect port was filled with 5555 once
    QPushButton* codeSegment_ = nullptr;
    QPushButton* qrSegment_ = nullptr;
    QWidget* picker_ = nullptr;
    QWidget* codePane_ = nullptr;
    QWidget* qrPane_ = nullptr;
    QLabel* codePrompt_ = nullptr;
    QLineEdit* codeField_ = nullptr;
    QWidget* hintRow_ = nullptr;
    QLabel* discoveryOff_ = nullptr;  // why nothing is heard, instead of the hint row
    bool ledToAddress_ = false;       // the address fields were opened for the user once
    QLabel* hintIcon_ = nullptr;
    Spinner* hintSpinner_ = nullptr;
    QLabel* hintText_ = nullptr;
    QToolButton* manualToggle_ = nullptr;
    QWidget* manualGrid_ = nullptr;
    QLineEdit* hostField_ = nullptr;
    QLabel* pairingPortLabel_ = nullptr;
    QLineEdit* pairingPortField_ = nullptr;
    QLineEdit* connectPortField_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QLabel* addressProblem_ = nullptr;
    PairingQRView* qrView_ = nullptr;
    QLabel* qrProblem_ = nullptr;  // why there is no code, when there is none
    QWidget* statusRow_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    QPushButton* tryAgain_ = nullptr;
    Spinner* busySpinner_ = nullptr;
    QPushButton* dismissButton_ = nullptr;
    QPushButton* pairButton_ = nullptr;
};

}  // namespace vantle::app
